// KLMessageReader: bytes to message. The receiving server appends each chunk
// of input to the content's body and calls readHeaderBlock, which consumes
// the header block byte by byte; what stays unread is the body. parseBody
// reads the body's form fields in place, so a CGI child still gets the whole
// body.
//
// Everything here reads untrusted bytes. Each limit of KLHttpLimits is checked
// as soon as it can be passed, and every framing that another HTTP reader
// could take differently (bare CR or LF, blanks in names, odd lengths, a
// request's Transfer-Encoding) is refused, so that a message is read one way
// only.
//
// Runs on the thread that reads the message, under its header lock.
#include "network/http/KLMessageReader.h"

#include "core/KLConsole.h"
#include "core/KLTextUtilities.h"
#include "network/http/KLHeaderValue.h"
#include "network/http/KLHttpLimits.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

bool beginsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool isProtocolVersion(std::string_view word)
{
    return beginsWith(word, "HTTP/") || beginsWith(word, "KERBO/");
}

// Whether the word test holds for any word of eight of the text's bytes,
// where the words cover every byte: the last word overlaps the one before it,
// and a text under eight bytes is filled up with copies of its first byte,
// which brings in no byte value the text lacks. A short field value or
// target takes one or two tests instead of a test per byte.
template <typename WordTest>
bool anyWordOf(std::string_view text, WordTest test)
{
    constexpr std::size_t size = sizeof(std::uint64_t);
    std::uint64_t word = 0;
    if (text.size() < size) {
        if (text.empty())
            return false;
        char bytes[size];
        std::memset(bytes, text.front(), size);
        std::memcpy(bytes, text.data(), text.size());
        std::memcpy(&word, bytes, size);
        return test(word);
    }
    for (std::size_t at = 0; at + size < text.size(); at += size) {
        std::memcpy(&word, text.data() + at, size);
        if (test(word))
            return true;
    }
    std::memcpy(&word, text.data() + text.size() - size, size);
    return test(word);
}

// A request target that a router can take as a local path: origin form,
// visible ASCII only (no blanks, control bytes, DEL or raw bytes above it,
// which a client must percent-encode).
bool isOriginTarget(std::string_view target)
{
    constexpr std::uint64_t highBits = 0x8080808080808080u;
    const auto invisible = [](std::uint64_t word) {
        return anyByteBelow(word, 0x21) || anyByteEquals(word, 0x7F) || (word & highBits) != 0;
    };
    return !target.empty() && target.front() == '/' && !anyWordOf(target, invisible);
}

// Letters, digits, unreserved characters, sub-delimiters and percent
// escapes of a URI's host name, one flag per byte value; not the comma, which
// would make the field read as a list.
constexpr std::array<bool, 256> hostNameCharacters = klAlphanumericsAnd("-._~!$&'()*+;=%");

