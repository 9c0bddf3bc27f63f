// KLPlatformSocket: POSIX sockets behind the system's own types. See the
// header for the rules every socket here follows.
#include "platform/KLPlatformSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace klplatform {

namespace {

// Waits at most timeoutMs for fd to become writable; a readable stop
// descriptor (when one is given) ends the wait at once and sets stopped.
bool waitWritableFor(int fd, int timeoutMs, int stopFd, bool& stopped)
{
    // The second entry exists only when a stop descriptor is given, and entries[1] is read only
    // under the same stopFd >= 0 test.
    std::vector<PollEntry> entries(stopFd >= 0 ? 2 : 1);
    entries[0].fd = fd;
    entries[0].wantWrite = true;
    if (stopFd >= 0) {
        entries[1].fd = stopFd;
        entries[1].wantRead = true;
    }
    const bool ready = pollEntries(entries, timeoutMs) > 0;
    // A readable stop wins over a writable socket in the same wake, so a connect that is cancelled
    // and completes at once counts as stopped; writable also covers POLLERR and POLLHUP, so a
    // refused connect returns true here and its error is read afterwards.
    stopped = ready && stopFd >= 0 && entries[1].readable;
    return ready && !stopped && entries[0].writable;
}

} // namespace

// Results that are neither IPv4 nor IPv6, or longer than the 128 bytes of storage, are skipped, so
// out can stay empty even when 0 is returned; out is appended to, never cleared.
int resolve(const std::string& node, const std::string& service, bool passive, std::vector<Address>& out,
            std::string& errorText)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(node.empty() ? nullptr : node.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // Qualified because the parameter errorText hides the function of the same name;
        // EAI_SYSTEM means the real cause is in errno, not in the resolver's own codes.
        errorText = rc == EAI_SYSTEM ? klplatform::errorText(errno) : gai_strerror(rc);
        return rc;
    }
    for (addrinfo* item = list; item != nullptr; item = item->ai_next) {
        if (item->ai_family != AF_INET6 && item->ai_family != AF_INET)
            continue;
        if (item->ai_addrlen > sizeof(Address::storage))
            continue;
        Address address;
        address.ipv6 = item->ai_family == AF_INET6;
        address.family = item->ai_family;
        address.socketType = item->ai_socktype;
        address.protocol = item->ai_protocol;
        address.length = static_cast<unsigned>(item->ai_addrlen);
        std::memcpy(address.storage.data(), item->ai_addr, item->ai_addrlen);
        out.push_back(address);
    }
    freeaddrinfo(list);
    return 0;
}

// The sockaddr is copied out of the byte array and back, not cast in place; the port is cut to 16
// bits, so 70000 becomes 4464.
void setPort(Address& address, unsigned port)
{
    if (address.ipv6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, address.storage.data(), sizeof in6);
        in6.sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(address.storage.data(), &in6, sizeof in6);
    } else {
        sockaddr_in in4;
        std::memcpy(&in4, address.storage.data(), sizeof in4);
        in4.sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(address.storage.data(), &in4, sizeof in4);
    }
}

ListenOutcome openListening(const Address& address, int backlog)
{
    ListenOutcome outcome;
    // The flags on the type make the socket close-on-exec and non-blocking in the same call that
    // creates it.
    int fd = socket(address.family, address.socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (fd < 0) {
        outcome.step = ListenStep::SocketFailed;
        outcome.error = errno;
        return outcome;
    }
    int on = 1;
    // Failures of these options are not checked; the socket is still bound and listened on without
    // them.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Answers are queued as a header and a body; without this the second
    // part waits for the peer's delayed acknowledgement of the first. Set
    // here once, every accepted socket inherits it, which saves a system
    // call per connection.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (address.ipv6) {
        // Dual stack: the one IPv6 socket also takes IPv4 peers, whatever
        // the system's default for new sockets is.
        int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // errno is saved before close, which could overwrite it.
    if (bind(fd, reinterpret_cast<const sockaddr*>(address.storage.data()), address.length) != 0) {
        outcome.step = ListenStep::BindFailed;
        outcome.error = errno;
        close(fd);
        return outcome;
    }
    if (listen(fd, backlog) != 0) {
        outcome.step = ListenStep::ListenFailed;
        outcome.error = errno;
        close(fd);
        return outcome;
    }
    outcome.step = ListenStep::Listening;
    outcome.fd = fd;
    return outcome;
}

int maximumBacklog()
{
    return SOMAXCONN;
}

// The port is converted from network order; any family but IPv4 and IPv6 gives -1.
int localPort(int fd)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return -1;
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    if (storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    return -1;
}

std::string localHost(int fd)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
        0) {
        return {};
    }
    return host;
}

