// The limits that bytes from the network must keep, in one place: the parser
// applies the message limits, the connections and servers the buffer and
// connection limits. No legitimate local client comes near any of them; they
// exist so that a peer cannot make the server hold unbounded memory.
// Constants only; read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct KLHttpLimits {
    // Start line of a message, without its CR LF; past it: 431.
    static constexpr std::size_t requestLine = 8 * 1024;
    // One header line, without its CR LF; past it: 431.
    static constexpr std::size_t headerLine = 8 * 1024;
    // The whole header block, empty lines before the start line included;
    // past it: 431.
    static constexpr std::size_t headerBlock = 64 * 1024;
    // Header lines of one message; past it: 431.
    static constexpr std::size_t headerFields = 100;
    // Announced body length (Content-Length); past it: 413.
    static constexpr std::uint64_t body = 64ull * 1024 * 1024;
    // Form fields and multipart parts of one message, query and body
    // together; past it: 400.
    static constexpr std::size_t formBlocks = 1000;
    // Received bytes a connection holds before it stops reading until the
    // server has taken them.
    static constexpr std::size_t bufferedInput = 1024 * 1024;
    // Bytes queued for sending on one connection before the server stops
    // adding more (file bodies wait for the queue to drain).
    static constexpr std::size_t queuedOutput = 4 * 1024 * 1024;
    // Connections one listening server keeps open at the same time.
    static constexpr std::size_t connectionsPerServer = 512;
};
