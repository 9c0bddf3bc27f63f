// KLTransceiverServerL1HTTP, writing: a message is fitted to the request it
// answers, queued on its connection (head, then its body from memory or from
// the file the router checked) and reported with one access-log line.
#include "network/kltransceiver/KLTransceiverServerL1HTTP.h"

#include "core/KLStringBuf.h"
#include "network/KLAccessLog.h"
#include "network/http/KLHttpLimits.h"
#include "network/http/KLXHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "platform/KLPlatformFiles.h"

#include <ostream>

namespace {

// Room for an answer's header block: a file answer's head is about 200
// bytes, so it is written without growing.
constexpr std::size_t headRoom = 512;

// The access-log event of the calling thread, reused from answer to answer:
// its one value keeps its room, so a line costs no allocation. A report made
// from inside the event (a handler that answers there) uses one of its own.
struct ReusedLogEvent {
    KLServerCallback_t record;
    bool inUse = false;
};
thread_local ReusedLogEvent threadLogEvent;

// A line far longer than usual (a peer's long fields) is not kept.
constexpr std::size_t keptLineRoom = 16 * 1024;

} // namespace

bool KLTransceiverServerL1HTTP::send(const std::string& connectionName, const std::shared_ptr<KLXHeader>& message)
{
    if (const std::shared_ptr<KLTransceiverConnection> connection = registered(connectionName))
        return sendTo(*connection, message);
    if (message && startSending(*message))
        leaveTaskOf(*message);
    return false;
}

bool KLTransceiverServerL1HTTP::sendTo(KLTransceiverConnection& connection, const std::shared_ptr<KLXHeader>& message)
{
    // An answer made while its request is being delivered, or one made
    // elsewhere that came back to the loop (KLExchangeStep::AnswerArrived),
    // is on the connection's loop: it goes out at once. Any other (one the
    // handler said comes later, from whichever thread makes it) is handed
    // to the loop, which alone touches the connection's record.
    if (isServer() && message && message->role() == KLMessageRoleResponse && !answersAtOnce(connection.requestStep())) {
        onItsLoop(connection, [this, message](KLTransceiverConnection& posted) { sendOnItsLoop(posted, message); });
        return true;
    }
    return sendOnItsLoop(connection, message);
}

bool KLTransceiverServerL1HTTP::sendOnItsLoop(KLTransceiverConnection& connection,
                                              const std::shared_ptr<KLXHeader>& message)
{
    if (!message)
        return false;
    fitToRequest(connection, *message);
    if (!startSending(*message))
        return false;
    joinAnswerTask(connection, message->taskName());
    const bool queued = queueAndLog(connection, *message);
    // After the log line: the next request's line follows this one.
    if (message->role() == KLMessageRoleResponse)
        answerQueued(connection);
    leaveTaskOf(*message);
    return queued;
}

void KLTransceiverServerL1HTTP::joinAnswerTask(KLTransceiverConnection& connection, const std::string& task)
{
    // An endpoint's connection is its processing job's.
    if (!isServer()) {
        connection.joinTaskOnce(task);
        return;
    }
    // An accepted connection's answers are all sent on its loop: its record
    // says which task it is in, and it joins only another one.
    KLExchange& exchange = connection.exchange();
    if (exchange.joinedTask == task && !task.empty())
        return;
    connection.joinJoinedTask(task);
    exchange.joinedTask = task;
}

void KLTransceiverServerL1HTTP::fitToRequest(KLTransceiverConnection& connection, KLXHeader& message)
{
    // Only answers of a listening server have a request on the connection.
    if (!isServer() || message.role() != KLMessageRoleResponse)
        return;
    KLExchange& exchange = connection.exchange();
    // An answer says how its connection goes on, as its request asked:
    // closed after it, or kept open for an HTTP/1.0 client.
    if (message.connectionField() == KLConnectionField::None && exchange.request)
        message.setConnectionField(exchange.request->answerConnectionField());
    // One that says it closes the connection (whatever the request asked)
    // does: nothing after it is read.
    if (message.connectionField() == KLConnectionField::Close)
        exchange.closeAfter = true;
}

