// KLCombinedTask: see the header.
//
// Every registry operation takes the registry lock and the queue lock
// together, so the delivery thread can read the job registry under the queue
// lock alone. The delivery thread try-locks a target's busy lock while it
// holds the queue lock and never waits for one, so a job thread holding its
// own busy lock may post or join without deadlock.
//
// Every step of a delivery is a constant amount of work: the turn order is a
// list kept as messages are queued and taken, each target knows its job,
// and a job that leaves the bus takes its waiting messages with it.
#include "core/KLCombinedTask.h"

#include "core/KLGlobals.h"
#include "core/KLJob.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// While every waiting message is for a busy job, the delivery thread looks
// again after a pause that doubles up to this (a post wakes it at once).
constexpr auto kFirstPause = std::chrono::microseconds(50);
constexpr auto kLongestPause = std::chrono::microseconds(1000);

// The bus whose wakes the current thread holds, and whether one is owed.
thread_local KLCombinedTask* wakesHeldFor = nullptr;
thread_local bool wakeOwed = false;

} // namespace

KLCombinedTask::KLCombinedTask() : delivery_([this] { deliveryLoop(); })
{
    std::lock_guard lock(queueLock_);
    spareTargets_.reserve(sparesKept);
}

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
    std::string name = joinedTaskNameGenerator.next();
    std::scoped_lock lock(registryLock_, queueLock_);
    const auto made = tasks_.try_emplace(name).first;
    Task& task = made->second;
    task.name = &made->first;
    task.creator = shareTextLocked(creator.name());
    task.text = shareTextLocked(text);
    addInNameOrder(registerLocked(creator).tasks, task);
    task.members.push_back(&creator);
    return name;
}

bool KLCombinedTask::joinJoinedTask(const std::string& taskName, KLJob& job)
{
    std::scoped_lock lock(registryLock_, queueLock_);
    const auto found = tasks_.find(taskName);
    if (found == tasks_.end())
        return false;
    Task& task = found->second;
    if (addInNameOrder(registerLocked(job).tasks, task))
        task.members.push_back(&job);
    return true;
}

bool KLCombinedTask::leaveJoinedTask(const std::string& taskName, const std::string& jobName)
{
    std::scoped_lock lock(registryLock_, queueLock_);
    const auto found = tasks_.find(taskName);
    if (found == tasks_.end())
        return false;
    Task& task = found->second;
    if (*task.creator == jobName) {
        // The creator dissolves the task silently.
        const std::vector<KLJob*> members = task.members;
        for (KLJob* member : members)
            removeMembershipLocked(task, *member);
        eraseTaskLocked(task);
        return true;
    }
    const auto member = jobs_.find(jobName);
    if (member == jobs_.end())
        return false;
    const std::vector<Task*>& own = member->second.tasks;
    if (std::find(own.begin(), own.end(), &task) == own.end())
        return false;
    KLJob& job = *member->second.job;
    removeMembershipLocked(task, job);
    dropMemberLocked(task, job, laterText);
    return true;
}

bool KLCombinedTask::leaveAllJoinedTasks(const std::string& jobName)
{
    std::scoped_lock lock(registryLock_, queueLock_);
    const auto member = jobs_.find(jobName);
    if (member == jobs_.end())
        return false;
    KLJob& job = *member->second.job;
    const std::vector<Task*> tasks = std::move(member->second.tasks);
    // Each task dropped here is one of the job's, so the others stay.
    for (Task* task : tasks)
        dropMemberLocked(*task, job, laterAllText);
    unregisterLocked(jobName);
    return true;
}

bool KLCombinedTask::post(const std::string& target, const KLJobMessage& message)
{
    {
        std::lock_guard lock(queueLock_);
        queueLocked(target, message);
    }
    wakeAfterPost();
    return true;
}

bool KLCombinedTask::postToEach(std::initializer_list<std::reference_wrapper<const std::string>> targets,
                                const KLJobMessage& message)
{
    {
        std::lock_guard lock(queueLock_);
        for (const std::string& target : targets)
            queueLocked(target, message);
    }
    wakeAfterPost();
    return true;
}

void KLCombinedTask::wake()
{
    {
        std::lock_guard lock(queueLock_);
    }
    wakeUp_.notify_all();
}

void KLCombinedTask::wakeAfterPost()
{
    if (wakesHeldFor == this) {
        wakeOwed = true;
        return;
    }
    wakeUp_.notify_all();
}

void KLCombinedTask::holdWakes()
{
    if (wakesHeldFor != nullptr)
        wakesHeldFor->releaseWakes();
    wakesHeldFor = this;
}

void KLCombinedTask::flushWakes()
{
    if (wakesHeldFor != this || !wakeOwed)
        return;
    wakeOwed = false;
    // The messages were queued under the queue lock before this: a delivery
    // thread about to wait sees them, one already waiting is woken here.
    wakeUp_.notify_all();
}

