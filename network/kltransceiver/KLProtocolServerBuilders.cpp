// The protocol server classes the hub can start, by protocol code. Each
// protocol server class enters its two builders here (the listening variant
// and the pool's client variant) as it is added to the program; a code
// without an entry is an unknown protocol to the hub.
#include "network/kltransceiver/KLTransceiver.h"

std::map<int, KLProtocolServerBuilders> protocolServerBuilders() {
    return {};
}
