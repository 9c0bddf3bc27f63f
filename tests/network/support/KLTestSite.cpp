// A hub with one listening line-protocol server.
#include "KLTestSite.h"

KLTestSite::KLTestSite(const KLHttpLimits& limits, const std::string& port, const std::string& address)
    : hub(std::make_unique<KLTransceiver>(scheduler, limits, std::map<int, KLProtocolServerBuilders>{})),
      header(std::make_shared<KLXServerHeader>(0, 3)) {
    header->setOption("tcp_port", port);
    header->setOption("tcp_address", address);
    server = std::make_shared<KLTestLineServer>(&scheduler, header.get(), hub.get());
    hub->addServer(server);
    server->start();
}

KLTestSite::~KLTestSite() {
    tearDownHub();
    server.reset();
}

void KLTestSite::tearDownHub() {
    if (server) server->release();
    hub.reset();
}
