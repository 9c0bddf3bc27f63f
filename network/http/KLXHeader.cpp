// KLXHeader: construction and the small operations on a message. Reading is
// its reader's (KLMessageReader), writing is in KLXHeader_Writing.cpp.
#include "network/http/KLXHeader.h"

#include "core/KLTextUtilities.h"
#include "network/http/KLXResponseHeader.h"
#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <cstdio>

// The request time is stamped here, at construction. The reader_ member is declared after
// content_, so it binds to an object that is already constructed.
KLXHeader::KLXHeader(KLMessageKind kind, bool writeEarly, KLProtocolCode protocolCode)
    : protocolCode_(protocolCode), requestTime_(klplatform::systemTicks()), writeEarly_(writeEarly), content_(kind)
{}

KLXHeader::~KLXHeader()
{
    // A message is a member of its connection's joined task, so the bus may
    // be delivering to it right now.
    detachFromBus();
    // No lock: whoever parses or writes a message holds a reference to it,
    // so the last one is dropped only after they are done.
}

bool KLXHeader::queryHook() const
{
    return false;
}

KLProtocolCode KLXHeader::protocolCode() const
{
    return protocolCode_;
}

KLMessageKind KLXHeader::kind() const
{
    return content_.kind;
}

KLMessageRole KLXHeader::role() const
{
    return content_.role;
}

void KLXHeader::setRole(KLMessageRole role)
{
    content_.role = role;
}

std::uint64_t KLXHeader::status() const
{
    return status_;
}

// An unlisted code is dropped and the previous status stays. For example, setStatus(999) on a new
// message leaves 500.
void KLXHeader::setStatus(std::uint64_t code)
{
    if (statusReasonTable().count(code) != 0)
        status_ = code;
}

const std::string& KLXHeader::version() const
{
    return version_;
}

std::int64_t KLXHeader::requestTime() const
{
    return requestTime_;
}

KLParseResult KLXHeader::readHeaderBlock(const KLHeaderCheck& check)
{
    // An empty check accepts every header block; a set one is called with this message and decides
    // alone.
    return reader_.readHeaderBlock([&] { return !check || check(*this); });
}

KLParseResult KLXHeader::checkBodyLength()
{
    return reader_.checkBodyLength();
}

KLParseResult KLXHeader::parseBody()
{
    return reader_.parseBody();
}

bool KLXHeader::tooManyFormFields() const
{
    return reader_.tooManyFormFields();
}

std::uint64_t KLXHeader::rejectionStatus() const
{
    return reader_.rejectionStatus();
}

std::unique_ptr<KLStringBuf> KLXHeader::takeLeftoverInput()
{
    return reader_.takeLeftoverInput();
}

std::uint64_t KLXHeader::unparsedInput() const
{
    return reader_.unparsedInput();
}

bool KLXHeader::headerBlockUnderway() const
{
    return reader_.headerBlockUnderway();
}

bool KLXHeader::bodyUnderway() const
{
    return reader_.bodyUnderway();
}

void KLXHeader::dropBody()
{
    reader_.dropBody();
}

void KLXHeader::spoolBody(klplatform::KLOpenDescriptor file, KLBodyReservation descriptor, KLBodyReservation bytes)
{
    reader_.spoolBody(std::move(file), std::move(descriptor), std::move(bytes));
}

void KLXHeader::holdBodyReservation(KLBodyReservation reservation)
{
    reader_.holdBodyReservation(std::move(reservation));
}

int KLXHeader::spooledBodyFile() const
{
    return reader_.spooledBodyFile();
}

bool KLXHeader::closeRequested() const
{
    return reader_.closeRequested();
}

KLConnectionField KLXHeader::answerConnectionField() const
{
    return reader_.answerConnectionField();
}

bool KLXHeader::takeContinueRequest()
{
    return reader_.takeContinueRequest();
}

std::uint64_t KLXHeader::contentLength() const
{
    return reader_.contentLength();
}

