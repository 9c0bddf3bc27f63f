// reportServerEvent: see the header.
#include "network/KLServerCallback.h"

#include "core/KLConsole.h"

#include <exception>

void reportServerEvent(const KLServerCallback& callback, KLServerCallback_t& record)
{
    if (!callback)
        return;
    // The record goes by reference, so the application may change its values; a throw is printed
    // with the kind's number, such as "server event 7: ..." for an access-log record.
    try {
        callback(record);
    } catch (const std::exception& error) {
        klconsole::err("server event " + std::to_string(record.kind) + ": " + error.what());
    } catch (...) {
        klconsole::err("server event " + std::to_string(record.kind) + ": unknown error");
    }
}
