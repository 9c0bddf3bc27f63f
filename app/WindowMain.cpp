// The entry point of the window programs XKerbolan and XKerbolan_ssl: serves
// the working directory while a small window shows the program's name; the
// window's close box, its menu command "Beenden", the key 'q', SIGINT,
// SIGTERM and SIGHUP end it. The command line is not interpreted.
#include "app/KLAppViewportBaseKerboOneTwo.h"
#include "app/KLKerboXAppAddOn.h"
#include "app/KLStartupFailure.h"
#include "platform/KLPlatformStandardDescriptors.h"
#include "platform/KLPlatformStopSignal.h"
#include "resources/KLWindowResources.h"

#include <exception>
#include <string>

using namespace klplatform;

// Runs before static initialisation, which starts the message bus's thread:
// every thread of the program inherits the blocked stop signals.
[[gnu::constructor(101)]] static void blockStopSignalsBeforeAnyThread()
{
    KLPlatformStopSignal::blockInThisThread();
}

int wWinMain(InstanceHandle instance, InstanceHandle previousInstance, const char* commandLine, int showCommand)
{
    klplatform::openClosedStandardDescriptors();
    KLPlatformStopSignal::install();
    std::unique_ptr<KLAppViewportBaseKerboOneTwo> viewport;
    try {
        viewport = createViewport();
        KLKerboXAppAddOn frontEnd(viewport.get(), instance, previousInstance, commandLine, showCommand);
        // A stop signal closes the main window, as its close box does; the
        // message loop notices the signal's descriptor without polling.
        postMessageWhenReadable(KLPlatformStopSignal::waitHandle(), findWindow(windowClassName, nullptr), WM_CLOSE);
        frontEnd.run();
        viewport.reset();
        return frontEnd.exitCode();
    } catch (const std::exception& error) {
        return reportStartupFailure(error.what(), viewport);
    }
}

int main(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    return wWinMain(resourceModule(), nullptr, commandLine.c_str(), SW_SHOWNORMAL);
}
