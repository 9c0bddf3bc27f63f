// The entry point of the console programs kerbolan and kerbolan_ssl: serves
// the working directory until the word "quit" is read from standard input,
// or SIGINT or SIGTERM arrives. The command line is not interpreted.
#include "app/KLAppViewportBaseKerboOneTwo.h"
#include "app/KLKerboCLAppAddOn.h"
#include "app/KLStartupFailure.h"
#include "platform/KLPlatformConsoleInput.h"
#include "platform/KLPlatformStandardDescriptors.h"
#include "platform/KLPlatformStopSignal.h"

#include <exception>
#include <istream>

int main(int argc, char** argv)
{
    klplatform::openClosedStandardDescriptors();
    KLPlatformStopSignal::install();
    KLPlatformConsoleInput console(0);
    std::istream input(&console);

    std::unique_ptr<KLAppViewportBaseKerboOneTwo> viewport;
    try {
        viewport = createViewport();
        KLKerboCLAppAddOn frontEnd(viewport.get(), argc, argv, input, [] { KLPlatformStopSignal::wait(); });
        frontEnd.run();
        viewport.reset();
    } catch (const std::exception& error) {
        return reportStartupFailure(error.what(), viewport);
    }
    return 0;
}