void KLXHeader::setAcceptsResponses(bool accepts)
{
    reader_.setAcceptsResponses(accepts);
}

KLStringBuf& KLXHeader::body()
{
    return content_.bodyBuffer();
}

bool KLXHeader::hasBody() const
{
    return content_.body != nullptr;
}

std::unique_ptr<KLStringBuf> KLXHeader::takeBody()
{
    // body() is called first so the pointer handed out is never null, even when the message had no
    // body. Afterwards hasBody is false until setBody or body() creates one again.
    body();
    return std::move(content_.body);
}

void KLXHeader::setBody(std::unique_ptr<KLStringBuf> body)
{
    content_.body = std::move(body);
}

void KLXHeader::setBodyText(const std::string& text)
{
    body().write(text);
    status_ = KLStatusOK;
    setState(KLMessageStateReady);
}

void KLXHeader::setFile(std::string path, std::uint64_t length)
{
    filePath_ = std::move(path);
    fileLength_ = length;
}

void KLXHeader::setOpenFile(std::string path, std::uint64_t length, klplatform::KLOpenDescriptor file)
{
    setFile(std::move(path), length);
    openFile_ = std::move(file);
}

void KLXHeader::setFileBytes(std::string path, std::shared_ptr<const std::string> bytes)
{
    // Null bytes give length 0.
    const std::uint64_t length = bytes ? bytes->size() : 0;
    setFile(std::move(path), length);
    fileBytes_ = std::move(bytes);
}

klplatform::KLOpenDescriptor KLXHeader::takeOpenFile()
{
    return std::move(openFile_);
}

std::shared_ptr<const std::string> KLXHeader::takeFileBytes()
{
    return std::move(fileBytes_);
}

void KLXHeader::setBodyContinuation(klplatform::KLOpenDescriptor file, std::uint64_t length, std::shared_ptr<void> hold)
{
    // The hold is kept even without an open file, but the length counts only for an open one. For
    // example, a closed descriptor with length 4096 records 0.
    continuationHold_ = std::move(hold);
    continuation_ = std::move(file);
    continuationLength_ = continuation_.isOpen() ? length : 0;
}

klplatform::KLOpenDescriptor KLXHeader::takeBodyContinuation()
{
    // Resets the length so bodyContinuationLength reports 0 once the file is handed out. The hold
    // stays until takeBodyContinuationHold.
    continuationLength_ = 0;
    return std::move(continuation_);
}

const std::string& KLXHeader::filePath() const
{
    return filePath_;
}

std::uint64_t KLXHeader::fileLength() const
{
    return fileLength_;
}

void KLXHeader::setCgiOutput(bool cgi)
{
    cgiOutput_ = cgi;
}

void KLXHeader::setContentType(std::string type)
{
    contentTypeText_ = std::move(type);
    // contentType_ views this message's own copy. Copying is deleted, so the view cannot end up
    // pointing into another object. It stays valid until the next setter call.
    contentType_ = contentTypeText_;
}

void KLXHeader::setLastingContentType(std::string_view type)
{
    // contentTypeText_ is left as it was but no longer referred to. The caller's text must outlive
    // the message.
    contentType_ = type;
}

void KLXHeader::setLocation(const std::string& location)
{
    location_ = location;
}

const std::string& KLXHeader::location() const
{
    return location_;
}

void KLXHeader::setConnectionField(KLConnectionField field)
{
    connectionField_ = field;
}

KLConnectionField KLXHeader::connectionField() const
{
    return connectionField_;
}

