// reportStartupFailure: report, tear down, exit code.
#include "app/KLStartupFailure.h"

#include "app/KLAppViewportBaseKerboOneTwo.h"
#include "core/KLConsole.h"

#include <string>

int reportStartupFailure(const char* message, std::unique_ptr<KLAppViewportBaseKerboOneTwo>& viewport)
{
    klconsole::err(std::string("kerbolan: ") + message);
    // The message is written before teardown, so it is reported even when destroying the viewport
    // raises; that error is reported as well and the exit code stays 1.
    try {
        viewport.reset();
    } catch (const std::exception& error) {
        klconsole::err(std::string("kerbolan: ") + error.what());
    }
    return 1;
}
