// KLXHeader: construction and the small operations on a message. Parsing is
// in KLXHeader_Parsing.cpp, writing in KLXHeader_Writing.cpp.
#include "network/http/KLXHeader.h"

#include "core/KLTextUtilities.h"
#include "network/http/KLXResponseHeader.h"
#include "platform/KLPlatformTime.h"

#include <cstdio>

KLXHeader::KLXHeader(KLMessageKind kind, bool writeEarly, KLProtocolCode protocolCode)
    : protocolCode_(protocolCode), kind_(kind), requestTime_(klplatform::systemTicks()), writeEarly_(writeEarly)
{}

KLXHeader::~KLXHeader()
{
    // A message is a member of its connection's joined task, so the bus may
    // be delivering to it right now.
    detachFromBus();
    // Whoever still writes or parses this message holds the lock; the body
    // goes only after they are done.
    std::lock_guard<std::mutex> guard(headerLock_);
    body_.reset();
}

bool KLXHeader::queryHook() const
{
    return false;
}

KLProtocolCode KLXHeader::protocolCode() const
{
    return protocolCode_;
}

int KLXHeader::kind() const
{
    return kind_;
}

int KLXHeader::role() const
{
    return role_;
}

void KLXHeader::setRole(int role)
{
    role_ = role;
}

std::uint64_t KLXHeader::status() const
{
    return status_;
}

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

KLStringBuf& KLXHeader::body()
{
    if (!body_)
        body_ = std::make_unique<KLStringBuf>();
    return *body_;
}

bool KLXHeader::hasBody() const
{
    return body_ != nullptr;
}

std::unique_ptr<KLStringBuf> KLXHeader::takeBody()
{
    body();
    return std::move(body_);
}

void KLXHeader::setBody(std::unique_ptr<KLStringBuf> body)
{
    body_ = std::move(body);
}

void KLXHeader::setBodyText(const std::string& text)
{
    body().write(text);
    status_ = KLStatusOK;
    setState(KLMessageStateReady);
}

void KLXHeader::setFile(const std::string& path, std::uint64_t length)
{
    filePath_ = path;
    fileLength_ = length;
}

void KLXHeader::setOpenFile(const std::string& path, std::uint64_t length, klplatform::KLOpenDescriptor file)
{
    setFile(path, length);
    openFile_ = std::move(file);
}

void KLXHeader::setFileBytes(const std::string& path, std::shared_ptr<const std::string> bytes)
{
    setFile(path, bytes ? bytes->size() : 0);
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
    continuationHold_ = std::move(hold);
    continuation_ = std::move(file);
    continuationLength_ = continuation_.isOpen() ? length : 0;
}

klplatform::KLOpenDescriptor KLXHeader::takeBodyContinuation()
{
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

void KLXHeader::setContentType(const std::string& type)
{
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
    route_.push_back(item);
}

std::string KLXHeader::routeItem(std::size_t index) const
{
    return index < route_.size() ? route_[index] : std::string();
}

std::string KLXHeader::requestLineText() const
{
    return requestLineText_;
}

const KLHeaderFieldMap& KLXHeader::headerFields() const
{
    return *headerFields_;
}

std::string KLXHeader::headerField(const std::string& name) const
{
    auto it = headerFields_->find(name);
    if (it == headerFields_->end() || it->second.empty())
        return {};
    return it->second.front();
}

const KLHeaderFieldMap& KLXHeader::requestFields() const
{
    static const KLHeaderFieldMap none;
    return requestFields_ ? *requestFields_ : none;
}

std::vector<std::string> KLXHeader::requestField(const std::string& name) const
{
    const KLHeaderFieldMap& fields = requestFields();
    auto it = fields.find(name);
    return it == fields.end() ? std::vector<std::string>() : it->second;
}

const std::string& KLXHeader::path() const
{
    return path_;
}

const std::string& KLXHeader::query() const
{
    return query_;
}

std::string KLXHeader::requestLineTarget() const
{
    auto first = headerFields_->find(":first:");
    return first != headerFields_->end() && first->second.size() >= 2 ? first->second[1] : std::string();
}

std::string KLXHeader::requestLineVersion() const
{
    auto first = headerFields_->find(":first:");
    return first != headerFields_->end() && first->second.size() >= 3 ? first->second[2] : std::string();
}

const std::deque<KLHTTPMessageBlock>& KLXHeader::formBlocks() const
{
    return formBlocks_;
}

bool KLXHeader::formField(const std::string& name, std::string& out) const
{
    auto it = forms_.find(name);
    if (it == forms_.end())
        return false;
    out = it->second->bodyText();
    return true;
}

std::string KLXHeader::requestTimeText() const
{
    return ctimeText(requestTime_);
}

void KLXHeader::addRequestStatistics(std::map<std::string, std::string>& values) const
{
    // Signed: a step of the wall clock can put "now" before the request time.
    std::int64_t microseconds = (klplatform::systemTicks() - requestTime_) / 10;
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(microseconds));
    values["time_used"] = text;
    values["status_code"] = std::to_string(status());
}

const std::string& KLXHeader::taskName() const
{
    return taskName_;
}

void KLXHeader::setTaskName(const std::string& name)
{
    taskName_ = name;
}

void KLXHeader::setPeerRecord(const KLServerCallback_t& record)
{
    peerRecord_ = std::make_shared<const KLServerCallback_t>(record);
}

void KLXHeader::setPeerRecord(std::shared_ptr<const KLServerCallback_t> record)
{
    peerRecord_ = std::move(record);
}

const KLServerCallback_t& KLXHeader::peerRecord() const
{
    static const KLServerCallback_t none;
    return peerRecord_ ? *peerRecord_ : none;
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
    path_ = path;
}

void KLXHeader::setQuery(const std::string& query)
{
    query_ = query;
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
    response.requestTime_ = requestTime_;
    response.path_ = path_;
    auto first = headerFields_->find(":first:");
    if (first != headerFields_->end() && first->second.size() >= 2)
        response.requestLineText_ = first->second[0] + " " + first->second[1];
    else
        response.requestLineText_ = "-";
    response.requestFields_ = headerFields_;
    response.route_.assign(route_.rbegin(), route_.rend());
    return answer;
}

int KLXHeader::jobState() const
{
    return state();
}
