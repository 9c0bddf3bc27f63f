// The entry point of the window programs XKerbolan and XKerbolan_ssl: serves
// the working directory while a small window shows the program's name; the
// window's close box, its menu command "Beenden", the key 'q', SIGINT,
// SIGTERM and SIGHUP end it, and so does the window's destruction from
// outside; losing the display ends it with exit code 1. The command line is
// not interpreted.
#include "app/KLAppViewportBaseKerboOneTwo.h"
#include "app/KLKerboXAppAddOn.h"
#include "app/KLStartupFailure.h"
#include "core/KLConsole.h"
#include "platform/KLPlatformStandardDescriptors.h"
#include "platform/KLPlatformProcess.h"
#include "platform/KLPlatformStopSignal.h"
#include "resources/KLWindowResources.h"

#include <cstdlib>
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
    klplatform::returnLargeBlocksAtOnce();
    std::unique_ptr<KLAppViewportBaseKerboOneTwo> viewport;
    try {
        viewport = createViewport();
        // The window system cannot be used any more: the servers stop as at
        // any end (their last log lines written), then the program ends with
        // 1. Nothing returns to the window code.
        setDisplayLostHandler([&viewport](const std::string& display) {
            klconsole::err("Lost the connection to the display " + display + "; stopping");
            viewport.reset();
            klconsole::finish();
            std::_Exit(1);
        });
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