bool KLTransceiverServerL1HTTP::queueAndLog(KLTransceiverConnection& connection, KLXHeader& message)
{
    KLAccessLogEntry entry;
    entry.remoteAddress = connection.peerValue("remoteaddress");
    entry.scheme = protocolScheme(message.protocolCode());
    entry.splitRequestLine = message.requestLineWords(entry.requestLine, entry.requestTarget);
    if (!entry.splitRequestLine)
        entry.requestLine = "-";
    entry.referer = message.requestField("referer");
    entry.userAgent = message.requestField("user-agent");

    std::uint64_t count = 0;
    const bool queued = queueMessage(connection, message, count);
    // Taken after writing: a file that could not be opened changed it.
    entry.status = message.status();
    entry.bytes = statusHasNoBody(entry.status) ? 0 : count;
    // Lent by this thread's clock text until it is next asked for one.
    entry.requestTime = message.requestTimeText();
    ReusedLogEvent& reused = threadLogEvent;
    KLServerCallback_t own;
    KLServerCallback_t& record = reused.inUse ? own : reused.record;
    record.kind = KLServerEventAccessLog;
    // The handler may have changed the values it was shown last time.
    if (record.values.size() != 1 || record.values.begin()->first != "logging")
        record.values.clear();
    std::string& line = record.values["logging"];
    line.clear();
    if (line.capacity() > keptLineRoom)
        line.shrink_to_fit();
    appendAccessLogLine(line, entry);
    const bool wasInUse = reused.inUse;
    reused.inUse = true;
    report(record);
    reused.inUse = wasInUse;
    return queued;
}

KLFileRange KLTransceiverServerL1HTTP::checkedFile(KLXHeader& message, bool haveBytes)
{
    // A file body is sent from the descriptor the router opened and checked,
    // announced with the length it found then, and exactly that many bytes
    // go out (a file that ends early closes the connection). Nothing opens
    // the file again by its name: the name may lead elsewhere by now.
    KLFileRange file;
    if (message.filePath().empty())
        return file;
    klplatform::KLOpenDescriptor opened = message.takeOpenFile();
    if (opened.isOpen()) {
        file.length = message.fileLength();
        file.descriptor = opened.release();
    } else if (!haveBytes) {
        // A file answer that was never opened below the folder. (Bytes read
        // from the checked file already follow the head in its buffer, and
        // the answer goes out in one send.)
        message.setFile("", 0);
        message.setStatus(KLStatusNotFound);
    }
    return file;
}

bool KLTransceiverServerL1HTTP::queueMessage(KLTransceiverConnection& connection, KLXHeader& message,
                                             std::uint64_t& count)
{
    std::shared_ptr<const std::string> bytes = message.takeFileBytes();
    KLFileRange file = checkedFile(message, bytes != nullptr);
    // The header block, and a small file's bytes behind it (cached, or read
    // by the output queue), in one buffer: the head is written into room
    // made for both, and that string becomes the answer's buffer.
    std::size_t following = 0;
    if (!message.filePath().empty()) {
        if (bytes)
            following = bytes->size();
        else if (file.descriptor >= 0 && file.length <= KLHttpLimits::smallFile)
            following = static_cast<std::size_t>(file.length);
    }
    std::string text = KLOutputQueue::spareText(headRoom + following);
    const bool written = message.write(text);
    count = text.size();
    // Not written, or the answer's status allows no body: its file is not
    // sent.
    if (file.descriptor >= 0 && (!written || message.filePath().empty())) {
        klplatform::closeFile(file.descriptor);
        file.descriptor = -1;
    }
    if (!written)
        return false;
    // A head longer than its room grew alone.
    text.reserve(text.size() + following);
    if (message.filePath().empty()) {
        queueBody(connection, message, std::move(text), count);
    } else if (bytes) {
        count += bytes->size();
        text.append(*bytes);
        connection.queueAnswerText(std::move(text), nullptr);
    } else {
        count += file.length;
        connection.queueAnswerText(std::move(text), nullptr, &file);
    }
    return true;
}

void KLTransceiverServerL1HTTP::queueBody(KLTransceiverConnection& connection, KLXHeader& message, std::string head,
                                          std::uint64_t& count)
{
    std::unique_ptr<KLStringBuf> body = message.takeBody();
    count += body->unreadSize();
    // The rest of a body too long for memory follows it from its file.
    KLFileRange rest;
    rest.length = message.bodyContinuationLength();
    rest.hold = message.takeBodyContinuationHold();
    rest.descriptor = message.takeBodyContinuation().release();
    count += rest.length;
    connection.queueAnswerText(std::move(head), std::move(body), rest.descriptor >= 0 || rest.hold ? &rest : nullptr);
}
