// KLKerboApplication2: servers, server events, commands and pages.
#include "app/KLKerboApplication2.h"

#include "app/KLBrowserLauncher.h"
#include "app/KLPersistentAppStorage.h"
#include "core/KLConsole.h"
#include "network/KLAccessLog.h"
#include "network/http/KLXResponseHeader.h"
#include "network/http/KLXServerHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverClient.h"

#include <cstdlib>
#include <fstream>

namespace {
constexpr const char* idPrefix = "id";
// Names an environment variable holding a file path. It is read once at construction; when it is
// unset, nothing is written.
constexpr const char* listeningFileName = "KERBOLAN_LISTENING_FILE";

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string valueOf(const std::map<std::string, std::string>& values, const std::string& key,
                    const std::string& fallback = std::string())
{
    auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
}
} // namespace

// schedulerPointer_ points at the application's own scheduler, and the transceiver is built on
// that same scheduler.
KLKerboApplication2::KLKerboApplication2(KLPersistentAppStorage* storage,
                                         const std::vector<KLServerDescriptor>& descriptors,
                                         const KLAppContext& context)
    : schedulerPointer_(&scheduler_), transceiver_(std::make_unique<KLTransceiver>(scheduler_)), storage_(storage),
      descriptors_(descriptors), context_(context), names_(idPrefix),
      listeningFile_(environmentValue(listeningFileName))
{}

KLKerboApplication2::~KLKerboApplication2()
{
    // Stop the network first: after this no job can call handleCommand,
    // hasPage or onServerEvent, so the rest can go in any order.
    transceiver_.reset();
    // Every answer's log line is out before the program goes on to end, or
    // let go after a bounded wait when standard output is not read.
    finishLogLines();
    // After the swap, noteRegistryChanged sees an empty registry, so takesCommands reads false
    // from then on.
    std::map<std::string, std::shared_ptr<KLAppInstance>> handlers;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        handlers.swap(registry_);
        noteRegistryChanged();
    }
    // Destroyed outside the lock: a handler's destructor may call back.
    handlers.clear();
    descriptors_.clear();
}

void KLKerboApplication2::init()
{}

void KLKerboApplication2::shutdown()
{}

void KLKerboApplication2::startServers()
{
    // Every server serves the same folder, so each must know the configured
    // private key, which is never served, whatever its name.
    KLAppContext clientContext = context();
    // With several HTTPS descriptors, the last one's private key name is the one every client
    // sees.
    for (const KLServerDescriptor& descriptor : descriptors_)
        if (descriptor.protocolCode == KLProtocolHTTPS)
            clientContext["_privatekeyfile"] = valueOf(descriptor.settings, "privatekey", "privkey.pem");
    // Each descriptor gets its own client. A failure is printed, and the remaining servers are
    // still started.
    for (KLServerDescriptor& descriptor : descriptors_) {
        try {
            auto client = std::make_shared<KLTransceiverClient>(
                [this](KLServerCallback_t& event) { return onServerEvent(event); }, clientContext, this);
            descriptor.handler = transceiver_->registerClient(client);
            auto header = std::make_shared<KLXServerHeader>(1, descriptor.protocolCode);
            header->setOption("tcp_port", std::to_string(descriptor.port));
            header->setOption("tcp_address", descriptor.address);
            if (descriptor.protocolCode == KLProtocolHTTPS) {
                header->setOption("cacertificate", valueOf(descriptor.settings, "cacertificate", "cacert.pem"));
                header->setOption("privatekey", valueOf(descriptor.settings, "privatekey", "privkey.pem"));
            }
            client->openServer(header);
        } catch (const std::exception& error) {
            klconsole::err("could not start server " + std::to_string(descriptor.protocolCode) + " on " +
                           descriptor.address + ":" + std::to_string(descriptor.port) + ": " + error.what());
        }
    }
}

// Every event is printed. Only a listening event records the address and port and may open a
// browser, and every event gives true.
bool KLKerboApplication2::onServerEvent(KLServerCallback_t& event)
{
    printLoggingEvent(event);
    if (event.kind != KLServerEventListening)
        return true;
    const std::string address = valueOf(event.values, "address");
    const std::string port = valueOf(event.values, "port");
    const std::string protocol = valueOf(event.values, "protocolstring");
    noteListening(protocol, address, port);
    std::string noPopup;
    std::string commandUrl;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        commandUrl = valueOf(context_, "_app_context_commandurl");
        if (protocol == "http") {
            context_["tcp_port_http"] = port;
            context_["tcp_address_http"] = address;
        } else if (protocol == "https") {
            context_["tcp_port_https"] = port;
            context_["tcp_address_https"] = address;
        }
        noPopup = valueOf(context_, "no_browser_popup");
    }
    if (commandUrl.empty())
        commandUrl = "/";
    if (noPopup.empty() && protocol == "http" && !address.empty() && !port.empty()) {
        const std::string url = protocol + "://" + address + ":" + port + commandUrl;
        if (!openDocument(schedulerPointer_, url, "text/html"))
            printOpenHint(url);
    }
    return true;
}

void KLKerboApplication2::printOpenHint(const std::string& url)
{
    // One write of the whole text, so that lines of other threads cannot
    // come between its lines.
    klconsole::write(klconsole::Stream::Out, "\nplease, open document at " + url + "\n\n");
}

// The file is opened in append mode on each call. An empty address is written as "*", giving a
// line such as "http * 8080".
void KLKerboApplication2::noteListening(const std::string& protocol, const std::string& address,
                                        const std::string& port) const
{
    if (listeningFile_.empty())
        return;
    // One short line per append, written by one call: servers reporting at
    // the same time never mix their lines.
    std::ofstream file(listeningFile_, std::ios::app);
    file << protocol + " " + (address.empty() ? "*" : address) + " " + port + "\n";
}