// A Host field value: one host (a name or IPv4 address of URI characters, or
// a bracketed IPv6 literal), optionally followed by ":" and a port of
// digits. Empty is allowed (a request for no particular host).
bool isHostValue(std::string_view value)
{
    std::string_view host = value;
    std::string_view port;
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        for (char c : value.substr(1, close - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        host = {};
        port = value.substr(close + 1);
        if (!port.empty() && port.front() != ':')
            return false;
    } else if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
        host = value.substr(0, colon);
        port = value.substr(colon);
        if (host.empty())
            return false;
    }
    for (unsigned char c : host)
        if (!hostNameCharacters[c])
            return false;
    if (!port.empty())
        port.remove_prefix(1);
    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "HTTP/" followed by one digit, a dot and one digit.
bool isWellFormedHttpVersion(std::string_view word)
{
    return word.size() == 8 && beginsWith(word, "HTTP/") && std::isdigit(static_cast<unsigned char>(word[5])) &&
           word[6] == '.' && std::isdigit(static_cast<unsigned char>(word[7]));
}

// Field values may hold tabs but no other control byte: a NUL would cut the
// value short where it becomes a C text (a CGI variable).
bool isFieldValue(std::string_view value)
{
    // Eight bytes at a time; only a value with a byte below 0x20 or equal to
    // 0x7F is read byte by byte, which lets the tab pass.
    const auto control = [](std::uint64_t word) { return anyByteBelow(word, 0x20) || anyByteEquals(word, 0x7F); };
    if (!anyWordOf(value, control))
        return true;
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    return true;
}

// The words of a start line, read where they lie in the line. Only a line
// with tabs in its first two words (which are dropped) or with lower-case
// letters in a word kept in upper case has words of its own, in storage.
struct StartLineWords {
    std::string_view words[3];
    std::string storage[3];

    // The word at the index in ASCII upper case: the word itself when it has
    // no lower-case letter, else an upper-cased copy in storage.
    void upperCase(std::size_t index)
    {
        std::string_view& word = words[index];
        const auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
        if (std::none_of(word.begin(), word.end(), isLower))
            return;
        // A word joined from pieces is in storage already.
        std::string& copy = storage[index];
        if (word.data() != copy.data())
            copy.assign(word);
        for (char& c : copy)
            if (isLower(c))
                c = static_cast<char>(c - 'a' + 'A');
        word = copy;
    }
};

// Splits a start line that does not begin with a blank or a tab into its
// three words, and says whether the first ended at a blank. A blank ends the
// current word while fewer than two are complete; blanks before a word are
// skipped; tabs are dropped in the first two words. The third word is the
// raw rest of the line.
bool splitStartLine(std::string_view line, StartLineWords& split)
{
    std::string_view(&words)[3] = split.words;
    if (std::memchr(line.data(), '\t', line.size()) == nullptr) {
        // Without a tab every word is one run between blanks, found by one
        // search each.
        const std::size_t firstEnd = line.find(' ');
        words[0] = line.substr(0, firstEnd);
        if (firstEnd == std::string_view::npos)
            return false;
        const std::size_t secondStart = line.find_first_not_of(' ', firstEnd + 1);
        if (secondStart == std::string_view::npos)
            return true;
        const std::size_t secondEnd = line.find(' ', secondStart);
        words[1] = line.substr(secondStart, secondEnd - secondStart);
        if (secondEnd != std::string_view::npos)
            words[2] = line.substr(secondEnd + 1);
        return true;
    }
    std::string(&joined)[3] = split.storage;
    std::size_t current = 0;
    bool firstEndedByBlank = false;
    std::size_t at = 0;
    while (current < 2 && at < line.size()) {
        const char c = line[at];
        if (c == ' ') {
            ++at;
            if (joined[current].empty())
                continue;
            firstEndedByBlank = firstEndedByBlank || current == 0;
            ++current;
            continue;
        }
        if (c == '\t') {
            ++at;
            continue;
        }
        std::size_t wordEnd = at;
        while (wordEnd < line.size() && line[wordEnd] != ' ' && line[wordEnd] != '\t')
            ++wordEnd;
        joined[current].append(line.substr(at, wordEnd - at));
        at = wordEnd;
    }
    joined[current].append(line.substr(at));
    for (std::size_t i = 0; i < 3; ++i)
        words[i] = joined[i];
    return firstEndedByBlank;
}

// The message kind a method names, matched as written ("get" is no method of
// this server); null when it names none.
const KLMessageKind* findMethod(std::string_view word)
{
    for (const auto& [method, kind] : messageKindTable())
        if (method == word)
            return &kind;
    return nullptr;
}

// The first CR or LF in [begin, end), or end.
const char* findLineBreak(const char* begin, const char* end)
{
    // Two library scans (the CR, then an LF before it) outrun one loop that
    // tests each byte twice.
    const void* cr = std::memchr(begin, CR, static_cast<std::size_t>(end - begin));
    const char* stop = cr != nullptr ? static_cast<const char*>(cr) : end;
    const void* lf = std::memchr(begin, LF, static_cast<std::size_t>(stop - begin));
    return lf != nullptr ? static_cast<const char*>(lf) : stop;
}

} // namespace