AcceptOutcome acceptPeer(int listeningFd)
{
    AcceptOutcome outcome;
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    int fd;
    // length is reset on each try because accept4 overwrites it; the flags are set on the accepted
    // socket here because on Linux it does not take O_NONBLOCK from the listener.
    do {
        length = sizeof storage;
        fd = accept4(listeningFd, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // EAGAIN: the peer went away between readiness and accept, or
        // another thread took it; nothing is waiting.
        outcome.error = (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : errno;
        return outcome;
    }
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    // Numeric-only naming means no name lookup is made per connection.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        close(fd);
        outcome.nameFailed = true;
        return outcome;
    }
    outcome.fd = fd;
    outcome.host = host;
    outcome.port = port;
    return outcome;
}

// Also counts buffer and memory shortage, which freeing a descriptor does not cure;
// isDescriptorTableFull keeps only the two errors a spare descriptor can relieve.
bool isDescriptorExhaustion(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool isDescriptorTableFull(int error)
{
    return error == EMFILE || error == ENFILE;
}

bool refusePeer(int listeningFd, int& error)
{
    int fd;
    do {
        // The peer is not named, so no address buffer is passed.
        fd = accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : errno;
        return false;
    }
    error = 0;
    close(fd);
    return true;
}

int openSpareDescriptor()
{
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// An unlimited soft limit gives -1, the same as a failed query.
long descriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return static_cast<long>(limit.rlim_cur);
}

int connectTo(const Address& address, int timeoutMs, int& error, int stopFd)
{
    error = 0;
    int fd = socket(address.family, address.socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // On a non-blocking socket the connect goes on in the background after EINPROGRESS, and also
    // after EINTR, so both are waited on below.
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(address.storage.data()), address.length);
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
        error = errno;
        close(fd);
        return -1;
    }
    // rc 0 means the connection was made at once (as can happen on loopback), and no wait is
    // needed.
    if (rc != 0) {
        // The connection is being made; wait for it with a limit, so that a
        // silent host cannot hold the caller for the kernel's long timeout.
        bool stopped = false;
        if (!waitWritableFor(fd, timeoutMs, stopFd, stopped)) {
            // A failed poll also ends up here as ETIMEDOUT, since waitWritableFor returns false
            // without setting stopped.
            error = stopped ? ECANCELED : ETIMEDOUT;
            close(fd);
            return -1;
        }
        int soError = 0;
        socklen_t length = sizeof soError;
        // SO_ERROR holds the result of the background connect, e.g. ECONNREFUSED from a closed
        // port.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        if (soError != 0) {
            error = soError;
            close(fd);
            return -1;
        }
    }
    return fd;
}

namespace {

// The outcome of one send or receive call that moved `moved` bytes (or
// failed with errno); `zeroIs` says what moving nothing means for that call.
IoResult ioOutcome(ssize_t moved, IoStatus zeroIs)
{
    IoResult result;
    if (moved > 0) {
        result.status = IoStatus::Done;
        result.count = moved;
    } else if (moved == 0) {
        result.status = zeroIs;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        result.status = IoStatus::WouldBlock;
    } else {
        result.status = IoStatus::Failed;
        result.error = errno;
    }
    return result;
}

} // namespace

// A length of 0 returns Done with count 0 without any system call; MSG_DONTWAIT keeps this one
// call non-blocking even on a descriptor that was made blocking.
IoResult sendSome(int fd, const char* bytes, std::size_t length, bool more)
{
    if (length == 0)
        return ioOutcome(0, IoStatus::Done);
    ssize_t sent;
    do {
        sent = send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    } while (sent < 0 && errno == EINTR);
    return ioOutcome(sent, IoStatus::Done);
}

