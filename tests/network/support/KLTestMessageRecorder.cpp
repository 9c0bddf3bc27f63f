// A job that records the job messages delivered to it.
#include "KLTestMessageRecorder.h"

#include <chrono>

KLTestMessageRecorder::KLTestMessageRecorder()
{
    // The task is joined in the constructor, which is what makes the job reachable on the bus
    // right away.
    createJoinedTask("recorder");
}

KLTestMessageRecorder::~KLTestMessageRecorder()
{
    // The destructor body runs before the members are destroyed, so the job leaves the bus while
    // messages_ and the lock still exist.
    detachFromBus();
}

bool KLTestMessageRecorder::handleMessage(KLJobMessage& message)
{
    std::lock_guard<std::mutex> lock(lock_);
    // Messages are copied and kept in arrival order; codesFor reports codes in that same order.
    messages_.push_back(message);
    changed_.notify_all();
    return true;
}

std::vector<KLJobMessageCode> KLTestMessageRecorder::codesFor(const std::string& name)
{
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<KLJobMessageCode> codes;
    for (const KLJobMessage& message : messages_) {
        if (message.name == name)
            codes.push_back(message.code);
    }
    return codes;
}

bool KLTestMessageRecorder::waitFor(const std::function<bool(const std::vector<KLJobMessage>&)>& condition,
                                    int timeoutMs)
{
    std::unique_lock<std::mutex> lock(lock_);
    // The condition runs with lock_ held, so it must not call codesFor or waitFor, because
    // std::mutex is not recursive.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(messages_); });
}

bool KLTestMessageRecorder::waitForCode(const std::string& name, KLJobMessageCode code, int timeoutMs)
{
    return waitFor(
        [&](const std::vector<KLJobMessage>& messages) {
            for (const KLJobMessage& message : messages) {
                if (message.name == name && message.code == code)
                    return true;
            }
            return false;
        },
        timeoutMs);
}
