// KLAppViewportBaseKerboOneTwo: settings, application and start-up notice.
#include "app/KLAppViewportBaseKerboOneTwo.h"

#include "app/KLKerboApplication2.h"
#include "app/KLServerSettings.h"
#include "core/KLConsole.h"
#include "core/KLGlobals.h"

#include <iostream>

KLAppViewportBaseKerboOneTwo::KLAppViewportBaseKerboOneTwo(const std::string& name, const std::string& programName,
                                                           const std::string& httpBaseDirectory)
    : KLAppViewportBase(
          name, programName, [](KLAppViewportBase*, bool) -> KLKerboApplication2* { return nullptr; },
          [](KLPersistentAppStorage&) {}),
      httpBaseDirectory_(httpBaseDirectory)
{}

KLAppViewportBaseKerboOneTwo::~KLAppViewportBaseKerboOneTwo() = default;

void KLAppViewportBaseKerboOneTwo::createApplication(bool)
{
    // Every value is read (and a bad port refused) before the application,
    // and with it the first thread of the network hub, exists.
    KLServerSettings settings = readServerSettings(configPath, httpBaseDirectory_);
    setApplication(std::make_unique<KLKerboApplication2>(storage(), settings.descriptors, settings.context));
    klconsole::out("going to run...");
    klconsole::out("");
    klconsole::out("");
    klconsole::out("NOTICE:");
    klconsole::out("Enter   quit   to terminate the program.");
}

std::unique_ptr<KLAppViewportBaseKerboOneTwo> createViewport()
{
    globalLogger.setChannel(4, std::cout);
    return std::make_unique<KLAppViewportBaseKerboOneTwo>("XKerbolan", "kerbolan", "");
}
