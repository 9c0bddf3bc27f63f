// KLXServerHeader: the description of a server to start (its protocol and the
// options "tcp_port", "tcp_address", "cacertificate", "privatekey"), made by
// the application and handed to the hub, which stores the server it started
// in it. The options are read by the listener job and the TLS set-up while
// the application may still write them, so they live under the header lock.
#pragma once

#include "network/http/KLXHeader.h"

#include <map>
#include <memory>
#include <string>

class KLTransceiverServer;

class KLXServerHeader : public KLXHeader {
public:
    // The mode is the application's (it passes 1); no server reads it.
    KLXServerHeader(int mode, KLProtocolCode protocolCode);
    ~KLXServerHeader() override;

    void setServer(std::shared_ptr<KLTransceiverServer> server);
    std::shared_ptr<KLTransceiverServer> server() const;
    void setOption(const std::string& name, const std::string& value);
    // The option's value, or fallback when it is not set.
    std::string option(const std::string& name, const std::string& fallback);

private:
    // Guards server_ (set by the hub, read by others).
    mutable std::mutex serverLock_;
    std::shared_ptr<KLTransceiverServer> server_;
    // Guarded by the header lock.
    std::map<std::string, std::string> options_;
};
