// A job for bus tests: records the messages it gets and lets a test wait for
// them with a deadline, so a fault shows as a failure instead of a hang.
#pragma once

#include "core/KLJob.h"
#include "core/KLJobMessage.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

class KLRecordingJob : public KLJob {
public:
    ~KLRecordingJob() override;

    bool handleMessage(KLJobMessage& message) override;
    // True once at least count messages arrived (waits up to 10 s).
    bool waitForCount(std::size_t count);
    std::vector<KLJobMessage> received();
    // Runs inside handleMessage before the message is recorded.
    std::function<void(KLJobMessage&)> onMessage;

private:
    // Guards received_.
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<KLJobMessage> received_;
};
