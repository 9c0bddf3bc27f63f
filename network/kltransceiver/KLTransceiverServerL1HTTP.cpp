// KLTransceiverServerL1HTTP: reading HTTP-shaped requests step by step,
// handing them to the request handler and settling what follows their answer.
#include "network/kltransceiver/KLTransceiverServerL1HTTP.h"

#include "core/KLPeerLines.h"
#include "core/KLStringBuf.h"
#include "network/http/KLXHeader.h"
#include "network/http/KLXResponseHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverClient.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "platform/KLPlatformFiles.h"
#include "platform/KLPlatformProcessors.h"

KLTransceiverServerL1HTTP::KLTransceiverServerL1HTTP(KLFendalScheduler2* scheduler, KLXServerHeader* serverHeader,
                                                     KLTransceiver* sender, const std::string& ownerName,
                                                     const std::string& serverId, const std::string& notifyName,
                                                     const KLServerCallback& callback, const std::string& typeText)
    : KLTransceiverServerL0Socket(scheduler, serverHeader, sender, ownerName, serverId, notifyName, callback, typeText)
{
    setProtocolCode(KLProtocolHTTP);
}

KLTransceiverServerL1HTTP::KLTransceiverServerL1HTTP(KLFendalScheduler2* scheduler, KLTransceiver* sender,
                                                     const std::string& ownerName, const std::string& requestId,
                                                     KLXHeader* request, const std::string& notifyName,
                                                     const KLServerCallback& callback, const std::string& typeText)
    : KLTransceiverServerL0Socket(scheduler, sender, ownerName, requestId, request, notifyName, callback, typeText)
{
    setIsServer(false);
    setProtocolCode(KLProtocolHTTP);
}

KLTransceiverServerL1HTTP::~KLTransceiverServerL1HTTP()
{
    halt();
    for (RequestShare& share : shares_) {
        std::map<std::string, std::shared_ptr<KLXHeader>> dropped;
        std::map<std::string, KLExchange> exchanges;
        {
            std::lock_guard<std::recursive_mutex> lock(share.requestLock);
            dropped.swap(share.requestsInProgress);
            exchanges.swap(share.exchanges);
        }
    }
}

KLTransceiverServerL1HTTP::RequestShare& KLTransceiverServerL1HTTP::shareOf(const std::string& connectionName)
{
    return shares_[std::hash<std::string>{}(connectionName) % requestShares];
}

void KLTransceiverServerL1HTTP::prepareConnection(KLTransceiverConnection& connection, const KLHttpLimits& limits)
{
    // A peer that has not sent its first request's header block in time is
    // told so and closed: silence holds no connection longer than a trickle.
    connection.startFirstRequestDeadline(limits.headerDeadlineMicroseconds);
}

void KLTransceiverServerL1HTTP::answerMissedDeadline(KLTransceiverConnection& connection)
{
    std::shared_ptr<KLXHeader> partial;
    {
        RequestShare& share = shareOf(connection.name());
        std::lock_guard<std::recursive_mutex> lock(share.requestLock);
        auto found = share.requestsInProgress.find(connection.name());
        if (found != share.requestsInProgress.end())
            partial = found->second;
    }
    // The log line names what came of the request ("-" when not even its
    // request line did).
    std::shared_ptr<KLXResponseHeader> answer;
    if (partial) {
        std::lock_guard<std::mutex> header(partial->headerLock());
        answer = partial->createResponse();
        answer->setTaskName(partial->taskName());
    } else {
        answer = KLXHeader(KLMessageKindNone, false, protocolCode()).createResponse();
    }
    answer->setStatus(KLStatusRequestTimeout);
    answer->setConnectionField(KLConnectionField::Close);
    answer->setState(KLMessageStateReady);
    send(connection.name(), answer);
}

void KLTransceiverServerL1HTTP::dataArrived(const std::string& connectionName)
{
    // Queuing the work item wakes its job.
    enqueueWork(connectionName, ownerName());
}

std::size_t KLTransceiverServerL1HTTP::messagesInProgress()
{
    std::size_t count = 0;
    for (RequestShare& share : shares_) {
        std::lock_guard<std::recursive_mutex> lock(share.requestLock);
        count += share.requestsInProgress.size();
    }
    return count;
}

