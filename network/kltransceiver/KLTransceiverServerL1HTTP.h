// KLTransceiverServerL1HTTP: the HTTP protocol server. It reads messages from
// its connections (one message in progress per connection), hands each
// complete one to its request handler, writes answers (status line, header
// lines, body; file bodies are streamed as the socket drains) and reports one
// access-log line (KLServerEventAccessLog) per answer. The HTTPS and KERBO servers are this
// class with TLS connections or another protocol code.
//
// One request at a time per connection: each connection carries the record
// of its request with a named step (KLExchange), and the next pipelined
// request is taken only after the answer to the current one is queued (a
// handler may answer later, from a script runner, see deferAnswer) and while
// the connection's queued output is below its bound. Each work item takes at
// most one request; what follows it is posted to the connection's receive
// loop, behind the other connections' turn, so a long pipelined burst does
// not hold up everyone else. A request that gets no answer at all (a message
// for no server of the handler) holds nothing back.
//
// As an outgoing endpoint (the client variant) it reads answers instead, as
// HTTP/1.1 frames them (KLTransceiverServerL1HTTP_Answers.cpp): each
// complete answer goes to the request handler and frees the endpoint for its
// pool; an answer that cannot be read fails its request with a notice; the
// endpoint never writes an answer to the server it called, and it never
// makes or ends a joined task of the handler (the pool's notice ends the
// request's task).
//
// Threads: a listening server's receive, send, deferAnswer and
// answerUnderway run only on the receive loop that owns the connection
// (others post to it: a script's answer, a pipelined follower, input waiting
// behind an answer or drained output, a missed deadline's answer), so the
// connection's record and message in progress need no lock; a client-side
// endpoint's on its processing job. dataArrived runs on whichever thread
// announced an endpoint's input, connectionRemoved on the bus delivery
// thread (it posts the forgetting of the record to the loop). servedLock_
// is taken only with a connection's first request and its removal. The
// message's header lock is held while it is parsed and delivered, so an
// answer made during the delivery is sent inside it.
#pragma once

#include "network/http/KLAnswerBodyReader.h"
#include "network/kltransceiver/KLExchange.h"
#include "network/kltransceiver/KLTransceiverServerL0Socket.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class KLTransceiverClient;
class KLTransceiverConnection;
class KLStringBuf;
struct KLFileRange;
class KLTransceiver;

class KLTransceiverServerL1HTTP : public KLTransceiverServerL0Socket {
public:
    // Server variant, started by the hub for a server header.
    KLTransceiverServerL1HTTP(KLFendalScheduler2* scheduler, KLXServerHeader* serverHeader, KLTransceiver* sender,
                              const std::string& ownerName, const std::string& serverId, const std::string& notifyName,
                              const KLServerCallback& callback, const std::string& typeText = "HTTP");
    // Client variant: an outgoing endpoint for the request.
    KLTransceiverServerL1HTTP(KLFendalScheduler2* scheduler, KLTransceiver* sender, const std::string& ownerName,
                              const std::string& requestId, KLXHeader* request, const std::string& notifyName,
                              const KLServerCallback& callback, const std::string& typeText = "HTTP");
    ~KLTransceiverServerL1HTTP() override;

    void receive(const std::string& connectionName, const std::string& ownerName) override;
    void receiveFrom(const std::shared_ptr<KLTransceiverConnection>& connection, const std::string& connectionName,
                     const std::string& ownerName) override;
    // Writes the message to the connection and reports its access-log line.
    // False when nothing was queued (server no longer alive, connection gone,
    // message not ready to be written).
    bool send(const std::string& connectionName, const std::shared_ptr<KLXHeader>& message) override;
    // An answer made outside its request's delivery (one the handler said
    // comes later) is posted to the connection's loop and sent there.
    bool sendTo(KLTransceiverConnection& connection, const std::shared_ptr<KLXHeader>& message) override;
    // A listening server answers a request on the thread that read it.
    bool processesOnReadingThread() const override { return isServer(); }
    void dataArrived(const std::string& connectionName) override;
    // Starts the first request's deadline of an accepted connection.
    void prepareConnection(KLTransceiverConnection& connection, const KLHttpLimits& limits) override;
    // 408, and the connection closes after it; logged with what was read of
    // the request.
    void answerMissedDeadline(KLTransceiverConnection& connection) override;
    // Dissolves the joined task a removed connection's requests shared, and
    // has its loop forget the connection's message in progress.
    void connectionRemoved(const std::string& connectionName) override;
    // The request being delivered on the connection is answered later
    // (posted back to its loop): the connection takes no further request
    // until then.
    bool deferAnswer(const std::string& connectionName) override;
    // Whether the request being delivered on the connection was answered or
    // its answer comes later.
    bool answerUnderway(const std::string& connectionName) override;