KLParseResult KLMessageReader::reject(std::uint64_t status)
{
    step_ = Step::Rejected;
    rejectionStatus_ = status;
    line_.clear();
    return KLParseResult::Reject;
}

std::unique_ptr<KLStringBuf> KLMessageReader::takeLeftoverInput()
{
    return std::move(leftover_);
}

std::uint64_t KLMessageReader::unparsedInput() const
{
    if (leftover_)
        return leftover_->unreadSize();
    return step_ <= Step::Fields && content_.body ? content_.body->unreadSize() : 0;
}

bool KLMessageReader::headerBlockUnderway() const
{
    // The last byte of a chunk waits unread for its successor, so unread
    // input counts as begun too.
    return step_ <= Step::Fields && (headerBytes_ > 0 || (content_.body && content_.body->unreadSize() > 0));
}

bool KLMessageReader::bodyUnderway() const
{
    return step_ > Step::Fields && step_ < Step::Complete;
}

bool KLMessageReader::takeContinueRequest()
{
    if (step_ != Step::ContinueDue)
        return false;
    step_ = Step::Body;
    return true;
}

KLParseResult KLMessageReader::readHeaderBlock(const Check& check)
{
    if (rejected())
        return KLParseResult::Reject;
    if (step_ > Step::Fields)
        return frameBody();
    KLStringBuf& in = content_.bodyBuffer();
    const std::uint64_t available = in.unreadSize();
    if (available == 0)
        return KLParseResult::More;
    // The lines are walked with a cursor, and the input consumed once, up
    // to where the walk stops (the lines read stay where they lie).
    const char* const start = in.readPointer();
    const char* const end = start + available;
    const auto stopAt = [&in, start](const char* at, KLParseResult result) {
        in.skip(static_cast<std::uint64_t>(at - start));
        return result;
    };
    // One line per pass: its bytes up to the first CR or LF are taken as one
    // run, and its limits are checked on the run's length, with the outcome
    // (and input consumed) of taking them one byte at a time.
    for (const char* begin = start;;) {
        if (begin == end)
            return stopAt(begin, KLParseResult::More);
        const char* const lineEnd = findLineBreak(begin, end);
        // The last byte waits for the next chunk, so that a CR at the end of
        // a chunk can still meet its LF; a bare LF is refused even there.
        const bool lineComplete = lineEnd + 1 < end && *lineEnd == CR;
        const std::size_t run = static_cast<std::size_t>((lineEnd == end ? end - 1 : lineEnd) - begin);
        const std::size_t lineLimit = step_ == Step::StartLine ? KLHttpLimits::requestLine : KLHttpLimits::headerLine;
        const std::size_t room = std::min(KLHttpLimits::headerBlock - headerBytes_, lineLimit - line_.size());
        if (run > room) {
            headerBytes_ += room + 1;
            return stopAt(begin + room + 1, reject(KLStatusHeaderFieldsTooLarge));
        }
        headerBytes_ += run;
        const std::string_view text(begin, run);
        if (!lineComplete) {
            line_.append(text);
            if (lineEnd != end && *lineEnd == LF)
                return stopAt(begin + run, reject(KLStatusBadRequest));
            return stopAt(begin + run, KLParseResult::More);
        }
        // The CR, then its LF.
        if (++headerBytes_ > KLHttpLimits::headerBlock)
            return stopAt(lineEnd + 1, reject(KLStatusHeaderFieldsTooLarge));
        if (lineEnd[1] != LF)
            return stopAt(lineEnd + 1, reject(KLStatusBadRequest));
        begin = lineEnd + 2;
        if (++headerBytes_ > KLHttpLimits::headerBlock)
            return stopAt(begin, reject(KLStatusHeaderFieldsTooLarge));
        if (!line_.empty() || !text.empty()) {
            // A line begun in an earlier chunk is joined with its end; one
            // that came whole is read where it lies.
            bool parsed = false;
            if (!line_.empty()) {
                std::string joined = std::exchange(line_, std::string());
                joined.append(text);
                parsed = parseLine(joined);
            } else {
                parsed = parseLine(text);
            }
            if (!parsed)
                return stopAt(begin, KLParseResult::Reject);
            continue;
        }
        // Empty lines before the start line are noise between requests.
        if (step_ == Step::StartLine)
            continue;
        // The header block is read: what follows is the body's.
        in.skip(static_cast<std::uint64_t>(begin - start));
        step_ = Step::Body;
        if (!finishHeaderBlock())
            return KLParseResult::Reject;
        if (check && !check())
            return reject(0);
        // The check may have refused where the body would go.
        if (rejected())
            return KLParseResult::Reject;
        return frameBody();
    }
}