KLAppInstance* KLKerboApplication2::createInstance(const std::string&)
{
    return nullptr;
}

// The caller must hold lock_. If the object is already registered under another key, the new entry
// shares that ownership, so it is never deleted twice; otherwise the registry takes ownership. The
// previous holder of the key is returned so that the caller can destroy it after releasing the
// lock. Storing the same object again under the same key deletes nothing.
std::shared_ptr<KLAppInstance> KLKerboApplication2::storeInstance(const std::string& key, KLAppInstance* instance)
{
    std::shared_ptr<KLAppInstance> shared;
    for (const auto& entry : registry_)
        if (entry.second.get() == instance)
            shared = entry.second;
    if (!shared)
        shared.reset(instance);
    std::shared_ptr<KLAppInstance> previous = std::move(registry_[key]);
    registry_[key] = std::move(shared);
    noteRegistryChanged();
    return previous;
}

// replaced outlives the guard's scope, so a replaced handler is destroyed only after the lock is
// released. The raw pointer passed in is returned as it came.
KLAppInstance* KLKerboApplication2::registerInstance(KLAppInstance* instance)
{
    if (!instance)
        return instance;
    std::shared_ptr<KLAppInstance> replaced;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        replaced = storeInstance(instance->key(), instance);
    }
    return instance;
}

std::string KLKerboApplication2::makeUniqueName(const std::string& prefix)
{
    // The prefix, then the time's digits with no "*"; the generator keeps
    // two calls at least a microsecond apart, so names do not repeat.
    return names_.withPrefix(prefix);
}

KLPersistentAppStorage* KLKerboApplication2::storage()
{
    return storage_;
}

void KLKerboApplication2::openInBrowser(const std::string& address, int port, const std::string& protocol)
{
    std::string host = address;
    int usedPort = port;
    if (address.empty() && port == 0 && !descriptors_.empty()) {
        host = descriptors_.front().address;
        usedPort = descriptors_.front().port;
    }
    const std::string url = protocol + "://" + host + ":" + std::to_string(usedPort);
    if (!openDocument(schedulerPointer_, url, "text/html"))
        printOpenHint(url);
}

bool KLKerboApplication2::hasInstance(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return registry_.count(key) != 0;
}

// This is a lock-free read; the acquire load pairs with the release store in noteRegistryChanged.
bool KLKerboApplication2::takesCommands()
{
    return takesCommands_.load(std::memory_order_acquire);
}

// Callers hold lock_, or own the registry alone as the destructor does.
void KLKerboApplication2::noteRegistryChanged()
{
    bool any = false;
    for (const auto& entry : registry_)
        any = any || entry.second != nullptr;
    takesCommands_.store(any, std::memory_order_release);
}

// replaced is declared before the guard, so a handler replaced by a handover is destroyed after
// the lock is released.
void KLKerboApplication2::handleCommand(const std::string& key, KLXHeader& request, KLXResponseHeader& answer,
                                        const std::string& command)
{
    std::shared_ptr<KLAppInstance> replaced;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto found = registry_.find(key);
    if (found != registry_.end() && found->second) {
        // Commands are handled one at a time across both servers: the
        // handler runs under the application lock by design.
        std::shared_ptr<KLAppInstance> handler = found->second;
        handler->handleCommand(request, answer, command);
    }
    KLHandOver& handOver = answer.handOver();
    // An answer may hand over an object under the same key, and that object replaces the current
    // handler.
    if (handOver.text == key && handOver.object) {
        replaced = storeInstance(key, handOver.object);
        handOver.object = nullptr;
    }
}

// Gives false only when createInstance makes no instance. Otherwise it gives true, whether or not
// the instance is kept.
bool KLKerboApplication2::handleNewInstance(const std::string& idFieldName, KLXHeader& request,
                                            KLXResponseHeader& answer)
{
    std::unique_ptr<KLAppInstance> instance(createInstance(idFieldName));
    if (!instance)
        return false;
    std::shared_ptr<KLAppInstance> replaced;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    instance->handleCommand(request, answer, "&new");
    // The new instance (or another object) is kept only when the answer
    // hands it over under a key.
    KLHandOver& handOver = answer.handOver();
    if (!handOver.text.empty() && handOver.object) {
        // When the handover is the new instance, ownership moves to the registry. Otherwise
        // instance is declared before the guard, so it is deleted once the lock has been released.
        if (handOver.object == instance.get())
            instance.release();
        replaced = storeInstance(handOver.text, handOver.object);
        handOver.object = nullptr;
    }
    return true;
}

// The lookup is done on a copy of the store's page map, in which each page buffer is copied
// deeply.
bool KLKerboApplication2::hasPage(const std::string& path, KLXHeader&)
{
    const std::map<std::string, KLAppPage> pages = storage_->pages();
    return pages.count(path) != 0;
}

// A missing path inserts a default page into the local copy only, giving an empty body. The result
// is always true.
bool KLKerboApplication2::servePage(const std::string& path, KLXResponseHeader& answer)
{
    std::map<std::string, KLAppPage> pages = storage_->pages();
    answer.setBodyText(pages[path].pageText());
    return true;
}

KLTransceiver& KLKerboApplication2::transceiver()
{
    return *transceiver_;
}

KLFendalScheduler2& KLKerboApplication2::scheduler()
{
    return scheduler_;
}

// Callers get a copy taken under the lock, so later changes by onServerEvent do not reach it.
KLAppContext KLKerboApplication2::context()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return context_;
}
