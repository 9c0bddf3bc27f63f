// KLServerDescriptor: the two ways to make a descriptor.
#include "app/KLServerDescriptor.h"

// The handler stays empty, and settings stay empty, as for HTTP.
KLServerDescriptor::KLServerDescriptor(const std::string& address, int port, KLProtocolCode protocolCode)
    : address(address), port(port), protocolCode(protocolCode)
{}

// Only this form fills the settings, the map HTTPS needs.
KLServerDescriptor::KLServerDescriptor(const std::string& address, int port, KLProtocolCode protocolCode,
                                       const std::map<std::string, std::string>& settings)
    : address(address), port(port), protocolCode(protocolCode), settings(settings)
{}
