// KLCombinedTask: the process-wide registry of joined tasks and the job
// message bus (one instance, globalCombinedTask). A joined task is a named
// group of jobs that one job creates and others join; a job is reachable on
// the bus exactly while it is a member of at least one joined task.
//
// Threads: any job thread (registry operations, posts), the delivery thread
// owned by this object, and the thread that runs the process's exit code.
// The delivery thread hands messages to a job one at a time, only while the
// job's busy lock is free, and in the order they were posted for that job.
// A busy job holds back only its own messages. Targets with waiting messages
// take turns: one message per turn, in the order their first waiting message
// came, so each delivery costs the same however many targets wait.
#pragma once

#include "core/KLJobMessage.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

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
    // to one still queued for the target is not queued twice. A message for
    // a name that is not registered waits for its turn in case the name
    // registers first, but only while fewer than unclaimedLimit such
    // messages wait; past that it is dropped and counted. Always true.
    bool post(const std::string& target, const KLJobMessage& message);
    // Queues a copy for each target in the order given, as post does for
    // each, under one lock and with one wake of the delivery thread (a
    // connection's end is told to three parties at once).
    bool postToEach(std::initializer_list<std::reference_wrapper<const std::string>> targets,
                    const KLJobMessage& message);
    // Wakes the delivery thread without queuing anything.
    void wake();
    // From here on, posts made on the calling thread owe the delivery
    // thread a wake instead of giving it at once; flushWakes gives the one
    // owed. An event loop holds its wakes and flushes before it blocks, so
    // the messages of one pass (a connection's end, a request done) cost
    // the delivery thread one wake, given when the loop has nothing left to
    // do. The thread must flush before it blocks and once more before it
    // ends, and stops holding with releaseWakes.
    void holdWakes();
    void flushWakes();
    void releaseWakes();
    // Whether the calling thread holds its wakes and owes one.
    bool owesWake() const;

    // What became of the messages posted so far, and the work of delivering
    // them.
    struct Counts {
        std::uint64_t delivered = 0;
        // Their name was still not registered when their turn came.
        std::uint64_t droppedUnregistered = 0;
        // Their job left the bus (its last joined task) before they came.
        std::uint64_t droppedAtLeave = 0;
        // Posted for an unregistered name while unclaimedLimit others waited.
        std::uint64_t droppedOverLimit = 0;
        // Targets the delivery thread looked at: one per delivery, one per
        // unregistered name dropped, one per busy job passed over.
        std::uint64_t targetsVisited = 0;
    };
    Counts counts();

    // How many messages for unregistered names may wait at once.
    static constexpr std::size_t unclaimedLimit = 4096;

    // The texts of the code-6 messages the bus sends, as UTF-8 bytes.
    static constexpr const char laterText[] = "kommt sp\xC3\xA4ter";
    static constexpr const char laterAllText[] = "kommt sp\xC3\xA4ter A";