void KLXHeader::appendRoute(const std::string& item)
{
    // While the route is read from the request (reversed), it is first materialised: item i of
    // that reversed view goes into route_[i]. Later appends then extend this message's own copy
    // and leave the request untouched.
    if (routeFromRequest_) {
        // A route of its own from now on: the request's, backwards, first.
        const std::size_t size = routeSize();
        for (std::size_t i = 0; i < size; ++i)
            route_[i] = routeItem(i);
        routeLength_ = static_cast<std::uint8_t>(size);
        routeFromRequest_ = false;
    }
    // Once both slots are filled, further items are silently ignored. For example, a third append
    // changes nothing.
    if (routeLength_ < route_.size())
        route_[routeLength_++] = item;
}

std::size_t KLXHeader::routeSize() const
{
    // routeFromRequest_ is set only after request_ was obtained, so request_ is non-null on that
    // branch.
    return routeFromRequest_ ? request_->routeSize() : routeLength_;
}

const std::string& KLXHeader::routeItem(std::size_t index) const
{
    // A static empty string lets an out-of-range index still return a reference.
    static const std::string none;
    if (routeFromRequest_) {
        const std::size_t size = request_->routeSize();
        // The request's route is read backwards. For a request route [connection, server], index 0
        // gives the server, index 1 the connection, and index 2 the empty string.
        return index < size ? request_->routeItem(size - 1 - index) : none;
    }
    return index < routeLength_ ? route_[index] : none;
}

bool KLXHeader::requestLineWords(std::string_view& method, std::string_view& target) const
{
    // In this file only createResponse sets requestFields_, so a message that is not an answer
    // always gets false.
    if (!requestFields_ || requestFields_->startWordCount() < 2)
        return false;
    method = requestFields_->startWord(0);
    target = requestFields_->startWord(1);
    return true;
}

std::string KLXHeader::requestLineText() const
{
    std::string_view method;
    std::string_view target;
    if (!requestLineWords(method, target))
        return "-";
    std::string text;
    // Reserves the exact length. For example, "GET" and "/a" make the 6 characters "GET /a".
    text.reserve(method.size() + 1 + target.size());
    text.append(method).append(1, ' ').append(target);
    return text;
}

const KLHeaderFields& KLXHeader::headerFields() const
{
    return content_.fieldList();
}

std::string KLXHeader::headerField(std::string_view name) const
{
    return content_.field(name);
}

const KLHeaderFields& KLXHeader::requestFields() const
{
    static const KLHeaderFields none;
    // A static empty field set gives a message without request fields something to return by
    // reference.
    return requestFields_ ? *requestFields_ : none;
}

std::string_view KLXHeader::requestField(std::string_view name) const
{
    const std::string* value = requestFields().find(name);
    // The view points into the shared request fields, which requestFields_ keeps alive with the
    // answer.
    return value ? std::string_view(*value) : std::string_view();
}

const std::string& KLXHeader::path() const
{
    return content_.path;
}

const std::string& KLXHeader::query() const
{
    return content_.query;
}

std::string KLXHeader::requestLineTarget() const
{
    // Reads the start line of this message's own fields, whereas requestLineWords reads the
    // request fields shared into an answer.
    return content_.fieldList().startWord(1);
}

std::string KLXHeader::requestLineVersion() const
{
    return content_.fieldList().startWord(2);
}

const std::deque<KLHTTPMessageBlock>& KLXHeader::formBlocks() const
{
    return content_.formBlocks();
}

bool KLXHeader::formField(const std::string& name, std::string& out) const
{
    return content_.formField(name, out);
}

const std::string& KLXHeader::requestTimeText() const
{
    return ctimeText(requestTime_);
}

void KLXHeader::addRequestStatistics(std::map<std::string, std::string>& values) const
{
    // Signed: a step of the wall clock can put "now" before the request time.
    std::int64_t microseconds = (klplatform::systemTicks() - requestTime_) / 10;
    char text[64];
    // 64 bytes is ample: an int64 printed with %.6f takes at most 20 digits, a sign, a point and 6
    // digits.
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(microseconds));
    values["time_used"] = text;
    values["status_code"] = std::to_string(status());
}

