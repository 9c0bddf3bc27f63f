// A hub with one listening line-protocol server.
#include "KLTestSite.h"
#include "platform/KLPlatformStopSignal.h"

KLTestSite::KLTestSite(const KLHttpLimits& limits, const std::string& port, const std::string& address)
    : hub(std::make_unique<KLTransceiver>(scheduler, limits, std::map<KLProtocolCode, KLProtocolServerBuilders>{})),
      header(std::make_shared<KLXServerHeader>(0, KLProtocolHTTP))
{
    // As the program's entry point does: a peer that goes away fails a
    // write instead of ending the test program.
    KLPlatformStopSignal::ignoreBrokenPipe();
    header->setOption("tcp_port", port);
    header->setOption("tcp_address", address);
    server = std::make_shared<KLTestLineServer>(&scheduler, header.get(), hub.get());
    hub->addServer(server);
    server->start();
}

KLTestSite::~KLTestSite()
{
    tearDownHub();
    server.reset();
}

void KLTestSite::tearDownHub()
{
    if (server)
        server->release();
    hub.reset();
}
