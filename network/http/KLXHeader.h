// KLXHeader: one HTTP-shaped message, request or response, as every server,
// request handler and the application pass it around. A received message is
// filled by its reader (KLMessageReader) from the raw input (see
// readHeaderBlock), an answer by the request handler; the sending server
// writes its start line and header block (see write).
//
// Threads: messages cross threads as shared pointers. The receiving server
// parses and answers while it holds the header lock. An answer or outgoing
// request is handed over whole: once given to the hub, only the sending
// server touches it, and writes it without a lock. Kind, role, status and
// the written flag are atomic and may be read anywhere. Whoever parses or
// writes a message holds a reference to it, so it is never destroyed under
// them; the header lock goes with the message (drop the last reference only
// after releasing it).
#pragma once

#include "core/KLJob.h"
#include "core/KLStringBuf.h"
#include "network/http/KLHTTPMessageBlock.h"
#include "network/http/KLHeaderCheck.h"
#include "network/http/KLBodyBudget.h"
#include "network/http/KLMessageContent.h"
#include "network/http/KLMessageReader.h"
#include "network/http/KLProtocolTables.h"
#include "network/KLPackedServerRecord.h"
#include "network/KLServerCallback.h"
#include "platform/KLPlatformFiles.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class KLXResponseHeader;

// Job states of a message: 6 ready to be written, 5 ready when write-early.
inline constexpr int KLMessageStateEarly = 5;
inline constexpr int KLMessageStateReady = 6;

class KLXHeader : public KLJob, public std::enable_shared_from_this<KLXHeader> {
public:
    KLXHeader(KLMessageKind kind, bool writeEarly, KLProtocolCode protocolCode);
    ~KLXHeader() override;
    KLXHeader(const KLXHeader&) = delete;
    KLXHeader& operator=(const KLXHeader&) = delete;

    // --- writing (message to bytes) ---

    // Writes the start line and header block when the message may be
    // written; false when nothing was written. Only the sending thread
    // (no lock).
    virtual bool write(std::ostream& out);
    // The same, appended to a text: the sending server's way, which builds
    // the header block without a stream.
    bool write(std::string& out);
    // Job state KLMessageStateEarly or KLMessageStateReady, not written yet
    // and a status of at least 100.
    virtual bool readyToWrite();
    // A hook without use in this system; false.
    virtual bool queryHook() const;
    virtual KLProtocolCode protocolCode() const;

    // --- reading (bytes to message), by the message's reader (see
    // KLMessageReader for each operation); the caller holds the header lock ---

    // Consumes the header block from the raw input in the body. Once a
    // request is complete, the body holds exactly its body; input beyond it
    // is moved aside (see takeLeftoverInput). A response is complete with its
    // head: its body holds the input that followed, for the client side to
    // frame (KLAnswerBodyReader).
    KLParseResult readHeaderBlock(const KLHeaderCheck& check);
    // More: fewer unread body bytes than the content length; Reject: more;
    // Complete: as many.
    KLParseResult checkBodyLength();
    // The form fields of an url-encoded or multipart body, read without
    // consuming the body: More or Reject as checkBodyLength (Reject also when
    // the body is refused, see rejectionStatus), Complete when parsed.
    // Parses once.
    KLParseResult parseBody();
    // Whether a complete url-encoded body holds more form fields than a
    // message may have, counted together with the query's as parseBody
    // would make them. Counts separators only; nothing is decoded.
    bool tooManyFormFields() const;

    // The status to answer a rejected message with before closing the
    // connection (400, 413, 431, 501 or 503); 0 when the connection is closed
    // without an answer or nothing was rejected.
    std::uint64_t rejectionStatus() const;
    // Input that arrived after the end of this message (pipelined requests),
    // handed out once: a buffer whose unread bytes are that input, which the
    // server hands on as the next message's body without copying it (null
    // when nothing followed).
    std::unique_ptr<KLStringBuf> takeLeftoverInput();
    // Input held that the message has read but not taken as its own: the
    // unread bytes of a header block still being read, or the leftover of a
    // complete message. A body being kept is not counted (its own budget
    // bounds it).
    std::uint64_t unparsedInput() const;
    // Whether bytes of a header block have come and its end has not.
    bool headerBlockUnderway() const;
    // Whether the header block was accepted and the body has not all come.
    bool bodyUnderway() const;
    // Where the body of a received message goes as it arrives; chosen by the
    // header check, before the body is framed. Kept in memory by default.
    // Dropped: no answer reads it (only an url-encoded body's form fields
    // are counted, for tooManyFormFields). Spooled: written to the file,
    // which goes with the message with what it takes of the file budgets;
    // a file that is not open rejects the message with 503.
    void dropBody();
    void spoolBody(klplatform::KLOpenDescriptor file, KLBodyReservation descriptor = {}, KLBodyReservation bytes = {});
    // The memory a body kept in memory takes from its hub's budget; given
    // back when the message ends.
    void holdBodyReservation(KLBodyReservation reservation);
    // The file of a spooled body (read from its start), or -1.
    int spooledBodyFile() const;
    // Whether the connection is to be closed after this message's answer.
    bool closeRequested() const;
    // The Connection field of this request's answer: Close when the
    // connection is closed after it, KeepAlive when an HTTP/1.0 request asked
    // to keep it open.
    KLConnectionField answerConnectionField() const;
    // True once, when the header block of an HTTP/1.1 request that asked
    // "Expect: 100-continue" has been accepted and its body is still to
    // come: the server then sends the interim "100 Continue".
    bool takeContinueRequest();
    // The validated Content-Length (0 without one).
    std::uint64_t contentLength() const;
    // A server that reads answers (client side) accepts response start
    // lines; a listening server rejects them.
    void setAcceptsResponses(bool accepts);

