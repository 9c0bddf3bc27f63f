// KLTransceiverClient: dispatch of received messages, the application command
// path, outgoing messages and the hand-over of answers. The request paths of
// the router are in KLTransceiverClient_Routing.cpp.
#include "network/kltransceiver/KLTransceiverClient.h"

#include "core/KLConsole.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "network/KLAccessLog.h"
#include "network/http/KLXHeader.h"
#include "network/http/KLXResponseHeader.h"
#include "network/http/KLXServerHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverApplication.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"

// The router decides by these texts; they are stated there once.
const std::string KLTransceiverClient::cgiUrlPrefix(KLRequestRouter::cgiUrlPrefix);
const std::string KLTransceiverClient::cgiDirectory(KLRequestRouter::cgiDirectory);
const std::string KLTransceiverClient::phpExtension(KLRequestRouter::phpExtension);
const std::string KLTransceiverClient::idFieldName = "kerboid";
const std::string KLTransceiverClient::commandFieldName = "kerbocommand";

namespace {

std::string settingOr(const std::map<std::string, std::string>& settings, const std::string& key,
                      const std::string& fallback)
{
    auto found = settings.find(key);
    return found == settings.end() ? fallback : found->second;
}

} // namespace

KLTransceiverClient::KLTransceiverClient(const KLServerCallback& callback,
                                         const std::map<std::string, std::string>& settings,
                                         KLTransceiverApplication* application)
    : callback_(callback), settings_(settings), application_(application)
{
    baseDirectory_ = settingOr(settings_, "_baseDirectoryHTTP", "");
    commandUrl_ = settingOr(settings_, "_app_context_commandurl", "");
    phpInterpreter_ = settingOr(settings_, "_phpbinname", "php-cgi");
    router_ = makeRouter();
}

bool KLTransceiverClient::handleMessage(KLJobMessage& message)
{
    if (message.code != KLJobMessageOthersLeft)
        return true;
    auto task = message.parameters.find("ctask");
    if (task == message.parameters.end())
        return true;
    // A pool that lost an outgoing request says so; its task ends all the
    // same.
    auto failed = message.parameters.find("failed");
    if (failed != message.parameters.end()) {
        auto request = message.parameters.find("request");
        klconsole::err("outgoing request " + (request != message.parameters.end() ? request->second : task->second) +
                       " failed: " + failed->second);
    }
    leaveCurrentJoinedTask(task->second);
    return true;
}

KLTransceiverClient::~KLTransceiverClient()
{
    detachFromBus();
}

bool KLTransceiverClient::attachSender(KLTransceiver* hub)
{
    KLTransceiver* none = nullptr;
    return sender_.compare_exchange_strong(none, hub, std::memory_order_acq_rel);
}

void KLTransceiverClient::detachSender(KLTransceiver* hub)
{
    KLTransceiver* attached = hub;
    sender_.compare_exchange_strong(attached, nullptr, std::memory_order_acq_rel);
}

KLTransceiver* KLTransceiverClient::sender() const
{
    return sender_.load(std::memory_order_acquire);
}

int KLTransceiverClient::markOf(const std::string& id)
{
    // A listening server's id is asked for with every request it parses: it
    // is found in the published set, without the lock.
    const OpenedServers* opened = openedServers_.load(std::memory_order_acquire);
    if (opened != nullptr && opened->count(id) != 0)
        return markOpenedServer;
    std::lock_guard<std::mutex> lock(clientLock_);
    return sentMessages_.count(id) != 0 ? markSentMessage : 0;
}

void KLTransceiverClient::changeOpenedServers(const std::string& added, const std::string& removed)
{
    const OpenedServers* current = openedServers_.load(std::memory_order_relaxed);
    auto next = std::make_unique<OpenedServers>(current != nullptr ? *current : OpenedServers{});
    next->erase(removed);
    if (!added.empty())
        next->insert(added);
    openedServers_.store(next.get(), std::memory_order_release);
    openedServerSets_.push_back(std::move(next));
}

bool KLTransceiverClient::isHeaderComplete(KLXHeader&)
{
    return true;
}

bool KLTransceiverClient::deliverHeader(const std::string& id, KLXHeader& message)
{
    const int mark = markOf(id);
    if (mark == 0)
        return true;
    if (message.role() != KLMessageRoleRequest)
        return dispatch(id, message, mark);
    try {
        return dispatch(id, message, mark);
    } catch (const std::exception& failure) {
        klconsole::err(std::string("request failed: ") + failure.what());
    } catch (...) {
        klconsole::err("request failed");
    }
    // Answered only when nothing went out for it and nothing will.
    if (!answerUnderway(message)) {
        try {
            answerFailure(message);
        } catch (...) {
            // Nothing more can be done for this request; the server goes on.
        }
    }
    return true;
}

bool KLTransceiverClient::dispatch(const std::string& id, KLXHeader& message, int mark)
{
    const KLProtocolCode code = message.protocolCode();
    if (message.role() == KLMessageRoleRequest) {
        if (code == KLProtocolSocket)
            return true;
        if (code == KLProtocolHTTP || code == KLProtocolHTTPS)
            return handleRequest(id, message);
        if (code == KLProtocolKERBO)
            return answerRequest(id, message);
        return false;
    }
    if (message.role() == KLMessageRoleResponse) {
        if (code == KLProtocolSocket)
            return onSocketResponse(id, message);
        if (code == KLProtocolHTTP || code == KLProtocolHTTPS) {
            // Only the answer to a request this client sent ends anything; a
            // peer that sends a response to a listening server ends nothing.
            if (mark != markSentMessage)
                return true;
            return onHttpResponse(id, message);
        }
        if (code == KLProtocolKERBO)
            return onKerboResponse(id, message);
        return false;
    }
    return false;
}

