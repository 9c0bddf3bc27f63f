// KLCombinedTask: the process-wide registry of joined tasks and the job
// message bus (one instance, globalCombinedTask). A joined task is a named
// group of jobs that one job creates and others join; a job is reachable on
// the bus exactly while it is a member of at least one joined task.
//
// Threads: any job thread (registry operations, posts), the delivery thread
// owned by this object, and the thread that runs the process's exit code.
// The delivery thread hands messages to a job one at a time, only while the
// job's busy lock is free, and in the order they were posted for that job.
// A busy job holds back only its own messages.
#pragma once

#include "core/KLJobMessage.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class KLJob;

class KLCombinedTask {
public:
    // Starts the delivery thread.
    KLCombinedTask();
    KLCombinedTask(const KLCombinedTask&) = delete;
    KLCombinedTask& operator=(const KLCombinedTask&) = delete;
    // Stops and joins the delivery thread (a delivery under way finishes
    // first); messages still queued are dropped.
    ~KLCombinedTask();

    // A new joined task with the creator as its first member; its name.
    std::string createJoinedTask(KLJob& creator, const std::string& text);
    // True when the task exists and the job is now a member.
    bool joinJoinedTask(const std::string& task, KLJob& job);
    // The creator leaving dissolves the task without a message; a member
    // leaving tells the one member left, if exactly one is, with KLJobMessageOthersLeft
    // "kommt später". True when the task existed and the job was in it.
    bool leaveJoinedTask(const std::string& task, const std::string& jobName);
    // Leaves every task of the job (a task it created lives on with its
    // other members), telling each single member left with KLJobMessageOthersLeft
    // "kommt später A". True when the job belonged to any task.
    bool leaveAllJoinedTasks(const std::string& jobName);
    // Queues a copy of the message for the target. A code-8 message equal
    // to one still queued for the target is not queued twice. Always true.
    bool post(const std::string& target, const KLJobMessage& message);
    // Wakes the delivery thread without queuing anything.
    void wake();

    // The texts of the code-6 messages the bus sends, as UTF-8 bytes.
    static constexpr const char laterText[] = "kommt sp\xC3\xA4ter";
    static constexpr const char laterAllText[] = "kommt sp\xC3\xA4ter A";

private:
    struct Pending {
        std::uint64_t sequence;
        KLJobMessage message;
    };

    void deliveryLoop();
    // Under the queue lock: takes the oldest message whose target is
    // registered and not busy, with that target's busy lock held; drops the
    // messages of unregistered targets on the way. Null when none.
    KLJob* takeDeliverable(KLJobMessage& message);
    // Under both locks: queues for a member and wakes the delivery thread.
    void queueLocked(const std::string& target, const KLJobMessage& message);
    // Under both locks: the member's task set loses the task; a job left in
    // no task leaves the registry.
    void removeMembershipLocked(const std::string& task, const std::string& jobName);
    // Under both locks: the job leaves the task's members; a single member
    // left is told with KLJobMessageOthersLeft and the notice, an empty task is erased.
    void dropMemberLocked(const std::string& task, const std::string& jobName, const char* notice);
    void eraseTaskLocked(const std::string& task);

    // Registry lock: taken together with the queue lock by every registry
    // operation.
    std::recursive_mutex registryLock_;
    // Guards the queue; the registry maps below change only under both locks,
    // so the delivery thread may read them under this lock alone.
    std::mutex queueLock_;
    std::condition_variable wakeUp_;

    std::map<std::string, std::string> taskCreators_;         // task -> creator job name
    std::map<std::string, std::string> taskTexts_;            // task -> text given at creation
    std::map<std::string, KLJob*> jobs_;                      // job name -> job (not owned)
    std::map<std::string, std::set<std::string>> tasksOfJob_; // job name -> its tasks
    std::map<std::string, std::set<std::string>> members_;    // task -> member job names

    // Messages per target, oldest first; the sequence numbers keep the order
    // of posting across targets.
    std::map<std::string, std::deque<Pending>> queues_;
    std::uint64_t nextSequence_ = 0;

    std::atomic<bool> stop_{false};
    std::thread delivery_;
};
