// KLTransceiverServerL1HTTP, the client side: an outgoing endpoint reads the
// answer to its request as HTTP/1.1 frames it (the head by the message
// parser, the body by KLAnswerBodyReader), hands it to the request handler
// and frees itself for its pool's next request. Nothing is ever written back:
// an answer that cannot be read fails its request, and the connection goes.
//
// Runs on the endpoint's buffer-processing job, the only thread that touches
// answer_; each message's header lock is held while it is parsed and
// delivered.
#include "network/kltransceiver/KLTransceiverServerL1HTTP.h"

#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"
#include "core/KLStringBuf.h"
#include "network/http/KLAnswerBodyReader.h"
#include "network/http/KLXHeader.h"
#include "network/kltransceiver/KLTransceiverClient.h"
#include "network/kltransceiver/KLTransceiverConnection.h"
#include "network/kltransceiver/KLURLHookService.h"

namespace {

const std::string unreadable = "the answer could not be read";

// The status code as the answer's start line gives it (its second word).
std::string statusText(const KLXHeader& answer)
{
    return answer.headerFields().startWord(1);
}

} // namespace

void KLTransceiverServerL1HTTP::startAnswer(KLTransceiverConnection& connection, std::unique_ptr<KLStringBuf> input)
{
    auto message = std::make_shared<KLXHeader>(KLMessageKindPost, false, protocolCode());
    message->setAcceptsResponses(true);
    message->appendRoute(connection.name());
    message->appendRoute(name());
    message->setPeerRecord(connection.sharedPeerRecord());
    // The answer names its request's task; the endpoint neither makes nor
    // ends a task of the handler.
    message->setTaskName(connection.currentTaskName());
    if (input)
        message->setBody(std::move(input));
    answer_ = AnswerInProgress{std::move(message), nullptr, nullptr};
}

void KLTransceiverServerL1HTTP::receiveAnswer(KLTransceiverConnection& connection, KLTransceiverClient& client)
{
    if (!answer_.message)
        startAnswer(connection, nullptr);
    bool ended;
    bool unasked;
    {
        std::lock_guard<std::mutex> lock(answer_.message->headerLock());
        ended = connection.takeInputToEnd(&answer_.message->body());
        unasked = answer_.message->body().unreadSize() > 0 && !awaitsAnswer();
    }
    if (unasked) {
        // No request waits: what the peer sends answers nothing, and the
        // connection can no longer be trusted with one.
        retire();
        answer_ = AnswerInProgress{};
        connection.closeNow();
        return;
    }
    std::string failure;
    switch (readAnswer(connection, client, ended, failure)) {
    case AnswerStep::More:
        return;
    case AnswerStep::Failed:
        answerFailed(connection, failure);
        return;
    case AnswerStep::Complete:
        break;
    }
    std::shared_ptr<KLXHeader> message = std::move(answer_.message);
    bool awaited;
    bool closeAfter;
    {
        std::lock_guard<std::mutex> lock(message->headerLock());
        // What follows the answer in the input answers nothing that was
        // asked (requests go out one at a time).
        std::unique_ptr<KLStringBuf> rest = message->takeBody();
        message->setBody(std::move(answer_.content));
        closeAfter = message->closeRequested() || answer_.reader->endsConnection() || rest->unreadSize() > 0 ||
                     connection.hasOutput();
        awaited = takeAwaitedAnswer();
        if (awaited)
            client.deliverHeader(serverId(), *message);
    }
    answer_ = AnswerInProgress{};
    if (closeAfter || !awaited)
        retire();
    // The pool hears of the answer first: a retired endpoint is never handed
    // another request, and an answered one is never reported as lost.
    if (awaited)
        answerArrived(connection);
    if (closeAfter || !awaited)
        connection.close();
}

KLTransceiverServerL1HTTP::AnswerStep KLTransceiverServerL1HTTP::readAnswer(KLTransceiverConnection& connection,
                                                                            KLTransceiverClient& client,
                                                                            bool inputEnded, std::string& failure)
{
    const auto check = [&client](KLXHeader& message) { return client.isHeaderComplete(message); };
    for (;;) {
        std::shared_ptr<KLXHeader> message = answer_.message;
        std::unique_ptr<KLStringBuf> rest;
        {
            std::lock_guard<std::mutex> lock(message->headerLock());
            if (!answer_.reader) {
                const KLParseResult result = message->readHeaderBlock(check);
                if (result == KLParseResult::More) {
                    // A connection that ends before anything of an answer
                    // came is reported by the pool once it has gone.
                    if (!inputEnded || !message->headerBlockUnderway())
                        return AnswerStep::More;
                    failure = KLAnswerBodyReader::incomplete;
                    return AnswerStep::Failed;
                }
                if (result == KLParseResult::Reject || message->role() != KLMessageRoleResponse) {
                    failure = unreadable;
                    return AnswerStep::Failed;
                }
                answer_.reader = std::make_unique<KLAnswerBodyReader>(statusText(*message), message->headerFields(),
                                                                      message->contentLength());
                answer_.content = std::make_unique<KLStringBuf>();
            }
            switch (answer_.reader->read(message->body(), *answer_.content, inputEnded)) {
            case KLAnswerBodyReader::Result::More:
                return AnswerStep::More;
            case KLAnswerBodyReader::Result::Failed:
                failure = answer_.reader->failure();
                return AnswerStep::Failed;
            case KLAnswerBodyReader::Result::Complete:
                break;
            }
            if (!answer_.reader->isInterim())
                return AnswerStep::Complete;
            // An interim answer (1xx) is dropped: the answer follows it.
            rest = message->takeBody();
        }
        startAnswer(connection, std::move(rest));
    }
}

void KLTransceiverServerL1HTTP::answerFailed(KLTransceiverConnection& connection, const std::string& reason)
{
    retire();
    answer_ = AnswerInProgress{};
    if (takeAwaitedAnswer()) {
        // Told before the connection goes, so that the pool reports the
        // request with this reason; it drops the endpoint.
        KLJobMessage ended(name(), KLJobMessageObjectEnded, "");
        ended.parameters[KLURLHookService::failedParameter] = reason;
        globalCombinedTask.post(notifyName(), ended);
    }
    connection.closeNow();
}
