// reportStartupFailure: report, tear down, exit code.
#include "app/KLStartupFailure.h"

#include "app/KLAppViewportBaseKerboOneTwo.h"

#include <iostream>

int reportStartupFailure(const char* message, std::unique_ptr<KLAppViewportBaseKerboOneTwo>& viewport)
{
    std::cerr << "kerbolan: " << message << std::endl;
    try {
        viewport.reset();
    } catch (const std::exception& error) {
        std::cerr << "kerbolan: " << error.what() << std::endl;
    }
    return 1;
}