bool KLMessageReader::parseLine(std::string_view line)
{
    return step_ == Step::StartLine ? parseStartLine(line) : parseHeaderLine(line);
}

bool KLMessageReader::parseStartLine(std::string_view line)
{
    std::atomic<KLMessageRole>& role = content_.role;
    role = KLMessageRoleUndetermined;
    // Nothing may stand before the method: a reader that skips it and one
    // that does not would see different messages.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        reject(KLStatusBadRequest);
        return false;
    }
    StartLineWords split;
    const bool firstEndedByBlank = splitStartLine(line, split);
    // A method is matched as written; a protocol version in any case.
    const KLMessageKind* method = firstEndedByBlank ? findMethod(split.words[0]) : nullptr;
    split.upperCase(0);
    split.upperCase(2);
    const std::string_view(&words)[3] = split.words;

    if (firstEndedByBlank) {
        if (method != nullptr) {
            role = KLMessageRoleRequest;
            content_.kind = *method;
        } else if (isProtocolVersion(words[0])) {
            role = KLMessageRoleResponse;
        }
    }
    step_ = Step::Fields;

    if (role == KLMessageRoleUndetermined) {
        // The shape of a request with a method this server does not serve.
        bool request =
            firstEndedByBlank && KLHeaderValue::isToken(words[0]) && !words[1].empty() && isProtocolVersion(words[2]);
        reject(request ? KLStatusNotImplemented : KLStatusBadRequest);
        return false;
    }
    if (role == KLMessageRoleResponse && !acceptsResponses_) {
        reject(KLStatusBadRequest);
        return false;
    }
    // A request line names its protocol version: one without is malformed.
    // HTTP/1.0 and HTTP/1.1 only: another well-formed version is one this
    // server does not speak; anything else after the target (a third word,
    // "HTTP/1.1x") is malformed. The two spoken versions are asked first.
    const bool spokenVersion = words[2] == "HTTP/1.1" || words[2] == "HTTP/1.0";
    if (role == KLMessageRoleRequest &&
        (!isOriginTarget(words[1]) || (!spokenVersion && !isProtocolVersion(words[2])))) {
        reject(KLStatusBadRequest);
        return false;
    }
    if (role == KLMessageRoleRequest && !spokenVersion && beginsWith(words[2], "HTTP/")) {
        reject(isWellFormedHttpVersion(words[2]) ? KLStatusVersionNotSupported : KLStatusBadRequest);
        return false;
    }

    // The words are copied into the fields; the target is read from its
    // place there.
    KLHeaderFields& fields = content_.writableFields();
    fields.setStartLine(words);
    return fields.startWordCount() < 2 || parseTarget(fields.startWord(1));
}

KLMessageReader::KnownField KLMessageReader::knownFieldOf(std::string_view name)
{
    // The names differ in length, so the length picks the one a name may be,
    // and one comparison without a lower-cased copy settles it.
    static constexpr std::pair<std::string_view, KnownField> known[] = {
        {"host", KnownField::Host},
        {"expect", KnownField::Expect},
        {"connection", KnownField::Connection},
        {"content-type", KnownField::ContentType},
        {"content-length", KnownField::ContentLength},
        {"transfer-encoding", KnownField::TransferEncoding},
    };
    for (const auto& [knownName, field] : known)
        if (knownName.size() == name.size())
            return KLHeaderValue::equalsIgnoringCase(name, knownName) ? field : KnownField::Other;
    return KnownField::Other;
}