std::shared_ptr<KLXHeader> KLTransceiverServerL1HTTP::messageInProgress(KLTransceiverConnection& connection,
                                                                        KLTransceiverClient& client,
                                                                        KLExchange& exchange)
{
    RequestShare& share = shareOf(connection.name());
    std::lock_guard<std::recursive_mutex> lock(share.requestLock);
    auto found = share.requestsInProgress.find(connection.name());
    if (found != share.requestsInProgress.end() && found->second)
        return found->second;
    // The hub marks a connection removed before it tells this server, whose
    // forgetting takes requestLock: so a message made here is either refused
    // or forgotten again.
    if (connection.isRemoved())
        return nullptr;
    auto entry = std::make_shared<KLXHeader>(KLMessageKindPost, false, protocolCode());
    entry->setRole(KLMessageRoleRequest);
    entry->appendRoute(connection.name());
    entry->appendRoute(name());
    entry->setPeerRecord(connection.sharedPeerRecord());
    std::string task = connection.currentTaskName();
    if (task.empty())
        task = !exchange.task.empty() ? exchange.task : client.newJoinedTask("receive_" + client.name());
    // The message carries the task's name for its answer; it does not join
    // the task itself: nothing is ever posted to a message, and the task
    // lives as long as its creator, the handler, keeps it.
    exchange.task = task;
    entry->setTaskName(task);
    share.requestsInProgress[connection.name()] = entry;
    return entry;
}

void KLTransceiverServerL1HTTP::forget(const std::string& connectionName)
{
    std::shared_ptr<KLXHeader> dropped;
    RequestShare& share = shareOf(connectionName);
    std::lock_guard<std::recursive_mutex> lock(share.requestLock);
    auto found = share.requestsInProgress.find(connectionName);
    if (found != share.requestsInProgress.end()) {
        dropped = std::move(found->second);
        share.requestsInProgress.erase(found);
    }
}

KLExchange* KLTransceiverServerL1HTTP::exchangeOf(RequestShare& share, const std::string& connectionName)
{
    auto found = share.exchanges.find(connectionName);
    return found == share.exchanges.end() ? nullptr : &found->second;
}

KLExchangeStep KLTransceiverServerL1HTTP::advance(KLTransceiverConnection* connection, KLExchange& exchange,
                                                  KLExchangeEvent event)
{
    const bool held = holdsConnection(exchange.step);
    exchange.step = nextExchangeStep(exchange.step, event);
    // Once answered, the request has nothing more to say about its answer.
    if (exchange.step == KLExchangeStep::Reading || exchange.step == KLExchangeStep::Answered)
        exchange.request.reset();
    if (connection != nullptr && held != holdsConnection(exchange.step))
        connection->holdForRequest(holdsConnection(exchange.step));
    return exchange.step;
}

std::shared_ptr<KLXHeader> KLTransceiverServerL1HTTP::takeRequest(KLTransceiverConnection& connection,
                                                                  KLTransceiverClient& client)
{
    // Closed after an answer (or after a file cut short): nothing may go out
    // behind what is queued, so no further request is taken.
    const bool closing = connection.closeRequested() || connection.isRemoved();
    RequestShare& share = shareOf(connection.name());
    std::lock_guard<std::recursive_mutex> lock(share.requestLock);
    KLExchange* exchange = exchangeOf(share, connection.name());
    if (exchange == nullptr) {
        // Made only for a connection not yet removed: the removal's
        // forgetting takes requestLock after the hub marked it.
        if (closing)
            return nullptr;
        exchange = &share.exchanges[connection.name()];
    }
    if (closing) {
        // A closing connection's carried request is dropped, and the hold
        // with it.
        advance(&connection, *exchange, KLExchangeEvent::Next);
        return nullptr;
    }
    // Above the bound the connection is taken up again when its output
    // drains below it (the connection tells this server that input waits).
    if (!mayTakeRequest(exchange->step, connection.outputAboveBound()))
        return nullptr;
    advance(&connection, *exchange, KLExchangeEvent::Next);
    return messageInProgress(connection, client, *exchange);
}

