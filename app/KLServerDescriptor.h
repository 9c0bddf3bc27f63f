// KLServerDescriptor: one configured server (address, TCP port, protocol
// code, TLS settings) and the request handler registered for it. Plain
// values kept by the application in the order HTTP, HTTPS; used by the main
// thread at start-up.
#pragma once

#include "network/http/KLProtocolTables.h"

#include <map>
#include <memory>
#include <string>

class KLTransceiverClient;

struct KLServerDescriptor {
    KLServerDescriptor(const std::string& address, int port, KLProtocolCode protocolCode);
    KLServerDescriptor(const std::string& address, int port, KLProtocolCode protocolCode,
                       const std::map<std::string, std::string>& settings);

    std::string address;
    int port = 0;
    KLProtocolCode protocolCode = KLProtocolNone;
    // For HTTPS: "cacertificate" and "privatekey"; empty for HTTP.
    std::map<std::string, std::string> settings;
    // Set by startServers; the hub holds its own reference as well.
    std::shared_ptr<KLTransceiverClient> handler;
};