bool KLMessageReader::parseHeaderLine(std::string_view line)
{
    if (++headerLines_ > KLHttpLimits::headerFields) {
        reject(KLStatusHeaderFieldsTooLarge);
        return false;
    }
    // A field line is a name of token characters, a colon and a value: a
    // line without a colon, with an empty name or with any other byte before
    // the colon is refused, not skipped. One walk finds the colon and checks
    // the name.
    std::size_t colon = 0;
    while (colon < line.size() && KLHeaderValue::isTokenChar(static_cast<unsigned char>(line[colon])))
        ++colon;
    if (colon == 0 || colon == line.size() || line[colon] != ':') {
        reject(KLStatusBadRequest);
        return false;
    }
    const std::string_view name = line.substr(0, colon);
    std::string_view valueText = line.substr(colon + 1);
    valueText = KLHeaderValue::trimLeadingBlanks(valueText);
    // A length written "Content-Length:: 5" is read differently elsewhere.
    const bool valueBeginsWithColon = !valueText.empty() && valueText.front() == ':';
    while (!valueText.empty() && (KLHeaderValue::isBlank(valueText.front()) || valueText.front() == ':'))
        valueText.remove_prefix(1);
    std::string_view value = KLHeaderValue::trimBlanks(valueText);
    if (!isFieldValue(value)) {
        reject(KLStatusBadRequest);
        return false;
    }
    const KnownField known = knownFieldOf(name);
    switch (known) {
    case KnownField::TransferEncoding:
        // A request with chunks is refused; an answer's transfer coding is
        // read by the client side that frames its body (KLAnswerBodyReader).
        if (content_.role != KLMessageRoleResponse || value.empty()) {
            reject(content_.role == KLMessageRoleResponse ? KLStatusBadRequest : KLStatusNotImplemented);
            return false;
        }
        break;
    case KnownField::Host:
        ++hostLines_;
        if (content_.role == KLMessageRoleRequest && !isHostValue(value)) {
            reject(KLStatusBadRequest);
            return false;
        }
        break;
    case KnownField::ContentLength: {
        if (valueBeginsWithColon) {
            reject(KLStatusBadRequest);
            return false;
        }
        // Digits only: no sign, no blank, no list; every copy the same.
        std::uint64_t length = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        bool digitsOnly = !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digitsOnly || error != std::errc() || end != value.data() + value.size() ||
            (sawField(KnownField::ContentLength) && length != contentLength_)) {
            reject(KLStatusBadRequest);
            return false;
        }
        if (length > KLHttpLimits::body) {
            reject(KLStatusPayloadTooLarge);
            return false;
        }
        contentLength_ = length;
        break;
    }
    case KnownField::Connection:
    case KnownField::Expect:
    case KnownField::ContentType:
    case KnownField::Other:
        break;
    }
    // Remembered only for a field that is kept: the checks of the whole
    // block read the kept values.
    if (value.empty())
        return true;
    sawFields_ |= fieldBit(known);
    content_.writableFields().add(name, value);
    return true;
}