bool KLCombinedTask::owesWake() const
{
    return wakesHeldFor == this && wakeOwed;
}

void KLCombinedTask::releaseWakes()
{
    if (wakesHeldFor != this)
        return;
    flushWakes();
    wakesHeldFor = nullptr;
}

KLCombinedTask::Counts KLCombinedTask::counts()
{
    std::lock_guard lock(queueLock_);
    return counts_;
}

void KLCombinedTask::queueLocked(const std::string& target, const KLJobMessage& message)
{
    auto waiting = targets_.find(target);
    KLJob* job = nullptr;
    if (waiting != targets_.end()) {
        job = waiting->second.job;
    } else if (const auto registered = jobs_.find(target); registered != jobs_.end()) {
        job = registered->second.job;
    }
    if (job == nullptr && unclaimed_ >= unclaimedLimit) {
        // Names that never register would otherwise keep their messages for
        // as long as the delivery thread is held up.
        ++counts_.droppedOverLimit;
        return;
    }
    Target& queue = waiting != targets_.end() ? waiting->second : makeTargetLocked(target, job);
    if (message.code == KLJobMessageInputWaiting) {
        // "Input is waiting" says nothing new while the same notice for the
        // same connection is still queued: the receiver takes all waiting
        // input at once. Folding them keeps a busy receiver's queue from
        // growing with every chunk a peer sends.
        const auto [first, last] = queue.inputNotices.equal_range(message.name);
        if (std::any_of(first, last, [&](const auto& notice) { return *notice.second == message; }))
            return;
        queue.inputNotices.emplace(message.name, &appendMessageLocked(queue, message));
    } else {
        appendMessageLocked(queue, message);
    }
    if (job == nullptr)
        ++unclaimed_;
}

KLJobMessage KLCombinedTask::takeFirstLocked(Target& target)
{
    KLJobMessage& first = target.messages.front();
    if (first.code == KLJobMessageInputWaiting) {
        const auto [from, to] = target.inputNotices.equal_range(first.name);
        const auto self = std::find_if(from, to, [&](const auto& notice) { return notice.second == &first; });
        if (self != to)
            target.inputNotices.erase(self);
    }
    KLJobMessage message = std::move(first);
    if (spareMessages_.size() < sparesKept)
        spareMessages_.splice(spareMessages_.end(), target.messages, target.messages.begin());
    else
        target.messages.pop_front();
    return message;
}

KLJobMessage& KLCombinedTask::appendMessageLocked(Target& target, const KLJobMessage& message)
{
    if (spareMessages_.empty()) {
        target.messages.push_back(message);
    } else {
        // The place's strings were moved out when its message was taken, so
        // this copy allocates no more than a new one would.
        target.messages.splice(target.messages.end(), spareMessages_, spareMessages_.begin());
        target.messages.back() = message;
    }
    return target.messages.back();
}

KLCombinedTask::Target& KLCombinedTask::makeTargetLocked(const std::string& name, KLJob* job)
{
    auto made = targets_.end();
    if (spareTargets_.empty()) {
        made = targets_.try_emplace(name).first;
    } else {
        // A spare node keeps its key's buffer and its notice index's buckets.
        auto node = std::move(spareTargets_.back());
        spareTargets_.pop_back();
        node.key() = name;
        made = targets_.insert(std::move(node)).position;
    }
    Target& target = made->second;
    target.name = &made->first;
    target.job = job;
    appendToTurnLocked(target);
    return target;
}

void KLCombinedTask::eraseTargetLocked(Target& target)
{
    removeFromTurnLocked(target);
    auto node = targets_.extract(targets_.find(*target.name));
    if (spareTargets_.size() >= sparesKept)
        return;
    node.mapped().messages.clear();
    node.mapped().inputNotices.clear();
    spareTargets_.push_back(std::move(node));
}

void KLCombinedTask::appendToTurnLocked(Target& target)
{
    target.previous = lastInTurn_;
    target.next = nullptr;
    if (lastInTurn_ != nullptr)
        lastInTurn_->next = &target;
    else
        firstInTurn_ = &target;
    lastInTurn_ = &target;
}

void KLCombinedTask::removeFromTurnLocked(Target& target)
{
    if (target.previous != nullptr)
        target.previous->next = target.next;
    else
        firstInTurn_ = target.next;
    if (target.next != nullptr)
        target.next->previous = target.previous;
    else
        lastInTurn_ = target.previous;
    target.previous = target.next = nullptr;
}

KLCombinedTask::Member& KLCombinedTask::registerLocked(KLJob& job)
{
    job.joined_ = true;
    // The key views the job's own name, which outlives the entry: a job
    // leaves every task before its name is destroyed.
    const auto [entry, added] = jobs_.try_emplace(std::string_view(job.name()));
    if (!added)
        return entry->second;
    entry->second.job = &job;
    const auto waiting = targets_.find(job.name());
    if (waiting != targets_.end() && waiting->second.job == nullptr) {
        unclaimed_ -= waiting->second.messages.size();
        waiting->second.job = &job;
    }
    return entry->second;
}

