/*
 * handleMessage runs onMessage, stores a copy of the message under lock_ and wakes waiters.
 * waitForCount and received read the messages under that same lock.
 */
#include "KLRecordingJob.h"

KLRecordingJob::~KLRecordingJob()
{
    detachFromBus();
}

bool KLRecordingJob::handleMessage(KLJobMessage& message)
{
    // onMessage runs before lock_ is taken, so it can call received() without deadlocking.
    if (onMessage)
        onMessage(message);
    {
        std::lock_guard guard(lock_);
        received_.push_back(message);
    }
    arrived_.notify_all();
    return true;
}

bool KLRecordingJob::waitForCount(std::size_t count)
{
    std::unique_lock guard(lock_);
    return arrived_.wait_for(guard, std::chrono::seconds(10), [&] { return received_.size() >= count; });
}

std::vector<KLJobMessage> KLRecordingJob::received()
{
    std::lock_guard guard(lock_);
    return received_;
}
