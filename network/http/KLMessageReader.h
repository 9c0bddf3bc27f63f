// KLMessageReader: bytes to message. It reads one message from the input
// held in its content's body: the receiving server appends each chunk of
// input there and calls readHeaderBlock, which consumes the header block,
// frames the body by its length and sets aside what follows it (the next
// pipelined message's input). It keeps only its own progress (one step, the
// line being read, the header block's counts, what the fields said) and
// writes what the message says into the content it was made over; it is not
// a job and has no name, so a message is read without the bus.
//
// Threads: the thread that reads the message, under the owning message's
// header lock.
#pragma once

#include "core/KLFunctionRef.h"
#include "core/KLStringBuf.h"
#include "network/http/KLBodyBudget.h"
#include "network/http/KLBodyKeeper.h"
#include "network/http/KLMessageContent.h"
#include "platform/KLPlatformFiles.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// What an answer's Connection field says of its connection: nothing (an
// HTTP/1.1 connection stays open), that it stays open (said to an HTTP/1.0
// client that asked for it), or that the server closes it after the answer.
enum class KLConnectionField { None, KeepAlive, Close };

// Results of readHeaderBlock, checkBodyLength and parseBody: more input is
// needed, the message is refused (see rejectionStatus), or it is complete.
enum class KLParseResult : std::uint8_t { More, Reject, Complete };

class KLMessageReader {
public:
    // The test a server applies once a header block has been read, before
    // the body is framed; false rejects the message without an answer. It may
    // choose where the body goes (dropBody, spoolBody). Called in place
    // during readHeaderBlock; empty accepts every header block.
    using Check = KLFunctionRef<bool()>;

    explicit KLMessageReader(KLMessageContent& content) : content_(content) {}
    KLMessageReader(const KLMessageReader&) = delete;
    KLMessageReader& operator=(const KLMessageReader&) = delete;

