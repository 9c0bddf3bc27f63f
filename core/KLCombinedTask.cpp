// KLCombinedTask: see the header.
//
// Every registry operation takes the registry lock and the queue lock
// together, so the delivery thread can read the job registry under the queue
// lock alone. The delivery thread try-locks a target's busy lock while it
// holds the queue lock and never waits for one, so a job thread holding its
// own busy lock may post or join without deadlock.
#include "core/KLCombinedTask.h"

#include "core/KLGlobals.h"
#include "core/KLJob.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace {

// While every waiting message is for a busy job, the delivery thread looks
// again after a pause that doubles up to this (a post wakes it at once).
constexpr auto kFirstPause = std::chrono::microseconds(50);
constexpr auto kLongestPause = std::chrono::microseconds(1000);

} // namespace

KLCombinedTask::KLCombinedTask() : delivery_([this] { deliveryLoop(); })
{}

KLCombinedTask::~KLCombinedTask()
{
    stop_ = true;
    {
        std::lock_guard lock(queueLock_);
    }
    wakeUp_.notify_all();
    if (delivery_.joinable())
        delivery_.join();
}

std::string KLCombinedTask::createJoinedTask(KLJob& creator, const std::string& text)
{
    const std::string task = joinedTaskNameGenerator.next();
    std::scoped_lock lock(registryLock_, queueLock_);
    creator.joined_ = true;
    taskCreators_[task] = creator.name();
    taskTexts_[task] = text;
    jobs_[creator.name()] = &creator;
    tasksOfJob_[creator.name()].insert(task);
    members_[task].insert(creator.name());
    return task;
}

bool KLCombinedTask::joinJoinedTask(const std::string& task, KLJob& job)
{
    std::scoped_lock lock(registryLock_, queueLock_);
    if (taskCreators_.count(task) == 0)
        return false;
    job.joined_ = true;
    jobs_[job.name()] = &job;
    tasksOfJob_[job.name()].insert(task);
    members_[task].insert(job.name());
    return true;
}

bool KLCombinedTask::leaveJoinedTask(const std::string& task, const std::string& jobName)
{
    std::scoped_lock lock(registryLock_, queueLock_);
    const auto creator = taskCreators_.find(task);
    if (creator == taskCreators_.end())
        return false;
    if (creator->second == jobName) {
        // The creator dissolves the task silently.
        const std::set<std::string> members = members_[task];
        for (const std::string& member : members)
            removeMembershipLocked(task, member);
        eraseTaskLocked(task);
        return true;
    }
    const auto ownTasks = tasksOfJob_.find(jobName);
    if (ownTasks == tasksOfJob_.end() || ownTasks->second.count(task) == 0)
        return false;
    removeMembershipLocked(task, jobName);
    dropMemberLocked(task, jobName, laterText);
    return true;
}

bool KLCombinedTask::leaveAllJoinedTasks(const std::string& jobName)
{
    std::scoped_lock lock(registryLock_, queueLock_);
    const auto ownTasks = tasksOfJob_.find(jobName);
    if (ownTasks == tasksOfJob_.end())
        return false;
    const std::set<std::string> tasks = ownTasks->second;
    for (const std::string& task : tasks)
        dropMemberLocked(task, jobName, laterAllText);
    tasksOfJob_.erase(jobName);
    jobs_.erase(jobName);
    return true;
}

bool KLCombinedTask::post(const std::string& target, const KLJobMessage& message)
{
    {
        std::lock_guard lock(queueLock_);
        std::deque<Pending>& pending = queues_[target];
        // "Input is waiting" says nothing new while the same notice for the
        // same connection is still queued: the receiver takes all waiting
        // input at once. Folding them keeps a busy receiver's queue from
        // growing with every chunk a peer sends.
        const bool alreadyQueued =
            message.code == KLJobMessageInputWaiting &&
            std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.message == message; });
        if (!alreadyQueued)
            pending.push_back({nextSequence_++, message});
    }
    wakeUp_.notify_all();
    return true;
}

void KLCombinedTask::wake()
{
    {
        std::lock_guard lock(queueLock_);
    }
    wakeUp_.notify_all();
}

void KLCombinedTask::queueLocked(const std::string& target, const KLJobMessage& message)
{
    queues_[target].push_back({nextSequence_++, message});
    wakeUp_.notify_all();
}

void KLCombinedTask::removeMembershipLocked(const std::string& task, const std::string& jobName)
{
    const auto ownTasks = tasksOfJob_.find(jobName);
    if (ownTasks == tasksOfJob_.end())
        return;
    ownTasks->second.erase(task);
    if (ownTasks->second.empty()) {
        tasksOfJob_.erase(ownTasks);
        jobs_.erase(jobName);
    }
}

void KLCombinedTask::dropMemberLocked(const std::string& task, const std::string& jobName, const char* notice)
{
    std::set<std::string>& members = members_[task];
    members.erase(jobName);
    if (members.size() == 1) {
        const std::string last = *members.begin();
        queueLocked(last, KLJobMessage(last, KLJobMessageOthersLeft, notice));
    }
    if (members.empty())
        eraseTaskLocked(task);
}

void KLCombinedTask::eraseTaskLocked(const std::string& task)
{
    members_.erase(task);
    taskCreators_.erase(task);
    taskTexts_.erase(task);
}

KLJob* KLCombinedTask::takeDeliverable(KLJobMessage& message)
{
    // Targets in the order of their oldest waiting message.
    std::vector<std::pair<std::uint64_t, std::string>> heads;
    heads.reserve(queues_.size());
    for (const auto& [target, pending] : queues_)
        heads.emplace_back(pending.front().sequence, target);
    std::sort(heads.begin(), heads.end());

    for (const auto& [sequence, target] : heads) {
        const auto registered = jobs_.find(target);
        if (registered == jobs_.end()) {
            // Nobody can register while we hold the queue lock, so every
            // message behind this one for the same name would be dropped too.
            queues_.erase(target);
            continue;
        }
        KLJob* job = registered->second;
        if (!job->busyLock().try_lock())
            continue; // its messages wait; other targets go on
        auto pending = queues_.find(target);
        message = std::move(pending->second.front().message);
        pending->second.pop_front();
        if (pending->second.empty())
            queues_.erase(pending);
        return job;
    }
    return nullptr;
}

void KLCombinedTask::deliveryLoop()
{
    std::unique_lock lock(queueLock_);
    auto pause = kFirstPause;
    while (!stop_) {
        if (queues_.empty()) {
            wakeUp_.wait(lock, [this] { return stop_ || !queues_.empty(); });
            continue;
        }
        KLJobMessage message;
        KLJob* job = takeDeliverable(message);
        if (job == nullptr) {
            if (queues_.empty())
                continue;
            // Every waiting message is for a busy job.
            wakeUp_.wait_for(lock, pause);
            pause = std::min(pause * 2, kLongestPause);
            continue;
        }
        pause = kFirstPause;
        lock.unlock();
        try {
            job->handleMessage(message);
        } catch (...) {
            // A failing handler must not stop delivery to everyone else.
        }
        // The job may be destroyed as soon as its busy lock is free: this is
        // the last use of it.
        job->busyLock().unlock();
        std::this_thread::yield();
        lock.lock();
    }
}