    // --- the message ---

    KLMessageKind kind() const;
    KLMessageRole role() const;
    void setRole(KLMessageRole role);
    std::uint64_t status() const;
    // Only a key of statusReasonTable is taken; any other code is ignored.
    void setStatus(std::uint64_t code);
    const std::string& version() const;
    std::int64_t requestTime() const;

    // The body, created empty when there is none.
    KLStringBuf& body();
    bool hasBody() const;
    // Hands the body over (created empty first when there is none).
    std::unique_ptr<KLStringBuf> takeBody();
    // Replaces the body (a received message: the input it starts with).
    void setBody(std::unique_ptr<KLStringBuf> body);
    // Appends the text to the body and makes the message a ready answer:
    // status 200 (replacing any earlier status) and job state KLMessageStateReady.
    void setBodyText(const std::string& text);

    // A file answer named by its path (an application's): the request
    // handler opens it below the served folder as it opens a static file,
    // and replaces the length by what it found; write announces the length.
    void setFile(std::string path, std::uint64_t length);
    // A file answer whose file is open already: the sender sends exactly
    // length bytes from this descriptor and never looks the path up again.
    void setOpenFile(std::string path, std::uint64_t length, klplatform::KLOpenDescriptor file);
    // A file answer whose checked file was read already: the sender sends
    // these bytes (all of the file) and never looks the path up again.
    void setFileBytes(std::string path, std::shared_ptr<const std::string> bytes);
    // Hands the open file over (none when the answer was given a path only).
    klplatform::KLOpenDescriptor takeOpenFile();
    // Hands the file's bytes over (none unless setFileBytes gave them).
    std::shared_ptr<const std::string> takeFileBytes();
    bool hasOpenFile() const { return openFile_.isOpen() || fileBytes_ != nullptr; }
    const std::string& filePath() const;
    std::uint64_t fileLength() const;
    // The rest of a body too long to hold in memory (a script's long
    // output): an unnamed file whose length bytes, from its start, follow the
    // body's; the sender queues it behind the body as a file range. What the
    // file keeps taken while it exists (its bytes in the disk budget) goes
    // with it as hold; so does what its bytes in memory keep taken (the hold
    // then goes with the body when there is no file).
    void setBodyContinuation(klplatform::KLOpenDescriptor file, std::uint64_t length,
                             std::shared_ptr<void> hold = nullptr);
    // Hands the file over (none when the body is whole).
    klplatform::KLOpenDescriptor takeBodyContinuation();
    // Hands its hold over, for as long as the file stays open.
    std::shared_ptr<void> takeBodyContinuationHold() { return std::move(continuationHold_); }
    std::uint64_t bodyContinuationLength() const { return continuationLength_; }
    // The body starts with the header block of a CGI child.
    void setCgiOutput(bool cgi);
    // The media type of the answer's body, written as "Content-Type:" after
    // the Content-Length (none when empty; a CGI child names its own).
    void setContentType(std::string type);
    // The same from a text that outlives the message (the media-type table
    // of a static file's answer), which is referred to, not copied.
    void setLastingContentType(std::string_view type);
    // The Location line of a 301 or 303 answer (none when empty).
    void setLocation(const std::string& location);
    const std::string& location() const;
    // The Connection line of an answer; the sending server sets it to how
    // the connection goes on after the answer.
    void setConnectionField(KLConnectionField field);
    KLConnectionField connectionField() const;

    // Adds the next of the route's two items (the connection, then its
    // server); a route holds no more than those two.
    void appendRoute(const std::string& item);
    // The route item at the index, empty past the end.
    const std::string& routeItem(std::size_t index) const;
    // The method and target of the request an answer was made to, as views
    // valid while the answer lives; false when that request had no request
    // line.
    bool requestLineWords(std::string_view& method, std::string_view& target) const;
    // The same joined by a space, or "-" without a request line.
    std::string requestLineText() const;

