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
}

void KLTransceiverServerL1HTTP::prepareConnection(KLTransceiverConnection& connection, const KLHttpLimits& limits)
{
    // A peer that has not sent its first request's header block in time is
    // told so and closed: silence holds no connection longer than a trickle.
    connection.startFirstRequestDeadline(limits.headerDeadlineMicroseconds);
}

void KLTransceiverServerL1HTTP::answerMissedDeadline(KLTransceiverConnection& connection)
{
    // On the connection's loop, like every answer of it.
    const std::shared_ptr<KLXHeader> partial = connection.exchange().requestInProgress;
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
    sendOnItsLoop(connection, answer);
}

void KLTransceiverServerL1HTTP::dataArrived(const std::string& connectionName)
{
    // Queuing the work item wakes its job.
    enqueueWork(connectionName, ownerName());
}

std::size_t KLTransceiverServerL1HTTP::messagesInProgress()
{
    return messagesInProgress_;
}

std::shared_ptr<KLXHeader> KLTransceiverServerL1HTTP::messageInProgress(KLTransceiverConnection& connection,
                                                                        KLTransceiverClient& client)
{
    KLExchange& exchange = connection.exchange();
    if (exchange.requestInProgress)
        return exchange.requestInProgress;
    // A removed connection's record is forgotten on this loop after its
    // removal: a message made now would outlive that.
    if (connection.isRemoved())
        return nullptr;
    // The connection's requests share the task its answers joined.
    std::string task = !exchange.joinedTask.empty() ? exchange.joinedTask : exchange.task;
    const bool made = task.empty();
    if (made)
        task = client.newJoinedTask("receive_" + client.name());
    if (task != exchange.task && !enterTask(connection, task)) {
        // Made for nothing: dissolved again.
        if (made)
            client.leaveJoinedTask(task);
        return nullptr;
    }
    auto entry = std::make_shared<KLXHeader>(KLMessageKindPost, false, protocolCode());
    entry->setRole(KLMessageRoleRequest);
    entry->appendRoute(connection.name());
    entry->appendRoute(name());
    entry->setPeerRecord(connection.sharedPeerRecord());
    // The message carries the task's name for its answer; it does not join
    // the task itself: nothing is ever posted to a message, and the task
    // lives as long as its creator, the handler, keeps it.
    entry->setTaskName(std::move(task));
    exchange.requestInProgress = entry;
    ++messagesInProgress_;
    return entry;
}

bool KLTransceiverServerL1HTTP::enterTask(KLTransceiverConnection& connection, const std::string& task)
{
    // The hub marks a connection removed before it tells this server, whose
    // removal takes servedLock_: so a task entered here is either refused or
    // found by the removal.
    std::lock_guard<std::mutex> lock(servedLock_);
    if (connection.isRemoved())
        return false;
    const std::string_view key = connection.name();
    served_.insert_or_assign(key, connection.shared_from_this());
    connection.exchange().task = task;
    return true;
}

void KLTransceiverServerL1HTTP::forget(KLTransceiverConnection& connection)
{
    if (connection.exchange().requestInProgress) {
        connection.exchange().requestInProgress.reset();
        --messagesInProgress_;
    }
}

KLExchangeStep KLTransceiverServerL1HTTP::advance(KLTransceiverConnection& connection, KLExchangeEvent event)
{
    const KLExchangeStep from = connection.requestStep();
    const KLExchangeStep step = nextExchangeStep(from, event);
    // Once answered, the request has nothing more to say about its answer.
    if (step == KLExchangeStep::Reading || step == KLExchangeStep::Answered)
        connection.exchange().request.reset();
    if (step != from)
        connection.setRequestStep(step);
    return step;
}