private:
    // The messages waiting for one name, oldest first, and the name's place
    // in the turn order. A target exists exactly while it has messages.
    struct Target {
        // The key of the target in targets_.
        const std::string* name = nullptr;
        // The name's registered job; null while the name is not registered.
        KLJob* job = nullptr;
        std::list<KLJobMessage> messages;
        // The code-8 messages among messages, by their name field, so that a
        // repeated one is found without reading the whole queue.
        std::unordered_multimap<std::string, const KLJobMessage*> inputNotices;
        // Neighbours in the turn order.
        Target* previous = nullptr;
        Target* next = nullptr;
    };

    void deliveryLoop();
    // After a post: wakes the delivery thread, or owes it the wake on a
    // thread that holds its wakes.
    void wakeAfterPost();
    // Under the queue lock: takes the first message of the first target in
    // turn whose job is registered and not busy, with that job's busy lock
    // held, and sends the target to the back of the turn order; drops the
    // messages of unregistered names it passes. Null when none, and also,
    // with againSoon set, when that target's job is justFreed, the job the
    // last delivery went to.
    KLJob* takeDeliverable(KLJobMessage& message, const KLJob* justFreed, bool& againSoon);
    // Under the queue lock: queues a copy for the target (see post).
    void queueLocked(const std::string& target, const KLJobMessage& message);
    // Under the queue lock: the target's first message, taken out.
    KLJobMessage takeFirstLocked(Target& target);
    // Under the queue lock: the target leaves the turn order and is erased;
    // its waiting messages are dropped.
    void eraseTargetLocked(Target& target);
    // Under the queue lock: a new empty target for the name, at the back of
    // the turn order.
    Target& makeTargetLocked(const std::string& name, KLJob* job);
    // Under the queue lock: the message appended to the target's queue, in
    // a spare place when there is one.
    KLJobMessage& appendMessageLocked(Target& target, const KLJobMessage& message);
    void appendToTurnLocked(Target& target);
    void removeFromTurnLocked(Target& target);
    // A joined task. Its name is the key it is stored under; creator and
    // text are shared with every task that has the same ones (a request
    // handler makes one task per connection, all with the same creator and
    // text).
    struct Task {
        const std::string* name = nullptr;
        const std::string* creator = nullptr;
        const std::string* text = nullptr;
        // Every member is a registered job.
        std::vector<KLJob*> members;
    };
    // A registered job: reachable on the bus while it has a task.
    struct Member {
        KLJob* job = nullptr;
        // In the order of the tasks' names.
        std::vector<Task*> tasks;
    };

    // Under both locks: the job becomes reachable; messages already waiting
    // for its name are now its own. Its entry.
    Member& registerLocked(KLJob& job);
    // Under both locks: the job is no longer reachable, and the messages
    // waiting for it are dropped.
    void unregisterLocked(const std::string& jobName);
    // Under both locks: the member's task list loses the task; a job left in
    // no task leaves the registry.
    void removeMembershipLocked(Task& task, KLJob& job);
    // Under both locks: the job leaves the task's members; a single member
    // left is told with KLJobMessageOthersLeft and the notice, an empty task is erased.
    void dropMemberLocked(Task& task, KLJob& job, const char* notice);
    void eraseTaskLocked(Task& task);
    // Adds the task to a member's list, keeping the names' order; false when
    // it was there already.
    static bool addInNameOrder(std::vector<Task*>& tasks, Task& task);
    // Under both locks: a shared copy of the text, kept while any task
    // refers to it; and giving one such reference back.
    const std::string* shareTextLocked(const std::string& text);
    void releaseTextLocked(const std::string* text);

    // Registry lock: taken together with the queue lock by every registry
    // operation.
    std::recursive_mutex registryLock_;
    // Guards the targets, the turn order and the counts; the registry maps
    // below change only under both locks, so the delivery thread may read
    // them under this lock alone.
    std::mutex queueLock_;
    std::condition_variable wakeUp_;

    // Task name -> task.
    std::unordered_map<std::string, Task> tasks_;
    // Job name (viewing the job's own name) -> its entry; a job is in it
    // exactly while it is a member of at least one task.
    std::unordered_map<std::string_view, Member> jobs_;
    // The creators' names and the texts of the tasks, each kept once, with
    // how many tasks refer to it.
    std::unordered_map<std::string, std::size_t> sharedTexts_;

    // Names with waiting messages; each is in the turn order, which runs
    // from firstInTurn_ to lastInTurn_.
    std::unordered_map<std::string, Target> targets_;
    // Targets and message places let go of, kept for the next ones: a
    // connection's end queues messages for names whose queues mostly empty
    // before the next connection's, and making each again cost several
    // allocations per connection. Each pool holds at most sparesKept.
    static constexpr std::size_t sparesKept = 32;
    std::vector<decltype(targets_)::node_type> spareTargets_;
    std::list<KLJobMessage> spareMessages_;
    Target* firstInTurn_ = nullptr;
    Target* lastInTurn_ = nullptr;
    // Messages waiting for names that are not registered.
    std::size_t unclaimed_ = 0;
    Counts counts_;

    std::atomic<bool> stop_{false};
    std::thread delivery_;
};
