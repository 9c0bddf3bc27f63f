// A hub with one line-protocol test server listening on a loopback port,
// torn down in the system's order: hub, server, scheduler.
#pragma once

#include "KLTestLineServer.h"

#include "core/KLFendalScheduler2.h"
#include "network/http/KLHttpLimits.h"
#include "network/http/KLXServerHeader.h"
#include "network/kltransceiver/KLTransceiver.h"

#include <memory>
#include <string>

struct KLTestSite {
    explicit KLTestSite(const KLHttpLimits& limits = {}, const std::string& port = "0",
                        const std::string& address = "127.0.0.1");
    ~KLTestSite();

    // Stops the hub (and with it the server's jobs) now.
    void tearDownHub();

    KLFendalScheduler2 scheduler;
    std::unique_ptr<KLTransceiver> hub;
    std::shared_ptr<KLXServerHeader> header;
    std::shared_ptr<KLTestLineServer> server;
};
