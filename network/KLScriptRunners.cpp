// KLScriptRunners: the pool's threads, queue and stops.
#include "network/KLScriptRunners.h"

#include "core/KLConsole.h"

#include <algorithm>
#include <exception>

namespace {

std::size_t coreCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 2 : cores;
}

} // namespace

KLScriptRunners::KLScriptRunners(std::size_t threads) : threadCount_(threads == 0 ? coreCount() : threads)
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

bool KLScriptRunners::submit(const std::string& owner, Run run)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopped_ || stoppedOwners_.count(owner) != 0)
            return false;
        startThreads();
        queue_.push_back({owner, std::move(run)});
    }
    work_.notify_one();
    return true;
}

bool KLScriptRunners::ownerRuns(const std::string& owner) const
{
    return std::any_of(workers_.begin(), workers_.end(),
                       [&owner](const std::unique_ptr<Worker>& worker) { return worker->owner == owner; });
}

void KLScriptRunners::stop(const std::string& owner)
{
    if (owner.empty())
        return;
    std::deque<Queued> dropped;
    {
        std::unique_lock<std::mutex> guard(lock_);
        stoppedOwners_.insert(owner);
        for (auto item = queue_.begin(); item != queue_.end();) {
            if (item->owner == owner) {
                dropped.push_back(std::move(*item));
                item = queue_.erase(item);
            } else {
                ++item;
            }
        }
        for (auto& worker : workers_)
            if (worker->owner == owner)
                worker->stop.signal();
        ended_.wait(guard, [&] { return !ownerRuns(owner); });
    }
    // The dropped runs are destroyed with no lock held: what they hold (an
    // answer, a request) may take locks of its own when it goes.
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
}

void KLScriptRunners::workerLoop(Worker& worker)
{
    for (;;) {
        Queued next;
        {
            std::unique_lock<std::mutex> guard(lock_);
            work_.wait(guard, [this] { return stopped_ || !queue_.empty(); });
            if (stopped_)
                return;
            next = std::move(queue_.front());
            queue_.pop_front();
            worker.owner = next.owner;
        }
        try {
            next.run(worker.stop.descriptor());
        } catch (const std::exception& error) {
            klconsole::err(std::string("script run failed: ") + error.what());
        } catch (...) {
            klconsole::err("script run failed");
        }
        // What the run held goes before the run counts as ended.
        next.run = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            worker.owner.clear();
            // A stop meant for this run may have come after it ended; it
            // must not reach the next one. No stop is signalled from here on
            // for this worker until it takes its next run.
            worker.stop.drain();
        }
        ended_.notify_all();
    }
}
