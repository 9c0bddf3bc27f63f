// KLTransceiver: the operations that involve request handlers: registering
// them, starting servers for them and routing their answers.

#include "network/kltransceiver/KLTransceiver.h"

#include "core/KLConsole.h"
#include "core/KLGlobals.h"
#include "network/http/KLXHeader.h"
#include "network/http/KLXServerHeader.h"
#include "network/kltransceiver/KLTransceiverClient.h"
#include "network/kltransceiver/KLTransceiverClientRecord.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"
#include "network/kltransceiver/KLURLHookService.h"

#include <exception>

namespace {

struct ServerKind {
    KLProtocolCode builderCode;
    const char* typeText;
    const char* protocolText;
};

// The server class, type text and event-1 protocol text of a protocol code.
bool serverKind(KLProtocolCode code, ServerKind& kind)
{
    switch (code) {
    case KLProtocolHTTP:
        kind = {KLProtocolHTTP, "HTTP", "HTTP/HTTPS"};
        return true;
    case KLProtocolHTTPS:
        kind = {KLProtocolHTTPS, "HTTPS", "HTTP/HTTPS"};
        return true;
    case KLProtocolKERBO:
    case KLProtocolKERBOS:
        kind = {KLProtocolKERBO, "KERBO", "KERBO/KERBOS"};
        return true;
    case KLProtocolSocket:
        kind = {KLProtocolSocket, "DirectSocket", "DirectSocket"};
        return true;
    default:
        return false;
    }
}

// Whether messages of this protocol code have a server class of their own to
// travel through (a KERBOS code has none: only a listener maps it to KERBO).
bool sendsThroughOwnClass(KLProtocolCode code)
{
    return code == KLProtocolHTTP || code == KLProtocolHTTPS || code == KLProtocolKERBO || code == KLProtocolSocket;
}

} // namespace

std::shared_ptr<KLTransceiverClient> KLTransceiver::registerClient(const std::shared_ptr<KLTransceiverClient>& client)
{
    if (!client)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    if (clients_.count(client->name()) != 0)
        return nullptr;
    client->attachSender(this);
    std::unique_lock<std::shared_mutex> change(lookupLock_);
    clients_[client->name()] = std::make_shared<KLTransceiverClientRecord>(client);
    return client;
}

void KLTransceiver::unregisterClient(const std::shared_ptr<KLTransceiverClient>& client)
{
    if (!client)
        return;
    std::shared_ptr<KLTransceiverClientRecord> record;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        auto found = clients_.find(client->name());
        if (found == clients_.end())
            return;
        client->detachSender(this);
        std::unique_lock<std::shared_mutex> change(lookupLock_);
        record = std::move(found->second);
        clients_.erase(found);
    }
    // The record stops its servers as it goes: outside the lock.
}

std::string KLTransceiver::startServer(KLTransceiverClient* client, const std::shared_ptr<KLXServerHeader>& header,
                                       const KLServerCallback& callback)
{
    const std::string id = header ? header->name() : std::string();
    if (!header || client == nullptr)
        return id;
    const std::string clientName = client->name();
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        auto found = clients_.find(clientName);
        if (found == clients_.end())
            return id;
        ServerKind kind{};
        if (!serverKind(header->protocolCode(), kind) || builders_.count(kind.builderCode) == 0 ||
            !builders_.at(kind.builderCode).listening) {
            klconsole::out("unknown protocol!! (3)");
            return id;
        }
        if (found->second->holdsHeader(id))
            return id;
    }
    ServerKind kind{};
    serverKind(header->protocolCode(), kind);

    // Built with no hub lock held: a TLS server reads its key files here.
    std::shared_ptr<KLTransceiverServerL0> server;
    try {
        server = builders_.at(kind.builderCode)
                     .listening(&scheduler_, header.get(), this, clientName, id, name(), callback, kind.typeText);
    } catch (const std::exception& error) {
        // The process and the other servers go on without this one.
        klconsole::err(error.what());
        return id;
    }
    if (!server)
        return id;

    bool started = false;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        auto found = clients_.find(clientName);
        if (found != clients_.end() && !found->second->holdsHeader(id)) {
            header->setServer(server);
            found->second->addHeader(header);
            server->start();
            std::unique_lock<std::shared_mutex> change(lookupLock_);
            servers_[server->name()] = server;
            started = true;
        }
    }
    if (!started) {
        server->halt();
        return id;
    }
    KLServerCallback_t opened;
    opened.kind = KLServerEventOpened;
    opened.values["protocol"] = kind.protocolText;
    opened.values["ID"] = server->name();
    opened.values["roll"] = "server";
    reportServerEvent(callback, opened);
    return id;
}