const std::string& KLXHeader::taskName() const
{
    // While taskFromRequest_ is set, the name follows the request's and taskName_ is ignored.
    return taskFromRequest_ ? request_->taskName() : taskName_;
}

void KLXHeader::setTaskName(std::string name)
{
    taskName_ = std::move(name);
    taskFromRequest_ = false;
}

void KLXHeader::setAnswerTaskName(const std::string& name)
{
    // When the text equals the request's name, the answer refers to that name instead of copying
    // it. A later setTaskName clears this link.
    if (request_ && request_->taskName() == name) {
        taskName_.clear();
        taskFromRequest_ = true;
        return;
    }
    setTaskName(name);
}

void KLXHeader::setPeerRecord(const KLServerCallback_t& record)
{
    // Packs a fresh record for this message alone, unlike the overload that shares an existing
    // one.
    peerRecord_ = std::make_shared<const KLPackedServerRecord>(record);
}

void KLXHeader::setPeerRecord(std::shared_ptr<const KLPackedServerRecord> record)
{
    peerRecord_ = std::move(record);
}

KLServerCallback_t KLXHeader::peerRecord() const
{
    // Unpacks on every call, so a caller that reads it often should keep the result.
    return peerRecord_ ? peerRecord_->unpack() : KLServerCallback_t();
}

bool KLXHeader::isDone() const
{
    return done_;
}

void KLXHeader::setDone(bool done)
{
    done_ = done;
}

std::mutex& KLXHeader::headerLock()
{
    return headerLock_;
}

void KLXHeader::setTarget(const std::string& host, const std::string& user, std::uint64_t port)
{
    host_ = host;
    user_ = user;
    port_ = port;
}

void KLXHeader::setPath(const std::string& path)
{
    content_.path = path;
}

void KLXHeader::setQuery(const std::string& query)
{
    content_.query = query;
}

void KLXHeader::setBoundary(const std::string& boundary)
{
    boundary_ = boundary;
}

const std::string& KLXHeader::host() const
{
    return host_;
}

const std::string& KLXHeader::user() const
{
    return user_;
}

std::uint64_t KLXHeader::port() const
{
    return port_;
}

std::string KLXHeader::schemeName() const
{
    // Unlike protocolScheme, a message has no "file" scheme of its own.
    switch (protocolCode_) {
    case KLProtocolHTTP:
        return "http";
    case KLProtocolHTTPS:
        return "https";
    case KLProtocolKERBO:
        return "kerbo";
    case KLProtocolKERBOS:
        return "kerbos";
    case KLProtocolSocket:
        return "socket";
    default:
        return "unknown";
    }
}

std::string KLXHeader::urlText() const
{
    // Without a host there is no URL, not even a scheme.
    if (host_.empty())
        return {};
    std::string url = schemeName() + "://";
    if (!user_.empty())
        url += user_ + "@";
    return url + host_ + ":" + std::to_string(port_);
}

std::shared_ptr<KLXResponseHeader> KLXHeader::createResponse() const
{
    auto answer = std::make_shared<KLXResponseHeader>(protocolCode_);
    KLXHeader& response = *answer;
    // Copies the request time so the answer's time_used counts from the request's arrival, not
    // from when the answer was made.
    response.requestTime_ = requestTime_;
    response.content_.path = content_.path;
    // The request line is read from the shared fields when it is logged.
    response.requestFields_ = content_.fields;
    // A message made on the stack (a test's, or a stand-in for a request
    // that never came) cannot be shared: its route is copied.
    response.request_ = weak_from_this().lock();
    if (response.request_) {
        response.routeFromRequest_ = true;
        return answer;
    }
    const std::size_t size = routeSize();
    for (std::size_t i = 0; i < size; ++i)
        response.route_[i] = routeItem(size - 1 - i);
    response.routeLength_ = static_cast<std::uint8_t>(size);
    return answer;
}

int KLXHeader::jobState() const
{
    // Exposes the job state of the KLJob base to the writing code.
    return state();
}
