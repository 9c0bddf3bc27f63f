// KLPlatformStopSignal: self-pipe signal handling.
#include "platform/KLPlatformStopSignal.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {
// Written once by install on the main thread before any signal is handled,
// read afterwards by the handler and the waiters.
int pipeEnds[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: once the pipe holds a byte further requests add nothing.
    [[maybe_unused]] ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}
} // namespace

void KLPlatformStopSignal::ignoreBrokenPipe()
{
    ::signal(SIGPIPE, SIG_IGN);
}

bool KLPlatformStopSignal::install()
{
    ignoreBrokenPipe();
    // Started in the background of an interactive shell, a read of the
    // terminal would stop the whole process (and every request with it);
    // with SIGTTIN ignored the read fails instead, which the console takes
    // as the end of its input.
    ::signal(SIGTTIN, SIG_IGN);
    if (pipeEnds[0] >= 0)
        return true;
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeEnds[0] = pipeEnds[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}

int KLPlatformStopSignal::waitHandle()
{
    return pipeEnds[0];
}

void KLPlatformStopSignal::wait()
{
    if (pipeEnds[0] < 0)
        return;
    pollfd entry{pipeEnds[0], POLLIN, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
}

void KLPlatformStopSignal::request()
{
    if (pipeEnds[1] >= 0)
        onStopSignal(0);
}
