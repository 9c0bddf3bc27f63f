// KLTransceiverClientRecord: a handler and the server headers started for it.
#include "network/kltransceiver/KLTransceiverClientRecord.h"

#include "network/http/KLXServerHeader.h"
#include "network/kltransceiver/KLTransceiverServer.h"

KLTransceiverClientRecord::KLTransceiverClientRecord(std::shared_ptr<KLTransceiverClient> client)
    : client_(std::move(client))
{}

// Stops the server of every header that still has one; a header whose server() is empty is
// skipped.
KLTransceiverClientRecord::~KLTransceiverClientRecord()
{
    for (auto& [name, header] : headers_) {
        if (std::shared_ptr<KLTransceiverServer> server = header->server())
            server->stop();
    }
}

bool KLTransceiverClientRecord::holdsHeader(const std::string& headerName) const
{
    return headers_.count(headerName) != 0;
}

void KLTransceiverClientRecord::addHeader(const std::shared_ptr<KLXServerHeader>& header)
{
    // A header whose name is already held replaces the earlier one, which this record then no
    // longer stops.
    headers_[header->name()] = header;
}
