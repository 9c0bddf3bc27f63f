// The entry point of the console programs kerbolan and kerbolan_ssl: serves
// the working directory until the word "quit" is read from standard input,
// or SIGINT, SIGTERM or SIGHUP arrives. The command line is not interpreted.
#include "app/KLAppViewportBaseKerboOneTwo.h"
#include "app/KLKerboCLAppAddOn.h"
#include "app/KLStartupFailure.h"
#include "platform/KLPlatformConsoleInput.h"
#include "platform/KLPlatformStandardDescriptors.h"
#include "platform/KLPlatformProcess.h"
#include "platform/KLPlatformStopSignal.h"

#include <exception>
#include <istream>

// Runs before static initialisation, which starts the message bus's thread:
// every thread of the program inherits the blocked stop signals.
[[gnu::constructor(101)]] static void blockStopSignalsBeforeAnyThread()
{
    KLPlatformStopSignal::blockInThisThread();
}

int main(int argc, char** argv)
{
    klplatform::openClosedStandardDescriptors();
    KLPlatformStopSignal::install();
    klplatform::returnLargeBlocksAtOnce();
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
