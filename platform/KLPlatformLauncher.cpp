// KLPlatformLauncher: posix_spawnp and a bounded waitpid.
#include "platform/KLPlatformLauncher.h"

#include "platform/KLPlatformSpawnSignals.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

bool KLPlatformLauncher::start(const std::string& program, const std::vector<std::string>& arguments,
                               std::chrono::milliseconds reapFor)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child starts with the signal state of a program started from a
    // shell, not with the server's blocked and ignored signals.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    pid_t pid = 0;
    int rc = klplatform::setChildSignals(attributes);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attributes, klplatform::spawnSignalFlags);
    if (rc == 0)
        rc = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + reapFor;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