    // Messages being read right now (for tests and diagnostics).
    std::size_t messagesInProgress();

private:
    // ---- A listening server's work item, one function per step ----

    // What a work item that reads a request does next.
    enum class ReceiveStep : std::uint8_t {
        // Reads what arrived into the request's head (and body).
        ReadHead,
        // Keeps the time the request has left to arrive.
        KeepTime,
        // Tells a client that waits for it to send its body.
        Continue,
        // Answers a request that cannot be taken and ends the connection.
        Reject,
        // Hands the complete request to the request handler.
        Deliver,
        // Settles a delivery after which the connection closes.
        Close,
        // Settles a delivery and lets the next request go.
        Settle,
        Done,
    };
    struct ReceivePass;
    // Does the step and says which comes next.
    ReceiveStep takeStep(ReceivePass& pass, ReceiveStep step);
    // Each does its step of the work item and says which comes next.
    ReceiveStep readHead(ReceivePass& pass);
    ReceiveStep keepTime(ReceivePass& pass);
    ReceiveStep answerContinue(ReceivePass& pass);
    ReceiveStep reject(ReceivePass& pass);
    ReceiveStep deliver(ReceivePass& pass);
    ReceiveStep settleAndClose(ReceivePass& pass);
    ReceiveStep settleAndGoOn(ReceivePass& pass);

    // Takes a request through its steps, with the connection and handler
    // found.
    void receiveRequest(ReceivePass& pass);
    // The message in progress of the connection, made when there is none
    // (with the task the connection's requests share); null for a
    // connection the hub has removed.
    std::shared_ptr<KLXHeader> messageInProgress(KLTransceiverConnection& connection, KLTransceiverClient& client);
    // Enters the task the connection's requests share from now on, for its
    // removal to dissolve; false when the connection was removed.
    bool enterTask(KLTransceiverConnection& connection, const std::string& task);
    // The connection's message in progress is done with.
    void forget(KLTransceiverConnection& connection);
    // The one place a record changes its step; the connection counts as
    // busy exactly while the step holds it.
    KLExchangeStep advance(KLTransceiverConnection& connection, KLExchangeEvent event);
    // The connection named that is registered with the hub, if any.
    std::shared_ptr<KLTransceiverConnection> registered(const std::string& connectionName);
    // On the connection's loop (or an endpoint's job): fits the message to
    // its request, queues it with its access-log line and settles the
    // request.
    bool sendOnItsLoop(KLTransceiverConnection& connection, const std::shared_ptr<KLXHeader>& message);
    // An answer's connection joins its task unless it is in it already.
    void joinAnswerTask(KLTransceiverConnection& connection, const std::string& task);
    // The start of a work item: the connection's message in progress when
    // its next request may be read now (null otherwise: an answer is
    // outstanding, its output is above the bound, it is closing or gone).
    std::shared_ptr<KLXHeader> takeRequest(KLTransceiverConnection& connection, KLTransceiverClient& client);
    // After the delivery of a complete request: settles its record, and
    // starts the next message with the input that followed it (rest).
    // Returns the record's step then; Reading when the connection is gone.
    // answerClosed, when given, is set when the request was answered during
    // the delivery with an answer that closes the connection (the caller
    // closes it; rest is dropped).
    KLExchangeStep settleDelivery(KLTransceiverConnection& connection, KLTransceiverClient& client,
                                  std::unique_ptr<KLStringBuf> rest, bool closeAfter, bool* answerClosed = nullptr);
    // An answer was queued on the connection: its request is answered, and a
    // connection that waited for it goes on.
    void answerQueued(KLTransceiverConnection& connection);
    // From the header check: where the request's body goes as it arrives,
    // by what its answer will read of it and what memory the hub's bodies
    // hold (KLHttpLimits::bodyInMemory, bufferedBodies).
    void keepBody(KLTransceiverClient& client, KLTransceiver& hub, KLXHeader& message);
    // Gives the body a file within the hub's file budgets, or refuses it
    // (503) with a line that says why.
    void spoolBody(KLTransceiver& hub, KLXHeader& message);
    // Answers a rejected message with its rejection status and closes the
    // connection once the answer is out.
    void answerRejection(KLTransceiverConnection& connection, KLXHeader& message);
    // An answer takes the connection field its request asked for, and one
    // that closes the connection marks the record so.
    void fitToRequest(KLTransceiverConnection& connection, KLXHeader& message);
    // Queues the message and reports its access-log line; whether it could
    // be written at all.
    bool queueAndLog(KLTransceiverConnection& connection, KLXHeader& message);
    // The descriptor of a file answer's checked file (none when the answer
    // has none, or its bytes were read already); a file answer with neither
    // becomes 404.
    KLFileRange checkedFile(KLXHeader& message, bool haveBytes);
    // Queues the header block and body; the bytes queued, and whether the
    // message could be written at all.
    bool queueMessage(KLTransceiverConnection& connection, KLXHeader& message, std::uint64_t& count);
    // Queues the head with the message's body from memory and, for a body
    // too long for memory, the rest from its file; adds the body's bytes to
    // count.
    void queueBody(KLTransceiverConnection& connection, KLXHeader& message, std::string head, std::uint64_t& count);

