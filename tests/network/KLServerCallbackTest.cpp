// Reporting a server event: the application's callback gets the record, and
// whatever it throws is printed instead of reaching the reporting server.
#include "network/KLServerCallback.h"

#include "core/KLConsole.h"

#include <gtest/gtest.h>

#include "core/KLJobMessage.h"
#include "network/http/KLProtocolTables.h"

#include <stdexcept>
#include <string>
#include <type_traits>

// An event kind, a job message code and a protocol code are not one another:
// the compiler refuses a mix-up, and a bare number must be cast on purpose.
static_assert(!std::is_convertible_v<KLServerEventKind, KLJobMessageCode>);
static_assert(!std::is_convertible_v<KLJobMessageCode, KLServerEventKind>);
static_assert(!std::is_convertible_v<KLServerEventKind, KLProtocolCode>);
static_assert(!std::is_convertible_v<int, KLServerEventKind>);
static_assert(!std::is_convertible_v<int, KLJobMessageCode>);

TEST(KLServerCallback, TheCallbackGetsTheRecordAndMayChangeIt)
{
    KLServerCallback_t record;
    record.kind = KLServerEventListening;
    record.values["port"] = "8080";
    std::string seen;
    const KLServerCallback callback = [&seen](KLServerCallback_t& event) {
        seen = std::to_string(event.kind) + " " + event.values["port"];
        event.values["seen"] = "yes";
        return true;
    };
    klconsole::Capture console;
    reportServerEvent(callback, record);
    reportServerEvent(KLServerCallback(), record);
    EXPECT_EQ(seen, "4 8080");
    EXPECT_EQ(record.values["seen"], "yes");
    EXPECT_EQ(console.err(), "");
}

TEST(KLServerCallback, WhatTheCallbackThrowsIsPrintedWithTheEventKind)
{
    KLServerCallback_t record;
    record.kind = KLServerEventAccepted;
    klconsole::Capture console;
    reportServerEvent([](KLServerCallback_t&) -> bool { throw std::runtime_error("no room"); }, record);
    reportServerEvent([](KLServerCallback_t&) -> bool { throw 42; }, record);
    EXPECT_EQ(console.err(), "server event 5: no room\nserver event 5: unknown error\n");
    EXPECT_EQ(console.out(), "");
}
