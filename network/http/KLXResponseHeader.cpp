// An answer with its hand-over slot.
#include "network/http/KLXResponseHeader.h"

// The header is made as an answer and then given the response role, which sets it apart from other
// answer-kind headers.
KLXResponseHeader::KLXResponseHeader(KLProtocolCode protocolCode) : KLXHeader(KLMessageKindAnswer, false, protocolCode)
{
    setRole(KLMessageRoleResponse);
}

KLXResponseHeader::~KLXResponseHeader()
{
    detachFromBus();
}

KLHandOver& KLXResponseHeader::handOver()
{
    // Returns the slot itself, so the handler and the application read and write one object.
    return handOver_;
}
