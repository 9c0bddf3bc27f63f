// KLTransceiverClient: the request paths of HTTP, HTTPS and KERBO requests.
// The router serves nothing yet: every HTTP or HTTPS request that no
// application command takes is answered 404.
#include "network/kltransceiver/KLTransceiverClient.h"

#include "network/KLXHeader.h"
#include "network/KLXResponseHeader.h"
#include "network/kltransceiver/KLTransceiverApplication.h"

bool KLTransceiverClient::handleRequest(const std::string& id, KLXHeader& request)
{
    if (handleApplicationRequest(id, request) || routeRequest(id, request))
        return true;
    auto answer = request.createResponse();
    answer->setStatus(KLStatusNotFound);
    handOver(request, answer);
    return true;
}

bool KLTransceiverClient::answerRequest(const std::string& id, KLXHeader& request)
{
    if (handleApplicationRequest(id, request))
        return true;
    auto answer = request.createResponse();
    answer->setStatus(KLStatusNotFound);
    handOver(request, answer);
    return true;
}

bool KLTransceiverClient::routeRequest(const std::string&, KLXHeader&)
{
    return false;
}

bool KLTransceiverClient::answerFromApplication(const std::string& path, const std::string&, KLXHeader& request)
{
    if (application_ == nullptr)
        return false;
    try {
        auto answer = request.createResponse();
        application_->servePage(path, *answer);
        handOver(request, answer);
        return true;
    } catch (...) {
        return false;
    }
}