    // Consumes the header block from the raw input in the body. Once a
    // request is complete, the body holds exactly its body; input beyond it
    // is moved aside (see takeLeftoverInput). A response is complete with its
    // head: its body holds the input that followed, for the client side to
    // frame (KLAnswerBodyReader).
    KLParseResult readHeaderBlock(const Check& check);
    // More: fewer unread body bytes than the content length; Reject: more;
    // Complete: as many.
    KLParseResult checkBodyLength() const;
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
    // connection (400, 413, 431, 501 or 503); 0 when the connection is
    // closed without an answer or nothing was rejected.
    std::uint64_t rejectionStatus() const { return rejectionStatus_; }
    // Input that arrived after the end of this message (pipelined requests),
    // handed out once: a buffer whose unread bytes are that input, to be
    // handed on as the next message's body without copying it (null when
    // nothing followed).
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
    // Where the body goes as it arrives (see KLBodyKeeper); kept in memory
    // unless the check says otherwise. A spool file that is not open rejects
    // the message with 503.
    void dropBody();
    void spoolBody(klplatform::KLOpenDescriptor file, KLBodyReservation descriptor, KLBodyReservation bytes);
    void holdBodyReservation(KLBodyReservation reservation);
    // The file of a spooled body (read from its start), or -1.
    int spooledBodyFile() const { return keeper_ ? keeper_->spooledFile() : -1; }
    // Whether the connection is to be closed after this message's answer.
    bool closeRequested() const { return answerConnection_ == KLConnectionField::Close; }
    // The Connection field of this request's answer: Close when the
    // connection is closed after it, KeepAlive when an HTTP/1.0 request asked
    // to keep it open.
    KLConnectionField answerConnectionField() const { return answerConnection_; }
    // True once, when the header block of an HTTP/1.1 request that asked
    // "Expect: 100-continue" has been accepted and its body is still to
    // come: the server then sends the interim "100 Continue".
    bool takeContinueRequest();
    // The validated Content-Length (0 without one).
    std::uint64_t contentLength() const { return contentLength_; }
    // A reader of answers (client side) accepts response start lines; a
    // listening server's rejects them.
    void setAcceptsResponses(bool accepts) { acceptsResponses_ = accepts; }

private:
    // How far the reader has come. The steps are in reading order, so a
    // question about progress is a comparison: the head is done once
    // step_ > Step::Fields.
    enum class Step : std::uint8_t {
        // Before the start line (empty lines between messages are skipped)
        // and within it.
        StartLine,
        // The header field lines, up to the empty line that ends the block.
        Fields,
        // The head is accepted and the body is still to come; the client
        // waits for "100 Continue" before it sends it (takeContinueRequest).
        ContinueDue,
        // The head is accepted and the body is still to come.
        Body,
        // The message is framed whole: a request with its body, an answer
        // with its head.
        Complete,
        // Complete, and the body's form fields are read (parseBody).
        FormsRead,
        // Complete, but the body's form fields were refused (parseBody).
        FormsRefused,
        // Refused while it was read: it takes no further input.
        Rejected,
    };
    // The fields whose lines the reader checks or whose values the checks of
    // the whole header block read.
    enum class KnownField : std::uint8_t {
        Other,
        Host,
        Expect,
        Connection,
        ContentType,
        ContentLength,
        TransferEncoding,
    };
    // Which of them a field name (in any case) is.
    static KnownField knownFieldOf(std::string_view name);
    static std::uint8_t fieldBit(KnownField field)
    {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(field));
    }
    // Whether a field of that name was kept (a line with a value).
    bool sawField(KnownField field) const { return (sawFields_ & fieldBit(field)) != 0; }
    // Whether the message was refused, while it was read or by its forms.
    bool rejected() const { return step_ >= Step::FormsRefused; }
    // Makes the message refused with the status to answer it with, and
    // gives Reject.
    KLParseResult reject(std::uint64_t status);
    // Parses a whole line (start line or header line, without its CR LF);
    // false when the message was rejected.
    bool parseLine(std::string_view line);
    bool parseStartLine(std::string_view line);
    bool parseHeaderLine(std::string_view line);
    // Path, query and the query's form fields of a request target; false
    // when the message was rejected.
    bool parseTarget(std::string_view target);
    // Checks on the whole header block once its empty line has been read.
    bool finishHeaderBlock();
    // Whether the body holds the whole request; moves what follows it aside.
    // An answer is complete with its head (its reader frames the body).
    KLParseResult frameBody();
    // Frames a dropped or spooled body: what belongs to it leaves the input.
    KLParseResult frameBodyAway();
    // Marks the message framed whole (without undoing a later step).
    KLParseResult completeFraming();
    KLBodyKeeper& keeper();

    KLMessageContent& content_;
    // Made when the header check chooses where the body goes.
    std::unique_ptr<KLBodyKeeper> keeper_;
    // The step, and besides it only data: the line being read, the header
    // block's size so far and what its fields said.
    Step step_ = Step::StartLine;
    // A reader of answers (client side) takes response start lines.
    bool acceptsResponses_ = false;
    // What the Connection field of the answer says (closeRequested).
    KLConnectionField answerConnection_ = KLConnectionField::None;
    // The known fields kept so far, one bit each (fieldBit): the checks of
    // the whole block look for a field only when one came.
    std::uint8_t sawFields_ = 0;
    // The start of a line whose end has not come yet (a line that comes
    // whole is read in place, without a copy).
    std::string line_;
    std::uint64_t rejectionStatus_ = 0;
    std::size_t headerBytes_ = 0;
    std::size_t headerLines_ = 0;
    // Host field lines of the header block, empty ones included.
    std::size_t hostLines_ = 0;
    std::uint64_t contentLength_ = 0;
    // The input that followed this message; its unread bytes are the
    // leftover.
    std::unique_ptr<KLStringBuf> leftover_;
};