    // The connections whose requests share a joined task (the one their
    // record names): entered with a connection's first request (or when its
    // task changes) and dropped by its removal, which dissolves the task.
    // Held until then, so that the removal finds the record to have its loop
    // let it go.
    // Guards served_, and the task named in each connection's record, which
    // changes only under it: so the removal reads it from any thread.
    std::mutex servedLock_;
    // Keyed by a view of the connection's own name, which the entry's
    // connection keeps alive: a waiting connection's entry holds no copy of
    // the name or of the task.
    std::map<std::string_view, std::shared_ptr<KLTransceiverConnection>, std::less<>> served_;
    // Messages in progress on this server's connections.
    std::atomic<std::size_t> messagesInProgress_{0};

    // ---- The client side: the answer to the endpoint's request ----

    // The answer being read on the endpoint's one connection; only the
    // endpoint's buffer-processing job touches it.
    struct AnswerInProgress {
        // Its body gathers the raw input; the head is read from it.
        std::shared_ptr<KLXHeader> message;
        // Made once the head is read: frames the body.
        std::unique_ptr<KLAnswerBodyReader> reader;
        // The body as the reader framed (and decoded) it.
        std::unique_ptr<KLStringBuf> content;
    };
    enum class AnswerStep { More, Complete, Failed };

    // Takes what arrived and reads on; a complete answer goes to the
    // handler, and the endpoint is free again (or retired, when its
    // connection cannot carry another request).
    void receiveAnswer(KLTransceiverConnection& connection, KLTransceiverClient& client);
    // Reads the answer in progress from its input; failure says why one
    // cannot be read.
    AnswerStep readAnswer(KLTransceiverConnection& connection, KLTransceiverClient& client, bool inputEnded,
                          std::string& failure);
    // Starts a new answer with the input that is left over (none: empty).
    void startAnswer(KLTransceiverConnection& connection, std::unique_ptr<KLStringBuf> input);
    // The request in flight gets no answer: the pool hears why (and tells
    // the handler), and the connection goes.
    void answerFailed(KLTransceiverConnection& connection, const std::string& reason);
    AnswerInProgress answer_;
};
