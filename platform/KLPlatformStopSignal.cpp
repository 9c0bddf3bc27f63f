// KLPlatformStopSignal: blocked stop signals read through a signalfd.
#include "platform/KLPlatformStopSignal.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

namespace {
// Written once by install on the main thread, read afterwards by the main
// loop's waiters.
int signalDescriptor = -1;

// SIGHUP is left alone when the program was started with it ignored
// (nohup): a blocked signal is kept pending even when ignored, and would end
// a program that was asked to outlive its terminal.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    struct sigaction hangup {};
    if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaddset(&set, SIGHUP);
    return set;
}
} // namespace

void KLPlatformStopSignal::blockInThisThread()
{
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void KLPlatformStopSignal::ignoreBrokenPipe()
{
    ::signal(SIGPIPE, SIG_IGN);
}

bool KLPlatformStopSignal::install()
{
    ignoreBrokenPipe();
    // Started in the background of an interactive shell, a read of the
    // terminal would stop the whole process (and every request with it);
    // with SIGTTIN ignored the read fails instead, and the console waits
    // until the program is back in the foreground.
    ::signal(SIGTTIN, SIG_IGN);
    if (signalDescriptor >= 0)
        return true;
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The descriptor is never read: a signal stays pending, so it stays
    // readable for every later look, like a stop that was asked for once.
    signalDescriptor = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalDescriptor < 0) {
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    return true;
}

int KLPlatformStopSignal::waitHandle()
{
    return signalDescriptor;
}

void KLPlatformStopSignal::wait()
{
    if (signalDescriptor < 0)
        return;
    pollfd entry{signalDescriptor, POLLIN, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
}