KLExchangeStep KLTransceiverServerL1HTTP::settleDelivery(KLTransceiverConnection& connection,
                                                         KLTransceiverClient& client, std::unique_ptr<KLStringBuf> rest,
                                                         bool closeAfter, bool* answerClosed)
{
    std::shared_ptr<KLXHeader> next;
    KLExchangeStep step;
    {
        RequestShare& share = shareOf(connection.name());
        std::lock_guard<std::recursive_mutex> lock(share.requestLock);
        forget(connection.name());
        KLExchange* exchange = exchangeOf(share, connection.name());
        if (exchange == nullptr)
            return KLExchangeStep::Reading;
        const bool answerCloses = exchange->closeAfter;
        step = advance(&connection, *exchange, KLExchangeEvent::Return);
        if (step == KLExchangeStep::AwaitingAnswer)
            exchange->closeAfter = closeAfter;
        if (step == KLExchangeStep::Answered && answerCloses && answerClosed != nullptr) {
            // Answered during the delivery with an answer that closes the
            // connection: what followed the request is not taken.
            *answerClosed = true;
            return advance(&connection, *exchange, KLExchangeEvent::Next);
        }
        // Carried over in the same step as the return: an answer queued from
        // elsewhere right after it sees the next request waiting.
        if (rest && rest->unreadSize() > 0)
            next = messageInProgress(connection, client, *exchange);
        if (step == KLExchangeStep::Answered && !next)
            step = advance(&connection, *exchange, KLExchangeEvent::Next);
    }
    if (next) {
        // Taken after requestLock: elsewhere a message's lock is held first.
        // Only this job reads the connection's messages (an answer queued
        // meanwhile only sees that it exists), so the new one waits for
        // nothing.
        std::lock_guard<std::mutex> header(next->headerLock());
        next->setBody(std::move(rest));
    }
    return step;
}

void KLTransceiverServerL1HTTP::answerQueued(KLTransceiverConnection& connection)
{
    bool closeNow = false;
    bool work = false;
    {
        RequestShare& share = shareOf(connection.name());
        std::lock_guard<std::recursive_mutex> lock(share.requestLock);
        KLExchange* exchange = exchangeOf(share, connection.name());
        if (exchange == nullptr)
            return;
        const KLExchangeStep from = exchange->step;
        // An answer given during delivery is settled by receive itself.
        if (advance(&connection, *exchange, KLExchangeEvent::Answer) != KLExchangeStep::Answered ||
            from != KLExchangeStep::AwaitingAnswer)
            return;
        // The processing job left the connection to this answer: it goes on
        // from here. A pass is queued only when there is something to read.
        if (exchange->closeAfter) {
            closeNow = true;
            advance(&connection, *exchange, KLExchangeEvent::Next);
        } else if (share.requestsInProgress.count(connection.name()) != 0) {
            // The next request was carried over: the hold stays until its
            // work item takes it.
            work = true;
        } else {
            advance(&connection, *exchange, KLExchangeEvent::Next);
            // Read under requestLock: input that comes later queues its own
            // work item, which now finds the next request free to go.
            work = connection.hasInput();
        }
    }
    if (closeNow)
        connection.close();
    else if (work)
        processOnItsLoop(connection);
}

bool KLTransceiverServerL1HTTP::deferAnswer(const std::string& connectionName)
{
    // Called under the request's header lock: this server's busy lock (and so
    // its hub) is out of reach here, and the connection is not needed, since
    // deferring does not change whether the request holds it.
    static_assert(holdsConnection(KLExchangeStep::Delivered) == holdsConnection(KLExchangeStep::Deferred));
    RequestShare& share = shareOf(connectionName);
    std::lock_guard<std::recursive_mutex> lock(share.requestLock);
    KLExchange* exchange = exchangeOf(share, connectionName);
    return exchange != nullptr && exchange->step == KLExchangeStep::Delivered &&
           advance(nullptr, *exchange, KLExchangeEvent::Defer) == KLExchangeStep::Deferred;
}

