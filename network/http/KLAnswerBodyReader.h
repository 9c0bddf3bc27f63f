// KLAnswerBodyReader: reads the body of an answer that an outgoing endpoint
// (the client side) receives, as HTTP/1.1 frames it: no body (1xx, 204, 304),
// exactly Content-Length bytes, chunks (decoded; chunk extensions and trailer
// fields are read and dropped), or everything until the connection ends. The
// framing is decided once from the answer's head; the bytes are then taken as
// they arrive, over as many calls as it takes.
//
// Bytes to body only: the reader never owns the input, it consumes from the
// caller's buffer exactly what belongs to the answer and leaves what follows
// unread there. Every limit of a received message holds here as well (body
// size, line and trailer sizes), so a peer cannot make the reader hold more.
//
// Threads: one reader belongs to one answer being read, on the endpoint's
// buffer-processing job; no lock.
#pragma once

#include "network/http/KLHTTPMessageBlock.h"

#include <cstdint>
#include <string>
#include <string_view>

class KLStringBuf;

class KLAnswerBodyReader {
public:
    enum class Framing : std::uint8_t { NoBody, Length, Chunked, UntilEnd };
    enum class Result : std::uint8_t { More, Complete, Failed };

    // The failure of an answer whose input ended before its end.
    static const std::string incomplete;

    // Decides the framing from the status code as received (the start line's
    // second word), the header fields (lower-case names, as the parser keeps
    // them) and the validated Content-Length (used when the fields name one).
    // An answer whose head cannot be framed fails at once (see failure).
    KLAnswerBodyReader(std::string_view statusText, const KLHeaderFields& fields, std::uint64_t contentLength);

    Framing framing() const { return framing_; }
    // The three-digit status (0 when the status text was not one).
    std::uint64_t status() const { return status_; }
    // An interim answer (1xx): the real answer follows it.
    bool isInterim() const { return status_ >= 100 && status_ < 200; }
    // After this answer the connection cannot carry another request: its body
    // ends with the connection, or its head named both a length and a
    // transfer coding (a peer another reader could take differently).
    bool endsConnection() const { return endsConnection_; }

    // Moves the body's bytes from the unread bytes of in to the end of body
    // (chunked: decoded), leaving whatever follows the answer unread in in.
    // inputEnded: nothing will follow what in holds now. Once Complete or
    // Failed, the result stays.
    Result read(KLStringBuf& in, KLStringBuf& body, bool inputEnded);
    // Why the answer cannot be read (after Failed).
    const std::string& failure() const { return failure_; }

private:
    enum class Step : std::uint8_t { Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done, Failed };

    Result fail(const std::string& why);
    // One CR LF ended line of the chunked framing, without its CR LF; false
    // when it has not arrived completely (or the line broke a rule: then the
    // reader has failed).
    bool takeLine(KLStringBuf& in, std::string& line, std::size_t limit);
    Result readChunked(KLStringBuf& in, KLStringBuf& body, bool inputEnded);
    bool parseChunkSize(const std::string& line);

    Framing framing_ = Framing::NoBody;
    Step step_ = Step::Body;
    std::uint64_t status_ = 0;
    bool endsConnection_ = false;
    // Length framing: bytes still to come; chunked: bytes left of the chunk.
    std::uint64_t remaining_ = 0;
    // Body bytes produced so far, held to the body limit.
    std::uint64_t produced_ = 0;
    std::uint64_t trailerBytes_ = 0;
    std::size_t trailerLines_ = 0;
    std::string failure_;
};