std::string KLTransceiver::send(KLTransceiverClient* client, const std::shared_ptr<KLXHeader>& header,
                                const KLServerCallback& callback, const std::string& taskName)
{
    if (!header || client == nullptr)
        return commonErrorId();
    if (header->role() == KLMessageRoleRequest)
        return sendRequest(client, header, callback, taskName);
    return sendAnswer(client, header, taskName) ? header->name() : commonErrorId();
}

bool KLTransceiver::sendAnswer(KLTransceiverClient* client, const std::shared_ptr<KLXHeader>& header,
                               const std::string& taskName)
{
    if (!header || client == nullptr)
        return false;
    std::shared_ptr<KLTransceiverServerL0> server;
    std::shared_ptr<KLTransceiverConnection> connection;
    const KLMessageRole role = header->role();
    {
        // Answers of different connections are looked up side by side: each
        // connection's answers keep their order on the one receive loop that
        // owns it, and the server writes with no hub lock held.
        std::shared_lock<std::shared_mutex> lock(lookupLock_);
        if (clients_.count(client->name()) == 0)
            return false;
        const KLProtocolCode code = header->protocolCode();
        const bool known = sendsThroughOwnClass(code) && builders_.count(code) != 0;
        if (role == KLMessageRoleResponse) {
            header->setAnswerTaskName(taskName);
            if (!known) {
                klconsole::out("unknown protocol!! (1)");
                return true;
            }
            auto foundServer = servers_.find(header->routeItem(0));
            auto foundConnection = connections_.find(header->routeItem(1));
            if (foundServer != servers_.end() && foundServer->second && foundConnection != connections_.end()) {
                server = foundServer->second;
                connection = foundConnection->second;
            }
        }
    }
    if (server && connection) {
        // The server writes the answer (and may read a file for it) with no
        // hub lock held, to the connection found here. A server that queues
        // output wakes the send job itself. The server does not join the
        // answer's task: it is on the bus through its own.
        server->sendTo(*connection, header);
    }
    return true;
}

std::string KLTransceiver::sendRequest(KLTransceiverClient* client, const std::shared_ptr<KLXHeader>& header,
                                       const KLServerCallback& callback, const std::string& taskName)
{
    const std::string clientName = client->name();
    const std::string url = header->urlText();
    const KLProtocolCode code = header->protocolCode();
    KLServerFactory factory;
    std::shared_ptr<KLURLHookService> pool;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        if (clients_.count(clientName) == 0)
            return commonErrorId();
        const bool known = sendsThroughOwnClass(code) && builders_.count(code) != 0 && builders_.at(code).client;
        if (!known) {
            // Nothing is sent, and the caller is told so.
            klconsole::out("unknown protocol!! (2)");
            return commonErrorId();
        }
        auto pools = poolsByClient_.find(clientName);
        if (pools != poolsByClient_.end()) {
            auto found = pools->second.find(url);
            if (found != pools->second.end())
                pool = found->second;
        }
        factory = builders_.at(code).client;
    }
    if (!pool) {
        // Made with no hub lock held (it joins the bus); a pool another
        // thread entered meanwhile is kept instead.
        auto made = std::make_shared<KLURLHookService>(&scheduler_, this, clientName, callback, factory, name());
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        std::shared_ptr<KLURLHookService>& entry = poolsByClient_[clientName][url];
        if (!entry) {
            entry = made;
            poolsByName_[made->name()] = made;
        }
        pool = entry;
    }
    // The pool connects and sends with no hub lock held: a slow peer holds
    // up only this caller.
    pool->joinJoinedTask(taskName);
    header->setTaskName(taskName);
    bool failed = false;
    pool->sendRequest(header, failed, false);
    return failed ? commonErrorId() : header->name();
}

std::shared_ptr<KLTransceiverClient> KLTransceiver::findClient(const std::string& name)
{
    std::shared_lock<std::shared_mutex> lock(lookupLock_);
    auto found = clients_.find(name);
    return found == clients_.end() ? nullptr : found->second->client();
}