bool KLMessageReader::finishHeaderBlock()
{
    bool close = false;
    bool keepAlive = false;
    const KLHeaderFields& fields = content_.writableFields();
    if (sawField(KnownField::Connection)) {
        fields.forEachValue("connection", [&](const std::string& value) {
            KLHeaderValue::forEachToken(value, [&](std::string_view token) {
                close = close || KLHeaderValue::equalsIgnoringCase(token, "close");
                keepAlive = keepAlive || KLHeaderValue::equalsIgnoringCase(token, "keep-alive");
            });
        });
    }
    // HTTP/1.0 (and an answer of KERBO/1.0) closes unless asked not to.
    const std::string_view version = fields.startWord(content_.role == KLMessageRoleResponse ? 0 : 2);
    const bool http11 = version == "HTTP/1.1";
    const bool oldVersion = !http11 && (version.empty() || version == "HTTP/1.0" || version == "KERBO/1.0");
    if (!keepAlive && oldVersion)
        close = true;
    // An HTTP/1.0 client keeps the connection only when the answer says so.
    if (close)
        answerConnection_ = KLConnectionField::Close;
    else if (keepAlive && oldVersion)
        answerConnection_ = KLConnectionField::KeepAlive;
    // An HTTP/1.1 request names its host exactly once.
    if (content_.role == KLMessageRoleRequest && http11 && hostLines_ != 1) {
        reject(KLStatusBadRequest);
        return false;
    }
    if (content_.role == KLMessageRoleRequest && http11 && contentLength_ > 0 && sawField(KnownField::Expect)) {
        fields.forEachValue("expect", [&](const std::string& value) {
            if (KLHeaderValue::equalsIgnoringCase(value, "100-continue"))
                step_ = Step::ContinueDue;
        });
    }

    const std::string* contentTypeValue = sawField(KnownField::ContentType) ? fields.find("content-type") : nullptr;
    if (contentTypeValue == nullptr)
        return true;
    const std::string& contentType = *contentTypeValue;
    if (KLHeaderValue::mediaType(contentType) == "multipart/form-data") {
        auto boundary = KLHeaderValue::parameter(contentType, "boundary");
        if (!boundary || boundary->empty()) {
            reject(KLStatusBadRequest);
            return false;
        }
    }
    return true;
}

KLBodyKeeper& KLMessageReader::keeper()
{
    if (!keeper_)
        keeper_ = std::make_unique<KLBodyKeeper>();
    return *keeper_;
}

void KLMessageReader::dropBody()
{
    keeper().drop(KLHeaderValue::mediaType(content_.field("content-type")) == "application/x-www-form-urlencoded");
}

void KLMessageReader::spoolBody(klplatform::KLOpenDescriptor file, KLBodyReservation descriptor,
                                KLBodyReservation bytes)
{
    if (!file.isOpen()) {
        reject(KLStatusServiceUnavailable);
        return;
    }
    keeper().spool(std::move(file), std::move(descriptor), std::move(bytes));
}

void KLMessageReader::holdBodyReservation(KLBodyReservation reservation)
{
    keeper().holdReservation(std::move(reservation));
}

KLParseResult KLMessageReader::frameBodyAway()
{
    KLStringBuf& in = content_.bodyBuffer();
    switch (keeper_->take(in, contentLength_)) {
    case KLBodyKeeper::Taken::NotSpooled:
        return reject(KLStatusServiceUnavailable);
    case KLBodyKeeper::Taken::Part:
        return KLParseResult::More;
    case KLBodyKeeper::Taken::Whole:
        break;
    }
    // What follows the body belongs to the next message.
    if (in.unreadSize() > 0) {
        if (!leftover_)
            leftover_ = std::make_unique<KLStringBuf>();
        leftover_->write(std::string_view(in.readPointer(), in.unreadSize()));
    }
    content_.body = std::make_unique<KLStringBuf>();
    return completeFraming();
}

KLParseResult KLMessageReader::completeFraming()
{
    step_ = std::max(step_, Step::Complete);
    return KLParseResult::Complete;
}

KLParseResult KLMessageReader::frameBody()
{
    // An answer's body is framed by the client side that reads it (by its
    // length, its chunks or the end of the connection): the body holds the
    // input that followed the head, as it came.
    if (content_.role == KLMessageRoleResponse)
        return completeFraming();
    if (keeper_ && keeper_->keeping() != KLBodyKeeper::Keeping::Memory)
        return frameBodyAway();
    KLStringBuf& in = content_.bodyBuffer();
    std::uint64_t unread = in.unreadSize();
    if (unread < contentLength_)
        return KLParseResult::More;
    if (unread > contentLength_) {
        // The bytes after this message belong to the next one. The body is
        // copied out and the input buffer itself becomes the leftover, so a
        // long run of pipelined requests is not copied once per request. Its
        // read bytes are dropped (by one copy of the rest) only when they
        // outweigh the rest: each byte is copied at most a bounded number of
        // times overall.
        const char* start = in.readPointer();
        auto exact = std::make_unique<KLStringBuf>();
        exact->write(std::string_view(start, contentLength_));
        const std::uint64_t rest = unread - contentLength_;
        const std::uint64_t consumed = static_cast<std::uint64_t>(start - in.at(0)) + contentLength_;
        if (leftover_ || consumed > rest) {
            // Input that came after a leftover was already set aside (the
            // message was fed again) goes behind it.
            if (!leftover_)
                leftover_ = std::make_unique<KLStringBuf>();
            leftover_->write(std::string_view(start + contentLength_, rest));
        } else {
            in.skip(contentLength_);
            leftover_ = std::move(content_.body);
        }
        content_.body = std::move(exact);
    }
    return completeFraming();
}

