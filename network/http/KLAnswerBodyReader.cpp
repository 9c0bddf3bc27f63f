// KLAnswerBodyReader: see the header.
#include "network/http/KLAnswerBodyReader.h"

#include "core/KLStringBuf.h"
#include "core/KLTextUtilities.h"
#include "network/http/KLHeaderValue.h"
#include "network/http/KLHttpLimits.h"
#include "network/http/KLProtocolTables.h"

#include <algorithm>
#include <ios>
#include <vector>

// Reported by read when inputEnded is set but the Length framing still awaits bytes or a chunked
// line, chunk or trailer has not fully arrived.
const std::string KLAnswerBodyReader::incomplete = "the connection ended before the answer was complete";

namespace {

const std::string badChunks = "the answer's chunks could not be read";
const std::string tooLarge = "the answer's body is larger than a message may be";

void consume(KLStringBuf& in, std::uint64_t count)
{
    // Advances only the read position of in; callers never pass more than its unread size (move
    // caps the count, takeLine consumes the line it found plus its CR LF).
    in.pubseekoff(static_cast<std::streamoff>(count), std::ios_base::cur, std::ios_base::in);
}

// Moves up to count unread bytes of in to the end of body; the number moved.
std::uint64_t move(KLStringBuf& in, KLStringBuf& body, std::uint64_t count)
{
    // Capped by what in holds now: asked for 10 with 4 unread, it moves 4 and the caller keeps 6
    // outstanding.
    const std::uint64_t taken = std::min(count, in.unreadSize());
    if (taken == 0)
        return 0;
    body.write(std::string_view(in.readPointer(), static_cast<std::size_t>(taken)));
    consume(in, taken);
    return taken;
}

} // namespace

KLAnswerBodyReader::KLAnswerBodyReader(std::string_view statusText, const KLHeaderFields& fields,
                                       std::uint64_t contentLength)
{
    if (statusText.size() != 3 ||
        !std::all_of(statusText.begin(), statusText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        fail("the answer's status is not a three-digit code");
        return;
    }
    // Digits are checked first, so this is plain arithmetic: "204" gives 2*100 + 0*10 + 4 = 204.
    status_ =
        static_cast<std::uint64_t>((statusText[0] - '0') * 100 + (statusText[1] - '0') * 10 + (statusText[2] - '0'));
    // Three digits outside 100..599, such as "099" or "600", fail with the same message.
    if (status_ < 100 || status_ > 599) {
        fail("the answer's status is not a three-digit code");
        return;
    }
    // These statuses carry no body whatever the fields say, so a Content-Length or
    // Transfer-Encoding on them is ignored.
    if (isInterim() || status_ == KLStatusNoContent || status_ == KLStatusNotModified) {
        framing_ = Framing::NoBody;
        return;
    }
    const bool hasLength = fields.contains("content-length");
    // Transfer-Encoding wins over Content-Length; the length is then not used, and endsConnection
    // is set.
    if (fields.contains("transfer-encoding")) {
        std::vector<std::string> names;
        fields.forEachValue("transfer-encoding", [&](const std::string& value) {
            // Tokens of every Transfer-Encoding value are pooled, so "gzip, chunked" or two
            // "chunked" fields give two names and fail.
            for (auto& name : KLHeaderValue::tokens(value))
                names.push_back(std::move(name));
        });
        // Nothing was asked for but chunks: any other coding would reach the
        // handler still encoded.
        if (names.size() != 1 || names.front() != "chunked") {
            fail("the answer names a transfer coding other than chunked");
            return;
        }
        framing_ = Framing::Chunked;
        step_ = Step::ChunkSize;
        endsConnection_ = hasLength;
        return;
    }
    if (hasLength) {
        framing_ = Framing::Length;
        remaining_ = contentLength;
        return;
    }
    // Neither field: the body runs until the peer closes, so the connection cannot carry another
    // answer.
    framing_ = Framing::UntilEnd;
    endsConnection_ = true;
}

KLAnswerBodyReader::Result KLAnswerBodyReader::fail(const std::string& why)
{
    step_ = Step::Failed;
    failure_ = why;
    return Result::Failed;
}

KLAnswerBodyReader::Result KLAnswerBodyReader::read(KLStringBuf& in, KLStringBuf& body, bool inputEnded)
{
    if (step_ == Step::Failed)
        return Result::Failed;
    if (step_ == Step::Done)
        return Result::Complete;
    switch (framing_) {
    case Framing::NoBody:
        step_ = Step::Done;
        return Result::Complete;
    case Framing::Length:
        // Never takes more than remaining_, so bytes of a following answer stay unread: with 5
        // remaining and 8 unread, 5 move and 3 are left in in.
        remaining_ -= move(in, body, remaining_);
        if (remaining_ == 0) {
            step_ = Step::Done;
            return Result::Complete;
        }
        return inputEnded ? fail(incomplete) : Result::More;
    case Framing::UntilEnd:
        produced_ += move(in, body, in.unreadSize());
        // The limit is checked after the move, so one call may push body past it before the reader
        // fails.
        if (produced_ > KLHttpLimits::body)
            return fail(tooLarge);
        if (!inputEnded)
            return Result::More;
        step_ = Step::Done;
        return Result::Complete;
    case Framing::Chunked:
        break;
    }
    return readChunked(in, body, inputEnded);
}

bool KLAnswerBodyReader::takeLine(KLStringBuf& in, std::string& line, std::size_t limit)
{
    const char* end = in.find("\r\n", 0, limit + 2);
    if (end == nullptr) {
        // No CR LF yet: with limit + 2 or more bytes waiting the line is already too long and
        // fails, with fewer it may still complete.
        if (in.unreadSize() >= limit + 2)
            fail(badChunks);
        return false;
    }
    const auto length = static_cast<std::size_t>(end - in.readPointer());
    line.assign(in.readPointer(), length);
    // The line is consumed before its bytes are checked; a bad byte fails the reader, so the lost
    // position does not matter.
    consume(in, length + 2);
    // Lines end at CR LF only, and hold no other control byte than a tab.
    for (unsigned char c : line) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            fail(badChunks);
            return false;
        }
    }
    return true;
}