    const KLHeaderFields& headerFields() const;
    // The first value of a header field (its name in any case), empty when
    // absent.
    std::string headerField(std::string_view name) const;
    // The fields of the request an answer was made to.
    const KLHeaderFields& requestFields() const;
    // The first value of a request field of an answer (its name in any
    // case), empty when absent; valid while the answer lives.
    std::string_view requestField(std::string_view name) const;

    const std::string& path() const;
    const std::string& query() const;
    // The words of a received request's start line: the target as received
    // (path and query, undecoded) and the protocol version ("HTTP/1.1");
    // empty when the line had none.
    std::string requestLineTarget() const;
    std::string requestLineVersion() const;
    const std::deque<KLHTTPMessageBlock>& formBlocks() const;
    // When a form field of that name exists, out becomes its body text.
    bool formField(const std::string& name, std::string& out) const;

    // The request time in the printable local form; the text is the calling
    // thread's own, valid until it asks for another time text.
    const std::string& requestTimeText() const;
    // "time_used" (microseconds since the request time, six fraction digits)
    // and "status_code".
    void addRequestStatistics(std::map<std::string, std::string>& values) const;

    const std::string& taskName() const;
    void setTaskName(std::string name);
    // The same for an answer, which refers to its request's name instead of
    // copying it when the text is the same.
    void setAnswerTaskName(const std::string& name);
    void setPeerRecord(const KLServerCallback_t& record);
    // Shares the connection's packed record instead of copying it: every
    // request of a connection carries the same one, and one that nobody
    // reads (a file's) is never unpacked.
    void setPeerRecord(std::shared_ptr<const KLPackedServerRecord> record);
    // The record unpacked (an empty one when none was set).
    KLServerCallback_t peerRecord() const;
    bool isDone() const;
    void setDone(bool done);
    std::mutex& headerLock();

    // Target of an outgoing request.
    void setTarget(const std::string& host, const std::string& user, std::uint64_t port);
    void setPath(const std::string& path);
    void setQuery(const std::string& query);
    void setBoundary(const std::string& boundary);
    const std::string& host() const;
    const std::string& user() const;
    std::uint64_t port() const;
    // The scheme of the message's protocol in URLs: "http", "https",
    // "kerbo", "kerbos", "socket", else "unknown".
    std::string schemeName() const;
    // scheme://[user@]host:port, empty without a host.
    std::string urlText() const;

    // A new answer to this message (kind ANSWER, status 500). It shares the
    // message when the message is owned by shared pointers, and reads its
    // route (backwards) and its task from it instead of copying them: an
    // answer is made for every request.
    std::shared_ptr<KLXResponseHeader> createResponse() const;

private:
    // The job state of the message (KLMessageStateEarly and KLMessageStateReady matter here).
    int jobState() const;
    bool writeAnswer(std::string& out);
    bool writeRequest(std::string& out);
    // How many route items there are, own or the request's.
    std::size_t routeSize() const;
    // The value of the Host line of an outgoing request: host, and port
    // when it is not the scheme's default.
    std::string hostField() const;

    const KLProtocolCode protocolCode_;
    std::string version_{"1.1"};
    std::atomic<std::uint64_t> status_{KLStatusInternalError};
    std::int64_t requestTime_;
    const bool writeEarly_;

    // Guards parsing (held by the receiving server) and the option map of a
    // server header.
    std::mutex headerLock_;
    std::atomic<bool> written_{false};
    // What the message says: kind, role, header fields, path, query, body
    // and form fields.
    KLMessageContent content_;
    // Reads a received message into content_; an answer never uses it.
    KLMessageReader reader_{content_};
    std::shared_ptr<const KLHeaderFields> requestFields_;
    // The request an answer was made to, when it was shared; kept alive by
    // the answer, and never changed by it.
    std::shared_ptr<const KLXHeader> request_;
    // The route in place: a message is made for every request, and its
    // route needs no allocation of its own.
    std::array<std::string, 2> route_;
    std::uint8_t routeLength_ = 0;
    // The route is request_'s, backwards, and route_ is unused.
    bool routeFromRequest_ = false;
    // The task name is request_'s, and taskName_ is unused.
    bool taskFromRequest_ = false;
    std::string host_;
    std::string user_;
    std::uint64_t port_ = 0;
    std::string boundary_;
    std::string filePath_;
    std::uint64_t fileLength_ = 0;
    klplatform::KLOpenDescriptor openFile_;
    std::shared_ptr<const std::string> fileBytes_;
    klplatform::KLOpenDescriptor continuation_;
    std::uint64_t continuationLength_ = 0;
    std::shared_ptr<void> continuationHold_;
    bool cgiOutput_ = false;
    std::string location_;
    KLConnectionField connectionField_ = KLConnectionField::None;
    // The media type: contentTypeText_, or a lasting text.
    std::string contentTypeText_;
    std::string_view contentType_;
    std::string taskName_;
    std::shared_ptr<const KLPackedServerRecord> peerRecord_;
    std::atomic<bool> done_{false};
};
