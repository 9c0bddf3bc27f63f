// KLTestProcesses: see the header.
#include "support/KLTestProcesses.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

bool testEndedSoon(const std::filesystem::path& pidFile)
{
    std::string pid;
    // Takes the first whitespace-separated word; an empty or missing file leaves pid empty.
    std::ifstream(pidFile) >> pid;
    if (pid.empty())
        return false;
    auto alive = [&pid] {
        std::string stat;
        std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
        // Alive while the stat line exists and the state after the name's closing parenthesis is
        // not Z.
        return !stat.empty() && stat.find(") Z") == std::string::npos;
    };
    // At most 250 polls 20 ms apart, about 5 seconds.
    for (int i = 0; i < 250 && alive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !alive();
}
