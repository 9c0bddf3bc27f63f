// KLLoopAcceptor: see the header.
#include "network/kltransceiver/KLLoopAcceptor.h"

#include <mutex>
#include <utility>

KLLoopAcceptor::KLLoopAcceptor(std::array<int, 2> descriptors, Take take, HandBack handBack)
    : descriptors_(descriptors), take_(std::move(take)), handBack_(std::move(handBack))
{}

bool KLLoopAcceptor::stopAccepting()
{
    bool expected = true;
    // Only the call that finds accepting true turns it false, so simultaneous stops hand back
    // once; later calls return false until resumeAccepting.
    if (!accepting_.compare_exchange_strong(expected, false))
        return false;
    // A changed count tells each loop to update its poller.
    generation_.fetch_add(1);
    if (handBack_)
        handBack_();
    return true;
}

void KLLoopAcceptor::resumeAccepting()
{
    accepting_ = true;
    generation_.fetch_add(1);
}

void KLLoopAcceptor::close()
{
    // The exclusive lock waits until every loop has left whileOpen.
    std::unique_lock<std::shared_mutex> use(useLock_);
    closed_ = true;
}
