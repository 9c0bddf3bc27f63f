// KLScriptRunners: the small pool of threads on which CGI programs and PHP
// scripts run, so that a receive loop is not held while a child runs. One
// pool per hub, with as many threads as its limits say
// (KLHttpLimits::scriptRunnersFor: scripts mostly wait, so at least 16 for
// one script on any machine and a quarter more for the others, as far as the
// descriptors allow), started on first use. Every run belongs to a server
// (its job name), to the connection whose request it answers and to the
// script it runs. Runs start in the order they were asked for, except that
// the runs of one script hold at most KLHttpLimits::runnersForOneScript of
// the threads: a burst for one script waits for its own runs to end, while a
// run of another script asked after it takes a thread that is left.
// Stopping a server's runs drops those that have not started and wakes
// those that are running through their stop input, which makes the child
// runner kill the child's process group and reap it, and waits until they
// have ended. Stopping a connection's run does the same for that one run
// without waiting: a peer that is gone holds no runner.
//
// Threads: submit from the receive loop that routed the request; runs on the
// pool's threads, which post the finished answer to that loop;
// stop from whichever thread halts a server; stopConnection from the thread
// that learns a connection was removed; stopAll and the destructor from the
// hub's teardown. A run must not call stop or stopAll.
#pragma once

#include "platform/KLPlatformWake.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class KLScriptRunners {
public:
    // One run; it hands stopInput to the child runner (a descriptor that
    // becomes readable when the run must end at once).
    using Run = std::function<void(int stopInput)>;

    // threads 0: as many as the default limits give for the processors the
    // process may run on and its descriptor limit.
    explicit KLScriptRunners(std::size_t threads = 0);
    // Stops every run and waits for the threads.
    ~KLScriptRunners();
    KLScriptRunners(const KLScriptRunners&) = delete;
    KLScriptRunners& operator=(const KLScriptRunners&) = delete;

    // What a queued run does instead when stopAll drops it unrun (its
    // client is told why), on the thread that calls stopAll.
    using Dropped = std::function<void()>;

    // Queues a run of the owner for a connection (its job name; "" for
    // none) and a script (the file it runs; "" for a run that counts
    // towards no script's share). False, and the run is dropped unrun, once
    // the owner's runs (or all runs) have been stopped.
    bool submit(const std::string& owner, Run run, const std::string& connection = {}, Dropped dropped = {},
                const std::string& script = {});
    // Ends the owner's runs for good: queued ones are dropped, running ones
    // are told to stop; returns when none of them runs any more.
    void stop(const std::string& owner);
    // Drops the connection's queued run (a thread of the pool lets it go
    // unrun) and tells its running one to stop (its child is killed and
    // reaped at once by its runner); returns without waiting and releases
    // nothing on the calling thread. Later runs of the owner are not
    // affected.
    void stopConnection(const std::string& connection);
    // The same as stop for every owner, except that each queued run's
    // Dropped runs (unless its connection was removed); the threads end.
    void stopAll();

    std::size_t threadCount() const { return threadCount_; }
    // The most threads the runs of one script hold at the same time.
    std::size_t oneScriptCount() const { return oneScriptCount_; }

private:
    struct Queued {
        std::string owner;
        std::string connection;
        std::string script;
        Run run;
        Dropped dropped;
        // Its connection was removed: taken off unrun.
        bool cancelled = false;
    };
    // One thread of the pool and what it runs now.
    struct Worker {
        std::thread thread;
        KLPlatformWake stop;
        std::string owner;      // empty while idle; guarded by lock_
        std::string connection; // guarded by lock_
        std::string script;     // guarded by lock_
    };

    void workerLoop(Worker& worker);
    // Starts the threads on first use; lock_ held.
    void startThreads();
    bool ownerRuns(const std::string& owner) const;
    // Moves the queued runs that match to taken; lock_ held.
    void takeQueued(const std::function<bool(const Queued&)>& matches, std::deque<Queued>& taken);
    // The first queued run a free thread may take now: one whose script
    // holds fewer than its share of the threads, or one that is cancelled
    // (it runs nothing); the end of the queue when none; lock_ held.
    std::deque<Queued>::iterator nextToRun();

    const std::size_t threadCount_;
    const std::size_t oneScriptCount_;
    // Guards everything below; ended_ and changed_ are signalled under it.
    mutable std::mutex lock_;
    std::condition_variable work_;  // a run was queued, or the pool stops
    std::condition_variable ended_; // a run ended
    std::deque<Queued> queue_;
    std::vector<std::unique_ptr<Worker>> workers_;
    // Threads that run a run of each script now (scripts with none left out).
    std::map<std::string, std::size_t> scriptsRunning_;
    std::set<std::string> stoppedOwners_;
    bool stopped_ = false;
};