void KLCombinedTask::unregisterLocked(const std::string& jobName)
{
    jobs_.erase(jobName);
    const auto waiting = targets_.find(jobName);
    if (waiting == targets_.end())
        return;
    // A registered name's messages are its job's (none of them counts as
    // unclaimed), and with the job gone they could only ever be dropped.
    counts_.droppedAtLeave += waiting->second.messages.size();
    eraseTargetLocked(waiting->second);
}

void KLCombinedTask::removeMembershipLocked(Task& task, KLJob& job)
{
    const auto member = jobs_.find(job.name());
    if (member == jobs_.end())
        return;
    std::vector<Task*>& own = member->second.tasks;
    own.erase(std::remove(own.begin(), own.end(), &task), own.end());
    if (own.empty())
        unregisterLocked(job.name());
}

void KLCombinedTask::dropMemberLocked(Task& task, KLJob& job, const char* notice)
{
    std::vector<KLJob*>& members = task.members;
    members.erase(std::remove(members.begin(), members.end(), &job), members.end());
    if (members.size() == 1) {
        const std::string& last = members.front()->name();
        queueLocked(last, KLJobMessage(last, KLJobMessageOthersLeft, notice));
        wakeUp_.notify_all();
    }
    if (members.empty())
        eraseTaskLocked(task);
}

void KLCombinedTask::eraseTaskLocked(Task& task)
{
    releaseTextLocked(task.creator);
    releaseTextLocked(task.text);
    tasks_.erase(tasks_.find(*task.name));
}

bool KLCombinedTask::addInNameOrder(std::vector<Task*>& tasks, Task& task)
{
    // The newest name mostly sorts last, but names come from the clock,
    // which may have been set back.
    const auto place = std::lower_bound(tasks.begin(), tasks.end(), &task,
                                        [](const Task* a, const Task* b) { return *a->name < *b->name; });
    if (place != tasks.end() && *place == &task)
        return false;
    tasks.insert(place, &task);
    return true;
}

const std::string* KLCombinedTask::shareTextLocked(const std::string& text)
{
    const auto entry = sharedTexts_.try_emplace(text, 0).first;
    ++entry->second;
    return &entry->first;
}

void KLCombinedTask::releaseTextLocked(const std::string* text)
{
    const auto entry = sharedTexts_.find(*text);
    if (entry != sharedTexts_.end() && --entry->second == 0)
        sharedTexts_.erase(entry);
}

KLJob* KLCombinedTask::takeDeliverable(KLJobMessage& message, const KLJob* justFreed, bool& againSoon)
{
    Target* next = nullptr;
    for (Target* target = firstInTurn_; target != nullptr; target = next) {
        next = target->next;
        if (target->job != nullptr && target->job == justFreed) {
            // The job's own thread may be waiting for the busy lock that was
            // just let go; taking it straight back could keep that thread
            // out for as long as messages for the job keep coming.
            againSoon = true;
            return nullptr;
        }
        ++counts_.targetsVisited;
        if (target->job == nullptr) {
            // Nobody can register while we hold the queue lock, so every
            // message waiting for this name would be dropped here too.
            counts_.droppedUnregistered += target->messages.size();
            unclaimed_ -= target->messages.size();
            eraseTargetLocked(*target);
            continue;
        }
        KLJob* job = target->job;
        if (!job->busyLock().try_lock())
            continue; // it keeps its place; its messages wait while others go on
        message = takeFirstLocked(*target);
        if (target->messages.empty()) {
            eraseTargetLocked(*target);
        } else if (target != lastInTurn_) {
            // Its turn is over: a job with many messages waiting does not
            // keep the others from theirs.
            removeFromTurnLocked(*target);
            appendToTurnLocked(*target);
        }
        ++counts_.delivered;
        return job;
    }
    return nullptr;
}

void KLCombinedTask::deliveryLoop()
{
    std::unique_lock lock(queueLock_);
    auto pause = kFirstPause;
    // The job whose busy lock the last delivery let go, until another job
    // has had a delivery or the thread has stepped aside once. Only compared,
    // never used: the job may be gone.
    const KLJob* justFreed = nullptr;
    while (!stop_) {
        if (firstInTurn_ == nullptr) {
            justFreed = nullptr;
            wakeUp_.wait(lock, [this] { return stop_ || firstInTurn_ != nullptr; });
            continue;
        }
        KLJobMessage message;
        bool againSoon = false;
        KLJob* job = takeDeliverable(message, justFreed, againSoon);
        if (againSoon) {
            // A thread waiting for that job's busy lock gets its chance
            // first. Deliveries that go to other jobs in between need no
            // such step: the lock is free while they run.
            justFreed = nullptr;
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
            continue;
        }
        if (job == nullptr) {
            if (firstInTurn_ == nullptr)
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
        justFreed = job;
        lock.lock();
    }
}
