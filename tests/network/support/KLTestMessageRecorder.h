// A job that records the job messages the bus delivers to it, for tests that
// check who was told what. It is reachable on the bus from construction.
#pragma once

#include "core/KLJob.h"
#include "core/KLJobMessage.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class KLTestMessageRecorder : public KLJob {
public:
    KLTestMessageRecorder();
    ~KLTestMessageRecorder() override;

    bool handleMessage(KLJobMessage& message) override;
    // Codes of the messages received so far about the named object.
    std::vector<KLJobMessageCode> codesFor(const std::string& name);
    // Waits (bounded) until the condition on the received messages holds.
    bool waitFor(const std::function<bool(const std::vector<KLJobMessage>&)>& condition, int timeoutMs = 5000);
    // Waits until a message with the code about the named object arrived.
    bool waitForCode(const std::string& name, KLJobMessageCode code, int timeoutMs = 5000);

private:
    // Guards messages_.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<KLJobMessage> messages_;
};
