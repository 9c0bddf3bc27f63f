// KLKerboApplication2: the application. It owns the job scheduler and the
// network hub, starts the configured servers, receives every server event
// (printing the access log and recording the listening addresses), and
// offers the request handlers application commands (by "kerboid") and the
// pages of the application store.
//
// Threads: built, started and destroyed on the main thread. onServerEvent
// runs on whichever thread reports (main thread, listener jobs, the hub's
// receive loops, processing jobs); handleCommand, hasPage and servePage run
// on the thread that processes the request (a receive loop, or a server's
// processing job), possibly on several at the same time. The recursive lock
// guards the context and the handler registry; whether the registry holds
// a handler (takesCommands, asked for every request) is read without it.
// The destructor stops the hub (every server, connection and job) before it
// releases anything those threads use.
#pragma once

#include "app/KLAppContext.h"
#include "app/KLAppInstance.h"
#include "app/KLServerDescriptor.h"
#include "core/KLFendalScheduler2.h"
#include "core/KLUniqueNameGenerator.h"
#include "network/KLServerCallback.h"
#include "network/kltransceiver/KLTransceiverApplication.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KLPersistentAppStorage;
class KLTransceiver;
class KLXHeader;
class KLXResponseHeader;

class KLKerboApplication2 : public KLTransceiverApplication {
public:
    KLKerboApplication2(KLPersistentAppStorage* storage, const std::vector<KLServerDescriptor>& descriptors,
                        const KLAppContext& context);
    KLKerboApplication2(const KLKerboApplication2&) = delete;
    KLKerboApplication2& operator=(const KLKerboApplication2&) = delete;

    ~KLKerboApplication2() override;
    virtual void init();
    // Asks the hub to start one server per descriptor, in order. A server
    // that cannot be started is reported on standard error and the others
    // are still started.
    virtual void startServers();
    virtual void shutdown();
    virtual KLAppInstance* createInstance(const std::string& name);
    // Takes ownership of the handler and keeps it under its own key; a
    // handler replaced under that key is released.
    virtual KLAppInstance* registerInstance(KLAppInstance* instance);
    // A name that no other call of this application has given.
    virtual std::string makeUniqueName(const std::string& prefix);
    virtual KLPersistentAppStorage* storage();
    virtual void openInBrowser(const std::string& address, int port, const std::string& protocol);
    virtual bool hasInstance(const std::string& key);
    void handleCommand(const std::string& key, KLXHeader& request, KLXResponseHeader& answer,
                       const std::string& command) override;
    // True while at least one instance is registered: without one no
    // command can be handled.
    bool takesCommands() override;
    // The command-URL path: a new instance from createInstance handles the
    // command "&new" (never in this system, whose createInstance gives none).
    bool handleNewInstance(const std::string& idFieldName, KLXHeader& request, KLXResponseHeader& answer) override;
    bool hasPage(const std::string& path, KLXHeader& request) override;
    bool servePage(const std::string& path, KLXResponseHeader& answer) override;
    virtual KLTransceiver& transceiver();
    virtual KLFendalScheduler2& scheduler();
    virtual KLAppContext context();

    // The server callback: prints the access log, records listening addresses.
    bool onServerEvent(KLServerCallback_t& event);

private:
    // Keeps the handler under the key (lock held); an object already held
    // under some key is shared, never owned twice. Gives the handler that was
    // under the key, for the caller to release after the lock.
    std::shared_ptr<KLAppInstance> storeInstance(const std::string& key, KLAppInstance* instance);
    // Sets takesCommands_ from the registry (lock held).
    void noteRegistryChanged();
    // Prints the hint shown when no browser could be asked to open the URL.
    static void printOpenHint(const std::string& url);
    // Appends "protocol address port" to the file named by
    // KERBOLAN_LISTENING_FILE, if set: a program started on port 0 (by a
    // test harness or a script) tells which port each server got.
    void noteListening(const std::string& protocol, const std::string& address, const std::string& port) const;

    // Declared first so that it is destroyed last: every job runs on it.
    KLFendalScheduler2 scheduler_;
    KLFendalScheduler2* schedulerPointer_;
    // Reset first by the destructor: servers, connections and socket jobs end
    // before the members they call back into are released.
    std::unique_ptr<KLTransceiver> transceiver_;
    KLPersistentAppStorage* storage_; // not owned; the viewport's store
    std::vector<KLServerDescriptor> descriptors_;
    // Guards context_ and registry_; recursive because a command handler may
    // call back into the application on the same thread.
    std::recursive_mutex lock_;
    KLAppContext context_;
    std::map<std::string, std::shared_ptr<KLAppInstance>> registry_;
    // Whether registry_ holds a handler: asked for every request, so it is
    // kept beside the registry (changed under lock_) and read without it.
    std::atomic<bool> takesCommands_{false};
    KLUniqueNameGenerator names_;
    // Read once at construction; empty when no file is named.
    const std::string listeningFile_;
};