std::shared_ptr<KLXHeader> KLTransceiverServerL1HTTP::takeRequest(KLTransceiverConnection& connection,
                                                                  KLTransceiverClient& client)
{
    // Closed after an answer (or after a file cut short): nothing may go out
    // behind what is queued, so no further request is taken.
    if (connection.closeRequested() || connection.isRemoved()) {
        // A closing connection's carried request is dropped, and the hold
        // with it.
        advance(connection, KLExchangeEvent::Next);
        return nullptr;
    }
    // Above the bound the connection is taken up again when its output
    // drains below it (the connection tells this server that input waits).
    if (!mayTakeRequest(connection.requestStep(), connection.outputAboveBound()))
        return nullptr;
    advance(connection, KLExchangeEvent::Next);
    return messageInProgress(connection, client);
}

KLExchangeStep KLTransceiverServerL1HTTP::settleDelivery(KLTransceiverConnection& connection,
                                                         KLTransceiverClient& client, std::unique_ptr<KLStringBuf> rest,
                                                         bool closeAfter, bool* answerClosed)
{
    forget(connection);
    KLExchange& exchange = connection.exchange();
    const bool answerCloses = exchange.closeAfter;
    KLExchangeStep step = advance(connection, KLExchangeEvent::Return);
    if (step == KLExchangeStep::AwaitingAnswer)
        exchange.closeAfter = closeAfter;
    if (step == KLExchangeStep::Answered && answerCloses && answerClosed != nullptr) {
        // Answered during the delivery with an answer that closes the
        // connection: what followed the request is not taken.
        *answerClosed = true;
        return advance(connection, KLExchangeEvent::Next);
    }
    std::shared_ptr<KLXHeader> next;
    if (rest && rest->unreadSize() > 0)
        next = messageInProgress(connection, client);
    if (step == KLExchangeStep::Answered && !next)
        step = advance(connection, KLExchangeEvent::Next);
    // Only this loop reads the connection's messages, so the new one needs
    // no lock.
    if (next)
        next->setBody(std::move(rest));
    return step;
}

void KLTransceiverServerL1HTTP::answerQueued(KLTransceiverConnection& connection)
{
    KLExchange& exchange = connection.exchange();
    const KLExchangeStep from = connection.requestStep();
    // An answer given during delivery is settled by receive itself.
    if (advance(connection, KLExchangeEvent::Answer) != KLExchangeStep::Answered || !answeredLater(from))
        return;
    // The work item left the connection to this answer: it goes on from
    // here. A pass is posted only when there is something to read.
    if (exchange.closeAfter) {
        advance(connection, KLExchangeEvent::Next);
        connection.close();
    } else if (exchange.requestInProgress) {
        // The next request was carried over: the hold stays until its work
        // item takes it.
        processOnItsLoop(connection);
    } else {
        advance(connection, KLExchangeEvent::Next);
        // Input that comes later is read by this loop, which then finds
        // the next request free to go.
        if (connection.hasInput())
            processOnItsLoop(connection);
    }
}

std::shared_ptr<KLTransceiverConnection> KLTransceiverServerL1HTTP::registered(const std::string& connectionName)
{
    KLTransceiver* hub = sender();
    return hub != nullptr ? hub->findConnection(connectionName) : nullptr;
}

bool KLTransceiverServerL1HTTP::deferAnswer(const std::string& connectionName)
{
    // Called during the delivery, on the connection's loop.
    const std::shared_ptr<KLTransceiverConnection> connection = registered(connectionName);
    return connection && connection->requestStep() == KLExchangeStep::Delivered &&
           advance(*connection, KLExchangeEvent::Defer) == KLExchangeStep::AwaitingAnswer;
}

bool KLTransceiverServerL1HTTP::answerUnderway(const std::string& connectionName)
{
    const std::shared_ptr<KLTransceiverConnection> connection = registered(connectionName);
    const KLExchangeStep step = connection ? connection->requestStep() : KLExchangeStep::Reading;
    return holdsConnection(step) && step != KLExchangeStep::Delivered;
}

// What one work item of a listening server knows as it takes a request
// through its steps. The message's header lock is held from reading the
// head until the delivery returns (or the rejection is queued); it is
// declared after the message, so it is let go first.
struct KLTransceiverServerL1HTTP::ReceivePass {
    std::shared_ptr<KLTransceiverConnection> connection;
    std::shared_ptr<KLTransceiverClient> client;
    KLTransceiver* hub = nullptr;
    // The listening server's id, which outlives the pass.
    const std::string* serverId = nullptr;
    std::shared_ptr<KLXHeader> message;
    KLParseResult result = KLParseResult::More;
    bool delivered = false;
    bool closeAfter = false;
};