bool KLAnswerBodyReader::parseChunkSize(const std::string& line)
{
    // chunk-size [ chunk-ext ]: hexadecimal digits, then nothing or, after
    // optional blanks, ";" and extensions, which are not used.
    std::size_t at = 0;
    std::uint64_t size = 0;
    // Example: "1a;x=y" reads 1 then a, size 0x1a = 26, and stops at the semicolon.
    while (at < line.size() && hexDigitValue(line[at]) >= 0) {
        // Past the body limit long before 64 bits run out.
        if (size > KLHttpLimits::body) {
            fail(tooLarge);
            return false;
        }
        size = size * 16 + static_cast<std::uint64_t>(hexDigitValue(line[at]));
        ++at;
    }
    // A line without digits fails nothing here; readChunked turns the false into badChunks.
    if (at == 0)
        return false;
    std::string_view rest = KLHeaderValue::trimBlanks(std::string_view(line).substr(at));
    if (!rest.empty() && rest.front() != ';')
        return false;
    // The running body plus this chunk must stay within the limit; the min keeps the subtraction
    // from wrapping when produced_ is already over it.
    if (size > KLHttpLimits::body - std::min<std::uint64_t>(produced_, KLHttpLimits::body)) {
        fail(tooLarge);
        return false;
    }
    remaining_ = size;
    return true;
}

KLAnswerBodyReader::Result KLAnswerBodyReader::readChunked(KLStringBuf& in, KLStringBuf& body, bool inputEnded)
{
    std::string line;
    // A case that can go on continues the loop; one that needs more input breaks out of the switch
    // to the checks below it.
    for (;;) {
        switch (step_) {
        case Step::ChunkSize:
            if (!takeLine(in, line, KLHttpLimits::headerLine))
                break;
            if (!parseChunkSize(line))
                return step_ == Step::Failed ? Result::Failed : fail(badChunks);
            // The last chunk has size 0; the trailer follows it.
            step_ = remaining_ == 0 ? Step::Trailer : Step::ChunkData;
            continue;
        case Step::ChunkData: {
            const std::uint64_t moved = move(in, body, remaining_);
            remaining_ -= moved;
            produced_ += moved;
            if (remaining_ > 0)
                break;
            step_ = Step::ChunkEnd;
            continue;
        }
        case Step::ChunkEnd:
            // Limit 0: the line ending a chunk's data must be empty, so the two bytes after the
            // data must be CR LF.
            if (!takeLine(in, line, 0))
                break;
            if (!line.empty())
                return fail(badChunks);
            step_ = Step::ChunkSize;
            continue;
        case Step::Trailer:
            // Trailer fields are read and dropped, held to the limits of a
            // header block; an empty line ends the answer.
            if (!takeLine(in, line, KLHttpLimits::headerLine))
                break;
            if (line.empty()) {
                step_ = Step::Done;
                return Result::Complete;
            }
            // Each trailer line counts with its CR LF towards the header block limit.
            trailerBytes_ += line.size() + 2;
            if (++trailerLines_ > KLHttpLimits::headerFields || trailerBytes_ > KLHttpLimits::headerBlock ||
                line.find(':') == std::string::npos)
                return fail(badChunks);
            continue;
        case Step::Failed:
            return Result::Failed;
        // Chunked framing starts at ChunkSize, so Body is only the initial step of the other
        // framings.
        case Step::Body:
        case Step::Done:
            return Result::Complete;
        }
        // The current line or chunk needs more input.
        if (step_ == Step::Failed)
            return Result::Failed;
        return inputEnded ? fail(incomplete) : Result::More;
    }
}
