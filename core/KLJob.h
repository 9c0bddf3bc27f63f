// KLJob: the base of every long-lived active object (the transceiver hub,
// connections, servers, request handlers, message headers, connection pools).
// A job has a process-unique name by which registries and the job message bus
// address it, made when it is first asked for; a recursive busy lock that its
// own threads hold while they work on it and that the bus's delivery thread
// only try-locks; a small state with a request/check step; and membership of
// joined tasks, which is what makes it reachable on the bus.
//
// Threads: the job's own threads, the bus's delivery thread (handleMessage,
// with the busy lock held) and any thread that posts or joins. A job is
// neither copyable nor movable: the bus holds its address and its name is its
// identity.
#pragma once

#include "core/KLSmallLock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct KLJobMessage;

class KLJob {
public:
    KLJob();
    KLJob(const KLJob&) = delete;
    KLJob& operator=(const KLJob&) = delete;

    // Called by the bus on its delivery thread while this job's busy lock is
    // held. The default does nothing and returns true. A handler must never
    // destroy its own job: the bus releases the busy lock after it returns.
    virtual bool handleMessage(KLJobMessage& message);
    // The default does nothing and returns false; the hub posts through the
    // bus.
    virtual bool postMessage(const std::string& target, const KLJobMessage& message);
    // Creates a joined task with this job as creator and first member.
    virtual std::string createJoinedTask(const std::string& text);
    virtual bool leaveJoinedTask(const std::string& task);
    virtual bool leaveAllJoinedTasks();
    // Leaves every joined task and waits out a delivery in progress. Every
    // class derived from KLJob calls detachFromBus() first thing in its
    // destructor, also one that handles no message itself: the bus calls
    // through the virtual table, which each destructor on the way down
    // rewrites, so the most derived destructor must end deliveries before
    // anything of the object changes.
    virtual ~KLJob();
    // Asks for a new state: ignored when it is the current or the pending
    // state; otherwise it becomes pending and, when the state check agrees,
    // current.
    virtual void setState(int state);
    // Remembers the task as the current joined task (also when the join
    // fails) and joins it.
    virtual bool joinJoinedTask(const std::string& task);
    // Leaves the named task; with an empty name, the current joined task,
    // whose name is then cleared.
    virtual bool leaveCurrentJoinedTask(const std::string& task);
    // createJoinedTask through the virtual call.
    virtual std::string newJoinedTask(const std::string& text);
    virtual std::string currentJoinedTask() const;

    // Made when first asked for: most messages are answered without anyone
    // addressing them by name, and so never need one.
    const std::string& name() const
    {
        if (!named_.load(std::memory_order_acquire))
            makeName();
        return name_;
    }
    std::recursive_mutex& busyLock() { return busyLock_; }
    int state() const { return state_; }
    int requestedState() const { return requestedState_; }
    // Decides whether a requested state becomes current; by default always.
    // Set before the job is shared.
    void setStateCheck(std::function<bool(int requested)> check);
    // Leaves all joined tasks, then takes and releases the busy lock so that
    // a delivery to this job that is under way has ended. Afterwards the bus
    // holds no reference to this job.
    void detachFromBus();

protected:
    // Forgets the current joined task's name without leaving it (a derived
    // job that leaves a named task by itself).
    void forgetCurrentJoinedTask();

private:
    friend class KLCombinedTask;

    // Every connection and every message is a job, so the fields are few,
    // small and ordered to leave no gaps.

    // Makes the name once, whichever thread asks first.
    void makeName() const;

    // Held by a thread that works on the job; the bus only try-locks it.
    std::recursive_mutex busyLock_;
    // Written once, under currentTaskLock_, before named_ is set; never
    // changed afterwards.
    mutable std::string name_;
    // Guarded by currentTaskLock_.
    std::string currentTask_;
    // Null while every requested state is agreed to (nearly every job).
    std::unique_ptr<const std::function<bool(int)>> stateCheck_;
    std::atomic<int> state_{0};
    std::atomic<int> requestedState_{0};
    // Set by the bus when the job first becomes a member of a joined task; a
    // job that never was one has nothing to leave and gets no deliveries.
    std::atomic<bool> joined_{false};
    // Whether name_ is made.
    mutable std::atomic<bool> named_{false};
    // Guards currentTask_ and the making of name_.
    mutable KLSmallLock currentTaskLock_;
};
