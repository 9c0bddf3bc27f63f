// KLJobWithTimeout: see the header.
#include "core/KLJobWithTimeout.h"

KLJobWithTimeout::KLJobWithTimeout(std::uint64_t timeoutMicroseconds)
    : timeout_(timeoutMicroseconds), inactivity_(timeoutMicroseconds)
{}

bool KLJobWithTimeout::timedOut()
{
    // Setting alive_ false here also stops touch from restarting the timer, so expiry is final.
    if (alive_ && inactivity_.expired())
        alive_ = false;
    return !alive_;
}
