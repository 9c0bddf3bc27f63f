// KLXResponseHeader: an answer to a request, made only by
// KLXHeader::createResponse. Besides the message it carries a hand-over slot
// through which an application command handler names its successor; the
// application reads it after the command ran, on the same thread.
#pragma once

#include "network/http/KLXHeader.h"

#include <string>

class KLAppInstance;

// The text and the (not owned) object an application command hands over.
struct KLHandOver {
    std::string text;
    KLAppInstance* object = nullptr;
};

class KLXResponseHeader : public KLXHeader {
public:
    explicit KLXResponseHeader(KLProtocolCode protocolCode);
    ~KLXResponseHeader() override;

    KLHandOver& handOver();

private:
    KLHandOver handOver_;
};