bool KLTransceiverServerL1HTTP::answerUnderway(const std::string& connectionName)
{
    RequestShare& share = shareOf(connectionName);
    std::lock_guard<std::recursive_mutex> lock(share.requestLock);
    const KLExchange* exchange = exchangeOf(share, connectionName);
    return exchange != nullptr && holdsConnection(exchange->step) && exchange->step != KLExchangeStep::Delivered;
}

// What one work item of a listening server knows as it takes a request
// through its steps. The message's header lock is held from reading the
// head until the delivery returns (or the rejection is queued); it is
// declared after the message, so it is let go first.
struct KLTransceiverServerL1HTTP::ReceivePass {
    std::shared_ptr<KLTransceiverConnection> connection;
    std::shared_ptr<KLTransceiverClient> client;
    KLTransceiver* hub = nullptr;
    // Read before the message's lock: it takes this server's busy lock, which
    // the bus holds while it drops a removed connection's messages.
    std::string serverId;
    std::shared_ptr<KLXHeader> message;
    std::unique_lock<std::mutex> header;
    KLParseResult result = KLParseResult::More;
    bool delivered = false;
    bool closeAfter = false;
};

void KLTransceiverServerL1HTTP::receive(const std::string& connectionName, const std::string& ownerName)
{
    ReceivePass pass;
    pass.hub = findParties(connectionName, ownerName, pass.connection, pass.client);
    if (pass.hub == nullptr)
        return;
    if (!isServer()) {
        receiveAnswer(*pass.connection, *pass.client);
        return;
    }
    // The work item's own processing mark (the buffer-processing job's)
    // covers the connection from here until the request's record holds it.
    pass.message = takeRequest(*pass.connection, *pass.client);
    if (!pass.message)
        return;
    pass.serverId = serverId();
    // Every step goes forward, so the work item ends after a handful.
    for (ReceiveStep step = ReceiveStep::ReadHead; step != ReceiveStep::Done;)
        step = takeStep(pass, step);
}

KLTransceiverServerL1HTTP::ReceiveStep KLTransceiverServerL1HTTP::takeStep(ReceivePass& pass, ReceiveStep step)
{
    switch (step) {
    case ReceiveStep::ReadHead:
        return readHead(pass);
    case ReceiveStep::KeepTime:
        return keepTime(pass);
    case ReceiveStep::Continue:
        return answerContinue(pass);
    case ReceiveStep::Reject:
        return reject(pass);
    case ReceiveStep::Deliver:
        return deliver(pass);
    case ReceiveStep::Close:
        return settleAndClose(pass);
    case ReceiveStep::Settle:
        return settleAndGoOn(pass);
    case ReceiveStep::Done:
        break;
    }
    return ReceiveStep::Done;
}

KLTransceiverServerL1HTTP::ReceiveStep KLTransceiverServerL1HTTP::readHead(ReceivePass& pass)
{
    KLHeaderCheck check = [this, client = pass.client, hub = pass.hub](KLXHeader& message) {
        if (!client->isHeaderComplete(message))
            return false;
        keepBody(*client, *hub, message);
        return true;
    };
    KLXHeader& message = *pass.message;
    pass.header = std::unique_lock<std::mutex>(message.headerLock());
    // What the message does not take as its own (the next pipelined
    // requests) stays carried: it counts against the connection's input
    // bound until a later work item parses it.
    pass.connection->takeInputToCarry(&message.body());
    pass.result = message.readHeaderBlock(check);
    pass.connection->setCarriedInput(pass.result == KLParseResult::Reject ? 0 : message.unparsedInput());
    return ReceiveStep::KeepTime;
}