bool KLMessageReader::parseTarget(std::string_view target)
{
    const std::size_t question = target.find('?');
    content_.path.assign(target.substr(0, question));
    if (question != std::string_view::npos && content_.kind == KLMessageKindGet)
        content_.query.assign(target.substr(question + 1));
    // Only a piece with "=" is a form field: a query without one (a cache
    // breaker, a bare word) makes no forms.
    if (content_.query.find('=') == std::string::npos || content_.writableForms().readQuery(content_.query))
        return true;
    reject(KLStatusBadRequest);
    return false;
}

KLParseResult KLMessageReader::checkBodyLength() const
{
    std::uint64_t unread = content_.body ? content_.body->unreadSize() : 0;
    if (unread < contentLength_)
        return KLParseResult::More;
    return unread > contentLength_ ? KLParseResult::Reject : KLParseResult::Complete;
}

KLParseResult KLMessageReader::parseBody()
{
    const KLParseResult framing = checkBodyLength();
    if (framing != KLParseResult::Complete)
        return framing;
    if (rejected())
        return KLParseResult::Reject;
    if (step_ == Step::FormsRead)
        return KLParseResult::Complete;
    step_ = Step::FormsRead;
    const std::string* contentType = content_.fieldList().find("content-type");
    if (contentType == nullptr)
        return KLParseResult::Complete;
    const std::string& value = *contentType;
    std::string media = KLHeaderValue::mediaType(value);
    // An empty body has no fields, and the message no forms.
    const KLStringBuf& in = content_.bodyBuffer();
    const bool empty = in.unreadSize() == 0;
    bool ok = true;
    if (media == "multipart/form-data") {
        auto boundary = KLHeaderValue::parameter(value, "boundary");
        ok = boundary && !boundary->empty() && (empty || content_.writableForms().readMultipart(in, *boundary));
    } else if (media == "application/x-www-form-urlencoded") {
        ok = empty || content_.writableForms().readUrlEncoded(std::string_view(in.readPointer(), in.unreadSize()));
    } else {
        klconsole::err("content type not defined (" + value + ")");
    }
    if (ok)
        return KLParseResult::Complete;
    reject(KLStatusBadRequest);
    step_ = Step::FormsRefused;
    return KLParseResult::Reject;
}

bool KLMessageReader::tooManyFormFields() const
{
    // Once parseBody has read them, the answer is whether it refused them.
    if (step_ == Step::FormsRead || step_ == Step::FormsRefused)
        return step_ == Step::FormsRefused;
    if (step_ != Step::Complete)
        return false;
    if (keeper_ && keeper_->keeping() == KLBodyKeeper::Keeping::Drop)
        return content_.formBlocks().size() + keeper_->droppedFields() > KLHttpLimits::formBlocks;
    // Only an url-encoded body is counted: without a type, nothing is.
    const KLStringBuf* body = content_.body.get();
    if (!sawField(KnownField::ContentType) || body == nullptr || body->readPointer() == nullptr)
        return false;
    if (KLHeaderValue::mediaType(content_.field("content-type")) != "application/x-www-form-urlencoded")
        return false;
    const std::string_view in(body->readPointer(), std::min<std::uint64_t>(body->unreadSize(), contentLength_));
    return KLMessageForms::wouldPassLimit(content_.formBlocks().size(), in);
}