void KLTransceiverClient::answerFailure(KLXHeader& request)
{
    answerWithStatus(request, KLStatusInternalError);
}

std::shared_ptr<KLXHeader> KLTransceiverClient::deferAnswer(KLXHeader& request)
{
    std::shared_ptr<KLXHeader> kept = request.weak_from_this().lock();
    KLTransceiver* hub = sender();
    if (!kept || hub == nullptr)
        return nullptr;
    // A request's route: the connection it came on, then its server.
    std::shared_ptr<KLTransceiverServerL0> server = hub->findServer(request.routeItem(1));
    if (!server || !server->deferAnswer(request.routeItem(0)))
        return nullptr;
    return kept;
}

bool KLTransceiverClient::answerUnderway(const KLXHeader& request)
{
    KLTransceiver* hub = sender();
    std::shared_ptr<KLTransceiverServerL0> server = hub != nullptr ? hub->findServer(request.routeItem(1)) : nullptr;
    return server && server->answerUnderway(request.routeItem(0));
}

bool KLTransceiverClient::answerWithStatus(KLXHeader& request, std::uint64_t status)
{
    auto answer = request.createResponse();
    answer->setStatus(status);
    return handOver(request, answer);
}

bool KLTransceiverClient::onSocketResponse(const std::string&, KLXHeader&)
{
    return true;
}

bool KLTransceiverClient::onHttpResponse(const std::string&, KLXHeader& message)
{
    message.setDone(true);
    return true;
}

bool KLTransceiverClient::onKerboResponse(const std::string&, KLXHeader&)
{
    return true;
}

bool KLTransceiverClient::handOver(const KLXHeader& request, const std::shared_ptr<KLXHeader>& answer)
{
    if (!answer)
        return false;
    answer->setState(KLMessageStateReady);
    if (!answer->filePath().empty() && !answer->hasOpenFile())
        openFileAnswer(*answer);
    KLTransceiver* hub = sender();
    if (hub == nullptr)
        return false;
    // The sender is read without a lock: the hub attaches itself before it
    // opens this client's servers and detaches itself only after they ended.
    if (answer->role() == KLMessageRoleRequest)
        hub->send(this, answer, callback_, request.taskName());
    else
        hub->sendAnswer(this, answer, request.taskName());
    return true;
}

bool KLTransceiverClient::handleApplicationRequest(const std::string&, KLXHeader& request)
{
    const KLProtocolCode code = request.protocolCode();
    if (code != KLProtocolHTTP && code != KLProtocolHTTPS)
        return false;
    if (application_ == nullptr)
        return false;
    const bool commandUrl = !commandUrl_.empty() && request.path() == commandUrl_;
    // The body's fields are decoded only when a command can use them: an
    // application without instances handles no command, and a file or a
    // not-found answer never looks at them.
    if (!commandUrl && !application_->takesCommands())
        return false;
    if (request.parseBody() == KLParseResult::Reject) {
        answerWithStatus(request, request.rejectionStatus() != 0 ? request.rejectionStatus() : KLStatusBadRequest);
        return true;
    }
    std::string applicationId;
    request.formField(idFieldName, applicationId);
    if (!applicationId.empty()) {
        auto answer = request.createResponse();
        std::string command;
        request.formField(commandFieldName, command);
        application_->handleCommand(applicationId, request, *answer, command);
        if (answer->status() == KLStatusInternalError)
            return false;
        return handOver(request, answer);
    }
    if (commandUrl) {
        auto answer = request.createResponse();
        if (!application_->handleNewInstance(idFieldName, request, *answer))
            return false;
        if (answer->status() == KLStatusInternalError)
            return false;
        return handOver(request, answer);
    }
    return false;
}

std::string KLTransceiverClient::sendHeader(const std::shared_ptr<KLXHeader>& message)
{
    if (!message)
        return "";
    KLTransceiver* hub = sender();
    if (hub == nullptr)
        return "";
    const std::string task = createJoinedTask("send_" + message->name());
    message->joinJoinedTask(task);
    {
        // Marked before it goes out: its answer may arrive before the hub
        // returns, and is delivered under the message's name.
        std::lock_guard<std::mutex> lock(clientLock_);
        sentMessages_.insert(message->name());
    }
    const std::string id = hub->send(this, message, callback_, task);
    if (id.empty() || id == commonErrorId()) {
        {
            std::lock_guard<std::mutex> lock(clientLock_);
            sentMessages_.erase(message->name());
        }
        // Nothing went out: no answer will end the task.
        leaveJoinedTask(task);
        return "";
    }
    std::lock_guard<std::mutex> lock(clientLock_);
    sentMessages_.insert(id);
    return id;
}

std::string KLTransceiverClient::openServer(const std::shared_ptr<KLXServerHeader>& serverHeader)
{
    if (!serverHeader)
        return "";
    KLTransceiver* hub = sender();
    if (hub == nullptr)
        return "";
    {
        // Marked before the server starts: a request that arrives at once is
        // already known as this client's.
        std::lock_guard<std::mutex> lock(clientLock_);
        changeOpenedServers(serverHeader->name(), "");
    }
    std::string id;
    try {
        id = hub->startServer(this, serverHeader, callback_);
    } catch (...) {
        std::lock_guard<std::mutex> lock(clientLock_);
        changeOpenedServers("", serverHeader->name());
        throw;
    }
    if (id != serverHeader->name()) {
        std::lock_guard<std::mutex> lock(clientLock_);
        changeOpenedServers(id, serverHeader->name());
    }
    return id;
}

void printLoggingEvent(KLServerCallback_t& event)
{
    if (event.kind != KLServerEventAccessLog)
        return;
    auto line = event.values.find("logging");
    if (line != event.values.end())
        printLogLine(line->second);
}