void KLTransceiverServerL1HTTP::receive(const std::string& connectionName, const std::string& ownerName)
{
    ReceivePass pass;
    pass.hub = findParties(connectionName, ownerName, pass.connection, pass.client);
    if (pass.hub != nullptr)
        receiveRequest(pass);
}

void KLTransceiverServerL1HTTP::receiveFrom(const std::shared_ptr<KLTransceiverConnection>& connection,
                                            const std::string& connectionName, const std::string& ownerName)
{
    // The loop (or the endpoint's job) holds the connection already: only
    // the handler is wanted.
    if (!connection || ownerName != this->ownerName()) {
        receive(connectionName, ownerName);
        return;
    }
    ReceivePass pass;
    pass.hub = sender();
    pass.connection = connection;
    pass.client = ownerClient();
    if (pass.hub != nullptr && pass.client)
        receiveRequest(pass);
}

void KLTransceiverServerL1HTTP::receiveRequest(ReceivePass& pass)
{
    if (!isServer()) {
        receiveAnswer(*pass.connection, *pass.client);
        return;
    }
    // The work item's own processing mark (the buffer-processing job's)
    // covers the connection from here until the request's record holds it.
    pass.message = takeRequest(*pass.connection, *pass.client);
    if (!pass.message)
        return;
    pass.serverId = &listeningServerId();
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
    // Called through a reference during readHeaderBlock: no allocation or
    // copy per request.
    const auto check = [this, &pass](KLXHeader& message) {
        if (!pass.client->isHeaderComplete(message))
            return false;
        keepBody(*pass.client, *pass.hub, message);
        return true;
    };
    // No header lock: until it is delivered, the message is reached only
    // through the connection's record, which only this loop touches.
    KLXHeader& message = *pass.message;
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
    // The rest of the input cannot be framed: the connection ends after the
    // answer.
    forget(*pass.connection);
    pass.connection->close();
    return ReceiveStep::Done;
}

KLTransceiverServerL1HTTP::ReceiveStep KLTransceiverServerL1HTTP::deliver(ReceivePass& pass)
{
    // Before delivery: the handler may answer inside it.
    advance(*pass.connection, KLExchangeEvent::Complete);
    pass.connection->exchange().request = pass.message;
    pass.delivered = pass.client->deliverHeader(*pass.serverId, *pass.message);
    pass.closeAfter = pass.message->closeRequested();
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
    sendOnItsLoop(connection, answer);
}

void KLTransceiverServerL1HTTP::connectionRemoved(const std::string& connectionName)
{
    KLTransceiverServerL0Socket::connectionRemoved(connectionName);
    // Nobody is left to read the answer of a script run for this peer: its
    // child is killed (or its queued run dropped), so the runner is free.
    if (KLTransceiver* hub = sender(); hub != nullptr && isServer())
        hub->scriptRunners().stopConnection(connectionName);
    std::shared_ptr<KLTransceiverConnection> connection;
    std::string task;
    {
        std::lock_guard<std::mutex> lock(servedLock_);
        auto found = served_.find(connectionName);
        if (found == served_.end())
            return;
        // The entry's key views the connection's name: the connection is
        // taken before the entry goes.
        connection = std::move(found->second);
        served_.erase(found);
        task = connection->exchange().task;
    }
    // The record is its loop's: what it holds (the message in progress, an
    // unanswered request) is let go there. A removed connection is never
    // looked at again, so the step is left as it is.
    onItsLoop(*connection, [this](KLTransceiverConnection& removed) {
        forget(removed);
        removed.exchange().request.reset();
    });
    // The handler created the task, so its leaving dissolves it.
    if (std::shared_ptr<KLTransceiverClient> client = ownerClient())
        client->leaveJoinedTask(task);
}