KLTransceiverServerL1HTTP::ReceiveStep KLTransceiverServerL1HTTP::keepTime(ReceivePass& pass)
{
    KLTransceiverConnection& connection = *pass.connection;
    KLXHeader& message = *pass.message;
    const bool more = pass.result == KLParseResult::More;
    const bool headerUnderway = more && message.headerBlockUnderway();
    const bool bodyUnderway = more && message.bodyUnderway();
    // A header block must be complete within its deadline from its first
    // byte, and a body within one that grows with its length, however
    // slowly the rest trickles in. Armed before anything is said to the
    // peer (the interim answer), so that its body's time starts first.
    using Deadline = KLTransceiverConnection::DeadlineKind;
    if (headerUnderway)
        connection.armDeadline(pass.hub->limits().headerDeadlineMicroseconds, Deadline::Header);
    else if (bodyUnderway)
        connection.armDeadline(pass.hub->limits().bodyDeadlineFor(message.contentLength()), Deadline::Body);
    else
        connection.disarmDeadline();
    if (!more || bodyUnderway)
        connection.endFirstRequestDeadline();
    if (more)
        return message.takeContinueRequest() ? ReceiveStep::Continue : ReceiveStep::Done;
    return pass.result == KLParseResult::Reject ? ReceiveStep::Reject : ReceiveStep::Deliver;
}

KLTransceiverServerL1HTTP::ReceiveStep KLTransceiverServerL1HTTP::answerContinue(ReceivePass& pass)
{
    // The client waits for this before it sends the body.
    auto interim = std::make_unique<KLStringBuf>();
    interim->write(std::string_view("HTTP/1.1 100 Continue\r\n\r\n"));
    pass.connection->queueOutput(interim);
    pass.hub->wakeSender();
    return ReceiveStep::Done;
}

KLTransceiverServerL1HTTP::ReceiveStep KLTransceiverServerL1HTTP::reject(ReceivePass& pass)
{
    answerRejection(*pass.connection, *pass.message);
    pass.header.unlock();
    // The rest of the input cannot be framed: the connection ends after the
    // answer.
    forget(pass.connection->name());
    pass.connection->close();
    return ReceiveStep::Done;
}

KLTransceiverServerL1HTTP::ReceiveStep KLTransceiverServerL1HTTP::deliver(ReceivePass& pass)
{
    {
        // Before delivery: an answer handed over from another thread may be
        // queued before deliverHeader returns.
        RequestShare& share = shareOf(pass.connection->name());
        std::lock_guard<std::recursive_mutex> requests(share.requestLock);
        if (KLExchange* exchange = exchangeOf(share, pass.connection->name())) {
            advance(pass.connection.get(), *exchange, KLExchangeEvent::Complete);
            exchange->request = pass.message;
        }
    }
    pass.delivered = pass.client->deliverHeader(pass.serverId, *pass.message);
    pass.closeAfter = pass.message->closeRequested();
    pass.header.unlock();
    return !pass.delivered || pass.closeAfter ? ReceiveStep::Close : ReceiveStep::Settle;
}

KLTransceiverServerL1HTTP::ReceiveStep KLTransceiverServerL1HTTP::settleAndClose(ReceivePass& pass)
{
    // A message that can never be answered ends the connection at once; one
    // that asked to close does after its answer (an answer that comes later
    // closes it when it is queued).
    const bool closesAfterAnswer = pass.delivered && pass.closeAfter;
    const KLExchangeStep step = settleDelivery(*pass.connection, *pass.client, nullptr, closesAfterAnswer);
    if (!pass.delivered || step != KLExchangeStep::AwaitingAnswer)
        pass.connection->close();
    return ReceiveStep::Done;
}

KLTransceiverServerL1HTTP::ReceiveStep KLTransceiverServerL1HTTP::settleAndGoOn(ReceivePass& pass)
{
    // The next request gets a work item of its own, behind the others'; a
    // connection waiting for its answer is taken up again when it is queued.
    bool answerClosed = false;
    const KLExchangeStep step =
        settleDelivery(*pass.connection, *pass.client, pass.message->takeLeftoverInput(), false, &answerClosed);
    if (answerClosed)
        pass.connection->close();
    else if (step == KLExchangeStep::Answered)
        processOnItsLoop(*pass.connection);
    return ReceiveStep::Done;
}