IoResult sendFileSome(int fd, int fileFd, std::uint64_t offset, std::size_t length)
{
    if (length == 0)
        return ioOutcome(0, IoStatus::Done);
    // sendfile advances position instead of the file's own offset, so each call reads from the
    // offset it was given.
    off_t position = static_cast<off_t>(offset);
    ssize_t sent;
    // The socket is non-blocking, so this moves what fits now. SIGPIPE is
    // ignored process-wide (KLPlatformStopSignal::ignoreBrokenPipe;
    // sendfile takes no MSG_NOSIGNAL). Nothing moved
    // means the file holds no byte at offset.
    do {
        sent = sendfile(fd, fileFd, &position, length);
    } while (sent < 0 && errno == EINTR);
    return ioOutcome(sent, IoStatus::EndOfInput);
}

IoResult receiveSome(int fd, char* buffer, std::size_t capacity)
{
    // A capacity of 0 makes recv return 0, which is reported as Done with count 0 instead of
    // EndOfInput.
    ssize_t got;
    do {
        got = recv(fd, buffer, capacity, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    // Nothing read into no room is no end of input.
    return ioOutcome(got, capacity == 0 ? IoStatus::Done : IoStatus::EndOfInput);
}

IoResult receiveUrgent(int fd, char& byte)
{
    ssize_t got;
    do {
        got = recv(fd, &byte, 1, MSG_OOB | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == EINVAL) {
        // The urgent mark came before its byte, or nothing urgent is left.
        IoResult result;
        result.status = IoStatus::WouldBlock;
        return result;
    }
    return ioOutcome(got, IoStatus::EndOfInput);
}

int pollEntries(std::vector<PollEntry>& entries, int timeoutMs)
{
    // Every result flag is cleared first, so on a timeout or a failure each entry reports nothing.
    std::vector<pollfd> fds(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        fds[i].fd = entries[i].fd;
        fds[i].events =
            static_cast<short>((entries[i].wantRead ? POLLIN | POLLPRI : 0) | (entries[i].wantWrite ? POLLOUT : 0));
        fds[i].revents = 0;
        entries[i].readable = entries[i].urgent = entries[i].writable = false;
        entries[i].hangup = entries[i].invalid = false;
    }
    using Clock = std::chrono::steady_clock;
    // The deadline is taken once; a negative timeout is clamped to 0 only here, while wait keeps
    // -1, so poll waits with no limit and the deadline is never used.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int ready;
    int wait = timeoutMs;
    for (;;) {
        ready = poll(fds.data(), fds.size(), wait);
        if (ready >= 0 || errno != EINTR)
            break;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // E.g. a 1000 ms timeout interrupted after 300 ms waits 700 more; once the deadline
            // has passed, wait is 0 and the last poll only checks.
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
    if (ready <= 0)
        return ready < 0 ? -1 : 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        short revents = fds[i].revents;
        // Hang-up and error count as readable for a reader and writable for a writer, so the next
        // receive or send reports the end or the error instead of the caller waiting again.
        entries[i].readable = (revents & (POLLIN | POLLHUP | POLLERR)) != 0 && entries[i].wantRead;
        entries[i].urgent = (revents & POLLPRI) != 0;
        entries[i].writable = (revents & (POLLOUT | POLLERR | POLLHUP)) != 0 && entries[i].wantWrite;
        entries[i].hangup = (revents & (POLLHUP | POLLERR)) != 0;
        // poll counts a POLLNVAL entry as ready, so a closed descriptor ends the wait at once
        // instead of letting it run to the timeout.
        entries[i].invalid = (revents & POLLNVAL) != 0;
    }
    return ready;
}

bool waitReadable(int fd, int timeoutMs)
{
    std::vector<PollEntry> entries(1);
    entries[0].fd = fd;
    entries[0].wantRead = true;
    // A timeout or a failed poll gives false, like an entry that is not readable.
    return pollEntries(entries, timeoutMs) > 0 && entries[0].readable;
}

void shutdownWrite(int fd)
{
    if (fd >= 0)
        shutdown(fd, SHUT_WR);
}

void shutdownAndClose(int fd)
{
    if (fd < 0)
        return;
    // shutdown ends the connection for the peer even when other copies of the descriptor stay open
    // elsewhere; close alone would not.
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

void closeDescriptor(int fd)
{
    if (fd >= 0)
        close(fd);
}

} // namespace klplatform
