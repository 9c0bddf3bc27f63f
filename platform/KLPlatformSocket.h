// KLPlatformSocket: the POSIX stand-in for every socket call of the system.
// The rest of the code never includes an OS socket header; it speaks in plain
// descriptors (int), texts and the small records below.
//
// Every socket made here is close-on-exec (child processes never inherit a
// listening socket or a client connection) and non-blocking (no call can hold
// a listener or a socket job). Sends of bytes never raise SIGPIPE. Interrupted calls
// are retried. OS error numbers become texts here, through errorText
// (KLPlatformErrorText.h).
//
// Threads: all functions are safe to call from any thread; two threads may
// send and receive on one descriptor at the same time.
#pragma once

#include "platform/KLPlatformErrorText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace klplatform {

// One resolved socket address, kept opaque to callers.
struct Address {
    bool ipv6 = false;
    int family = 0;
    int socketType = 0;
    int protocol = 0;
    std::array<unsigned char, 128> storage{};
    unsigned length = 0;
};

// Resolves node and service into addresses for TCP. passive: addresses to bind
// (an empty node then means every interface); otherwise addresses to connect
// to. Returns 0 on success; otherwise the resolver's error number, with its
// message in errorText.
int resolve(const std::string& node, const std::string& service, bool passive, std::vector<Address>& out,
            std::string& errorText);

// Sets the port (host order) in a resolved address.
void setPort(Address& address, unsigned port);

enum class ListenStep { Listening, SocketFailed, BindFailed, ListenFailed };

struct ListenOutcome {
    int fd = -1; // the listening socket on success
    ListenStep step = ListenStep::SocketFailed;
    int error = 0; // errno of the failed step
};

// Creates a socket for the address, allows quick rebinding after a restart
// (SO_REUSEADDR; never SO_REUSEPORT, so a port another socket listens on still
// fails), makes an IPv6 socket dual stack, binds and listens. On failure the
// socket is closed again.
ListenOutcome openListening(const Address& address, int backlog);

// The system's largest listen backlog (SOMAXCONN): with a short one, peers
// that connect at once wait for SYN retries, seconds each.
int maximumBacklog();

// The local port a socket is bound to, or -1.
int localPort(int fd);
// The local numeric address text of a socket ("127.0.0.1", "::1"), or "".
std::string localHost(int fd);

struct AcceptOutcome {
    int fd = -1;             // the accepted socket, or -1
    int error = 0;           // errno when fd is -1 (0: nothing was waiting)
    bool nameFailed = false; // the peer's numeric name could not be made
    std::string host;        // numeric peer host
    std::string port;        // numeric peer port
};

// Accepts one waiting peer without blocking and names it numerically. When
// the name cannot be made the accepted socket is closed again (nameFailed).
AcceptOutcome acceptPeer(int listeningFd);

// True for accept errors meaning the process or system has no descriptor left.
bool isDescriptorExhaustion(int error);
// True for the errors of an open or accept that a free descriptor would have
// avoided (the process's or the system's table is full).
bool isDescriptorTableFull(int error);

// Accepts one waiting peer and closes it at once, so that it learns it was
// refused instead of waiting. False when nothing was waiting or the accept
// failed (error then holds errno, 0 when nothing was waiting).
bool refusePeer(int listeningFd, int& error);

// A descriptor held in reserve (on /dev/null): closing it frees one slot
// for a moment, e.g. to accept and close a peer when the table is full.
// -1 when none could be opened.
int openSpareDescriptor();

// The process's soft limit of open descriptors (-1 when unknown).
long descriptorLimit();

// Connects to an address, waiting at most timeoutMs. Returns the connected
// (non-blocking) socket or -1 with error set. A stop descriptor (when given)
// that is or becomes readable ends the wait at once (error ECANCELED).
int connectTo(const Address& address, int timeoutMs, int& error, int stopFd = -1);

enum class IoStatus {
    Done,       // count bytes moved (count > 0)
    WouldBlock, // nothing possible now; try again when ready
    EndOfInput, // receive: the peer shut its write side down
    Failed      // error holds errno
};

struct IoResult {
    IoStatus status = IoStatus::Failed;
    long count = 0;
    int error = 0;
};

// One non-blocking send; never raises SIGPIPE. A send of 0 bytes is Done
// with count 0. more: further bytes follow at once (the kernel may hold
// these back to fill a packet with what comes next).
IoResult sendSome(int fd, const char* bytes, std::size_t length, bool more = false);
// Sends up to length bytes of a file from offset on, without copying them
// through this process; non-blocking. EndOfInput: the file has no byte at
// offset (it is shorter than expected). sendfile takes no MSG_NOSIGNAL: a
// peer that reset raises SIGPIPE unless the process ignores it
// (KLPlatformStopSignal::ignoreBrokenPipe, as the programs do).
IoResult sendFileSome(int fd, int fileFd, std::uint64_t offset, std::size_t length);
// One non-blocking receive of at most capacity bytes.
IoResult receiveSome(int fd, char* buffer, std::size_t capacity);
// Reads one byte of urgent (out-of-band) data. WouldBlock when the urgent mark
// arrived but the byte has not, or nothing urgent is pending.
IoResult receiveUrgent(int fd, char& byte);

// One descriptor of a poll: what to wait for, and what was found.
struct PollEntry {
    int fd = -1;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false; // data, end of input, or a connection to accept
    bool urgent = false;   // urgent data is waiting
    bool writable = false;
    bool hangup = false;  // peer hung up or the socket has an error
    bool invalid = false; // not an open descriptor
};

// Waits until one entry is ready or timeoutMs passed (negative: no limit).
// No limit on the number or value of descriptors; interrupted waits resume
// with the time left. Returns the number of ready entries, 0 on timeout,
// -1 on failure (the entries then report nothing).
int pollEntries(std::vector<PollEntry>& entries, int timeoutMs);

// Waits at most timeoutMs for one descriptor to become readable (or to report
// an error or hang-up). A failed wait is "not readable".
bool waitReadable(int fd, int timeoutMs);

// Stops sending: the peer reads the end of input after the queued bytes.
void shutdownWrite(int fd);
// Shuts a socket down in both directions and closes it.
void shutdownAndClose(int fd);
// Closes a descriptor, ignoring errors.
void closeDescriptor(int fd);

} // namespace klplatform
