// A server's description and options.
#include "network/http/KLXServerHeader.h"

// The mode is ignored, and the header is of the POST kind.
KLXServerHeader::KLXServerHeader(int /*mode*/, KLProtocolCode protocolCode)
    : KLXHeader(KLMessageKindPost, false, protocolCode)
{}

KLXServerHeader::~KLXServerHeader()
{
    detachFromBus();
}

void KLXServerHeader::setServer(std::shared_ptr<KLTransceiverServer> server)
{
    // server_ has its own lock, apart from the header lock that guards the options.
    std::lock_guard<std::mutex> guard(serverLock_);
    server_ = std::move(server);
}

std::shared_ptr<KLTransceiverServer> KLXServerHeader::server() const
{
    std::lock_guard<std::mutex> guard(serverLock_);
    // The shared pointer is copied under the lock, so the caller keeps the server alive even if
    // setServer replaces it afterwards.
    return server_;
}

void KLXServerHeader::setOption(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> guard(headerLock());
    // Setting a name again replaces its value.
    options_[name] = value;
}

std::string KLXServerHeader::option(const std::string& name, const std::string& fallback)
{
    std::lock_guard<std::mutex> guard(headerLock());
    auto it = options_.find(name);
    // The fallback is returned, not stored, so a later call with another fallback gets that one.
    return it == options_.end() ? fallback : it->second;
}
