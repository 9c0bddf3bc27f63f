// KLJob: see the header.
#include "core/KLJob.h"

#include "core/KLCombinedTask.h"
#include "core/KLGlobals.h"
#include "core/KLJobMessage.h"

#include <utility>

KLJob::KLJob() = default;

void KLJob::makeName() const
{
    std::lock_guard guard(currentTaskLock_);
    if (named_.load(std::memory_order_relaxed))
        return;
    name_ = jobNameGenerator.next();
    named_.store(true, std::memory_order_release);
}

KLJob::~KLJob()
{
    // Not virtual here: the derived parts are already gone.
    detachFromBus();
}

void KLJob::detachFromBus()
{
    // Most messages never join a task: they skip the bus's locks entirely.
    if (!joined_)
        return;
    globalCombinedTask.leaveAllJoinedTasks(name());
    // The delivery thread took the busy lock before it let go of the bus's
    // queue lock, and the leave above needed that lock: so a delivery to
    // this job is either over or holds the busy lock now.
    std::lock_guard wait(busyLock_);
}

bool KLJob::handleMessage(KLJobMessage&)
{
    return true;
}

bool KLJob::postMessage(const std::string&, const KLJobMessage&)
{
    return false;
}

std::string KLJob::createJoinedTask(const std::string& text)
{
    return globalCombinedTask.createJoinedTask(*this, text);
}

bool KLJob::leaveJoinedTask(const std::string& task)
{
    return globalCombinedTask.leaveJoinedTask(task, name());
}

bool KLJob::leaveAllJoinedTasks()
{
    if (!joined_)
        return false;
    return globalCombinedTask.leaveAllJoinedTasks(name());
}

void KLJob::setState(int state)
{
    // The exchange makes a request pending only once: of two threads asking
    // for the same state, one runs the check.
    int pending = requestedState_.load();
    do {
        if (state == state_.load() || state == pending)
            return;
    } while (!requestedState_.compare_exchange_weak(pending, state));
    if (!stateCheck_ || (*stateCheck_)(state))
        state_ = state;
}

bool KLJob::joinJoinedTask(const std::string& task)
{
    {
        std::lock_guard guard(currentTaskLock_);
        currentTask_ = task;
    }
    return globalCombinedTask.joinJoinedTask(task, *this);
}

bool KLJob::leaveCurrentJoinedTask(const std::string& task)
{
    if (!task.empty())
        return leaveJoinedTask(task);
    std::string current;
    {
        std::lock_guard guard(currentTaskLock_);
        current = std::exchange(currentTask_, std::string());
    }
    return leaveJoinedTask(current);
}

void KLJob::forgetCurrentJoinedTask()
{
    std::lock_guard guard(currentTaskLock_);
    std::string().swap(currentTask_);
}

std::string KLJob::newJoinedTask(const std::string& text)
{
    return createJoinedTask(text);
}

std::string KLJob::currentJoinedTask() const
{
    std::lock_guard guard(currentTaskLock_);
    return currentTask_;
}

void KLJob::setStateCheck(std::function<bool(int)> check)
{
    stateCheck_ = check ? std::make_unique<const std::function<bool(int)>>(std::move(check)) : nullptr;
}