void KLTransceiverServerL1HTTP::keepBody(KLTransceiverClient& client, KLTransceiver& hub, KLXHeader& message)
{
    const std::uint64_t length = message.contentLength();
    if (!isServer() || length == 0)
        return;
    switch (client.bodyUse(message)) {
    case KLTransceiverClient::BodyUse::None:
        message.dropBody();
        return;
    case KLTransceiverClient::BodyUse::Memory:
        // The application reads it from memory, whatever the budget says;
        // it counts, so that script bodies go to files sooner.
        message.holdBodyReservation(hub.bodyBudget().reserve(length));
        return;
    case KLTransceiverClient::BodyUse::ScriptInput:
        break;
    }
    if (length <= KLHttpLimits::bodyInMemory) {
        KLBodyReservation reservation = hub.bodyBudget().tryReserve(length);
        if (reservation.bytes() > 0) {
            message.holdBodyReservation(std::move(reservation));
            return;
        }
    }
    spoolBody(hub, message);
}

void KLTransceiverServerL1HTTP::spoolBody(KLTransceiver& hub, KLXHeader& message)
{
    // A body in a file holds a descriptor of the reserve and disk (or the
    // memory of a tmpfs) until its message ends: both are bounded for all
    // connections together, and a body past either is refused with 503.
    const std::uint64_t length = message.contentLength();
    KLBodyReservation descriptor = hub.spooledBodyFiles().tryReserve(1);
    // Within their share, but the process's descriptors are short: those
    // held for no one are given back first.
    if (descriptor.bytes() == 0 && hub.spooledBodyFiles().room() > 0 && hub.makeDescriptorRoom(1))
        descriptor = hub.spooledBodyFiles().tryReserve(1);
    KLBodyReservation bytes = hub.spooledBodyBytes().tryReserve(length);
    std::string problem;
    if (descriptor.bytes() == 0 && hub.spooledBodyFiles().room() > 0) {
        problem = "the process's descriptors are all in use";
    } else if (descriptor.bytes() == 0) {
        problem = std::to_string(hub.spooledBodyFiles().total()) + " bodies are in files already, as many as the " +
                  "descriptor reserve allows";
    } else if (bytes.bytes() == 0) {
        problem = "bodies and script answers in files hold " + std::to_string(hub.spooledBodyBytes().used()) +
                  " of their " + std::to_string(hub.spooledBodyBytes().total()) + " bytes";
    } else {
        klplatform::KLOpenDescriptor file = klplatform::openAnonymousFile(&problem);
        if (file.isOpen()) {
            message.spoolBody(std::move(file), std::move(descriptor), std::move(bytes));
            return;
        }
    }
    printPeerLine(KLPeerLine::BodyNotSpooled,
                  "request body of " + std::to_string(length) + " bytes not kept in a file: " + problem);
    message.spoolBody({});
}

void KLTransceiverServerL1HTTP::answerRejection(KLTransceiverConnection& connection, KLXHeader& message)
{
    const std::uint64_t status = message.rejectionStatus();
    if (status == 0)
        return;
    std::shared_ptr<KLXResponseHeader> answer = message.createResponse();
    answer->setStatus(status);
    answer->setConnectionField(KLConnectionField::Close);
    answer->setState(KLMessageStateReady);
    answer->setTaskName(message.taskName());
    send(connection.name(), answer);
}

void KLTransceiverServerL1HTTP::connectionRemoved(const std::string& connectionName)
{
    KLTransceiverServerL0Socket::connectionRemoved(connectionName);
    // Nobody is left to read the answer of a script run for this peer: its
    // child is killed (or its queued run dropped), so the runner is free.
    if (KLTransceiver* hub = sender(); hub != nullptr && isServer())
        hub->scriptRunners().stopConnection(connectionName);
    std::string task;
    // A removed connection is never looked at again, so the hold of its
    // request need not be given back.
    std::shared_ptr<KLXHeader> unanswered;
    {
        RequestShare& share = shareOf(connectionName);
        std::lock_guard<std::recursive_mutex> lock(share.requestLock);
        forget(connectionName);
        auto found = share.exchanges.find(connectionName);
        if (found != share.exchanges.end()) {
            task = std::move(found->second.task);
            unanswered = std::move(found->second.request);
            share.exchanges.erase(found);
        }
    }
    if (task.empty())
        return;
    KLTransceiver* hub = sender();
    std::shared_ptr<KLTransceiverClient> client = hub != nullptr ? hub->findClient(ownerName()) : nullptr;
    // The handler created the task, so its leaving dissolves it.
    if (client)
        client->leaveJoinedTask(task);
}
