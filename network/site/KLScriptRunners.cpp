// KLScriptRunners: the pool's threads, queue and stops.
#include "network/site/KLScriptRunners.h"

#include "core/KLConsole.h"
#include "network/http/KLHttpLimits.h"
#include "platform/KLPlatformProcessors.h"
#include "platform/KLPlatformSocket.h"

#include <algorithm>
#include <exception>

namespace {

// A run (or what stands for it) that fails is told on the console; the pool
// goes on.
void reportingFailure(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& error) {
        klconsole::err(std::string("script run failed: ") + error.what());
    } catch (...) {
        klconsole::err("script run failed");
    }
}

} // namespace

KLScriptRunners::KLScriptRunners(std::size_t threads)
    : threadCount_(threads != 0 ? threads
                                : KLHttpLimits{}.scriptRunnersFor(klplatform::usableProcessors(),
                                                                  klplatform::descriptorLimit())),
      oneScriptCount_(KLHttpLimits::runnersForOneScript(threadCount_))
{}

KLScriptRunners::~KLScriptRunners()
{
    stopAll();
}

void KLScriptRunners::startThreads()
{
    if (!workers_.empty())
        return;
    for (std::size_t i = 0; i < threadCount_; ++i) {
        workers_.push_back(std::make_unique<Worker>());
        Worker& worker = *workers_.back();
        worker.thread = std::thread([this, &worker] { workerLoop(worker); });
    }
}

bool KLScriptRunners::submit(const std::string& owner, Run run, const std::string& connection, Dropped dropped,
                             const std::string& script)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopped_ || stoppedOwners_.count(owner) != 0)
            return false;
        startThreads();
        queue_.push_back({owner, connection, script, std::move(run), std::move(dropped), false});
    }
    work_.notify_one();
    return true;
}

bool KLScriptRunners::ownerRuns(const std::string& owner) const
{
    return std::any_of(workers_.begin(), workers_.end(),
                       [&owner](const std::unique_ptr<Worker>& worker) { return worker->owner == owner; });
}

void KLScriptRunners::takeQueued(const std::function<bool(const Queued&)>& matches, std::deque<Queued>& taken)
{
    for (auto item = queue_.begin(); item != queue_.end();) {
        if (matches(*item)) {
            taken.push_back(std::move(*item));
            item = queue_.erase(item);
        } else {
            ++item;
        }
    }
}

std::deque<KLScriptRunners::Queued>::iterator KLScriptRunners::nextToRun()
{
    return std::find_if(queue_.begin(), queue_.end(), [this](const Queued& item) {
        if (item.cancelled || item.script.empty())
            return true;
        const auto running = scriptsRunning_.find(item.script);
        return running == scriptsRunning_.end() || running->second < oneScriptCount_;
    });
}

void KLScriptRunners::stop(const std::string& owner)
{
    if (owner.empty())
        return;
    std::deque<Queued> dropped;
    {
        std::unique_lock<std::mutex> guard(lock_);
        stoppedOwners_.insert(owner);
        takeQueued([&owner](const Queued& item) { return item.owner == owner; }, dropped);
        for (auto& worker : workers_)
            if (worker->owner == owner)
                worker->stop.signal();
        ended_.wait(guard, [&] { return !ownerRuns(owner); });
    }
    // The dropped runs are destroyed with no lock held: what they hold (an
    // answer, a request) may take locks of its own when it goes.
}

void KLScriptRunners::stopConnection(const std::string& connection)
{
    if (connection.empty())
        return;
    std::lock_guard<std::mutex> guard(lock_);
    // A queued run is only marked: a thread of the pool takes it off at once
    // and lets it go, so that what it holds (a request, an answer) is never
    // released on the caller's thread, which may hold a server's lock.
    bool marked = false;
    for (Queued& item : queue_)
        if (item.connection == connection)
            marked = item.cancelled = true;
    // The worker kills the child's process group and reaps it as soon as its
    // stop input is readable; nobody waits here for that.
    for (auto& worker : workers_)
        if (worker->connection == connection)
            worker->stop.signal();
    // One that waits behind its script's share is taken off by a free
    // thread now rather than when that script's runs end.
    if (marked)
        work_.notify_all();
}

void KLScriptRunners::stopAll()
{
    std::deque<Queued> dropped;
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
        dropped.swap(queue_);
        for (auto& worker : workers_)
            if (!worker->owner.empty())
                worker->stop.signal();
    }
    work_.notify_all();
    {
        std::lock_guard<std::mutex> guard(lock_);
        workers.swap(workers_);
    }
    // Joined with no lock held: a run may still be ending.
    for (auto& worker : workers)
        if (worker->thread.joinable())
            worker->thread.join();
    // The clients of runs that never started hear why, as those of the
    // stopped ones do; with no lock held, since telling them takes locks.
    for (Queued& item : dropped) {
        if (item.cancelled || !item.dropped)
            continue;
        reportingFailure([&item] { item.dropped(); });
    }
}

void KLScriptRunners::workerLoop(Worker& worker)
{
    for (;;) {
        Queued next;
        {
            std::unique_lock<std::mutex> guard(lock_);
            auto taken = queue_.end();
            work_.wait(guard, [this, &taken] {
                taken = nextToRun();
                return stopped_ || taken != queue_.end();
            });
            if (stopped_)
                return;
            next = std::move(*taken);
            queue_.erase(taken);
            worker.owner = next.owner;
            worker.connection = next.connection;
            worker.script = next.script;
            if (!next.script.empty())
                ++scriptsRunning_[next.script];
        }
        if (!next.cancelled)
            reportingFailure([&next, &worker] { next.run(worker.stop.descriptor()); });
        // What the run held goes before the run counts as ended.
        next.run = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            worker.owner.clear();
            worker.connection.clear();
            if (!worker.script.empty()) {
                const auto running = scriptsRunning_.find(worker.script);
                if (--running->second == 0)
                    scriptsRunning_.erase(running);
                worker.script.clear();
            }
            // A stop meant for this run may have come after it ended; it
            // must not reach the next one. No stop is signalled from here on
            // for this worker until it takes its next run.
            worker.stop.drain();
        }
        ended_.notify_all();
    }
}
