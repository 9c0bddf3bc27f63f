// KLFendalScheduler2: see the header.
//
// Jobs are keyed by id everywhere, so an entry that was forgotten (and its
// address reused) can never be confused with a new one. Due times are wall
// clock ticks, as in the options; the waits themselves use steady durations.
#include "core/KLFendalScheduler2.h"

#include "core/KLConsole.h"
#include "platform/KLPlatformTime.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

namespace {

// Ids are unique in the whole process: a second scheduler continues the count.
std::atomic<std::int64_t> lastJobId{0};

constexpr auto kRound = std::chrono::milliseconds(20);
// Between two looks whether a job someone waits for has ended.
constexpr auto kJobEndPoll = std::chrono::milliseconds(2);
// How long the shutdown waits for running jobs before it says so on stderr.
constexpr auto kSlowShutdownNotice = std::chrono::seconds(5);

void waitInRounds(std::future<void>& future)
{
    if (!future.valid())
        return;
    while (future.wait_for(kRound) != std::future_status::ready)
        std::this_thread::yield();
    try {
        future.get();
    } catch (const std::exception& e) {
        klconsole::err(std::string("scheduler loop ended with an error: ") + e.what());
    } catch (...) {
        klconsole::err("scheduler loop ended with an error");
    }
}

} // namespace

KLFendalScheduler2::KLFendalScheduler2() : KLFendalScheduler2(std::chrono::milliseconds(10))
{}

KLFendalScheduler2::KLFendalScheduler2(std::chrono::microseconds delayPeriod)
    : delayPeriodMicroseconds_(static_cast<std::uint64_t>(std::max<std::int64_t>(delayPeriod.count(), 1)))
{}

KLFendalScheduler2::~KLFendalScheduler2()
{
    shutdown();
    // Every job has returned and every loop has ended; what is left are the
    // entries of jobs whose results were never taken. They are destroyed
    // after the locks are released, as their job functions may own anything.
    std::map<std::int64_t, std::unique_ptr<KLFendalJobEntry>> leftover;
    {
        std::scoped_lock lock(queueLock_, delayLock_);
        ready_.clear();
        delayed_.clear();
        cancelled_.clear();
        leftover.swap(entries_);
    }
}

std::int64_t KLFendalScheduler2::submit(KLFendalJobFunction_t function,
                                        std::unique_ptr<KLFendalJobParametersAndResult> parameters,
                                        const KLFendalJobOptions& options)
{
    auto entry = std::make_unique<KLFendalJobEntry>();
    entry->function = std::move(function);
    entry->options = options;
    entry->parameters =
        parameters ? std::move(parameters) : std::make_unique<KLFendalJobParametersAndResult>(0, options.repeat);
    const std::int64_t id = ++lastJobId;
    entry->parameters->jobId = id;
    {
        std::lock_guard lock(queueLock_);
        entries_.emplace(id, std::move(entry));
        ready_.push_back(id);
    }
    dispatcherWake_.notify_all();
    startWorkers();
    return id;
}

bool KLFendalScheduler2::isFinished(std::int64_t id)
{
    std::lock_guard lock(queueLock_);
    const auto found = entries_.find(id);
    return found == entries_.end() || found->second->finished != nullptr;
}

bool KLFendalScheduler2::isInFlight(std::int64_t id)
{
    std::lock_guard lock(queueLock_);
    const auto found = entries_.find(id);
    return found != entries_.end() && found->second->inFlight;
}

std::unique_ptr<KLFendalJobParametersAndResult> KLFendalScheduler2::takeResult(std::int64_t id)
{
    std::unique_ptr<KLFendalJobEntry> forgotten;
    std::unique_ptr<KLFendalJobParametersAndResult> result;
    {
        std::scoped_lock lock(queueLock_, delayLock_);
        const auto found = entries_.find(id);
        if (found == entries_.end() || found->second->finished == nullptr)
            return nullptr;
        KLFendalJobEntry& entry = *found->second;
        const bool cancelled = cancelled_.count(id) != 0;
        if (entry.options.repeat == 1 && !cancelled) {
            // The object stays with the job for its next run.
            entry.finished = nullptr;
            return nullptr;
        }
        // A run still under way uses the parameter object; the job is
        // forgotten once that run's result has been collected.
        if (entry.inFlight)
            return nullptr;
        cancelled_.erase(id);
        result = entry.finished == entry.parameters.get() ? std::move(entry.parameters) : std::move(entry.otherResult);
        forgotten = std::move(found->second);
        entries_.erase(found);
    }
    // The entry (with the job function and anything it captured) is destroyed
    // here, outside the locks.
    return result;
}

void KLFendalScheduler2::cancel(std::int64_t id)
{
    {
        std::scoped_lock lock(queueLock_, delayLock_);
        const auto found = entries_.find(id);
        if (found == entries_.end())
            return;
        cancelled_.insert(id);
        const auto waiting =
            std::find_if(delayed_.begin(), delayed_.end(), [id](const Delayed& d) { return d.id == id; });
        const bool wasDelayed = waiting != delayed_.end();
        if (wasDelayed) {
            delayed_.erase(waiting);
            recomputeEarliestDue();
        }
        const auto queued = std::find(ready_.begin(), ready_.end(), id);
        const bool wasReady = queued != ready_.end();
        if (wasReady)
            ready_.erase(queued);
        // Owners poll isFinished after cancelling, so a job that will never
        // start again must read as finished.
        if (wasDelayed || wasReady)
            finishUnrun(*found->second);
    }
    dispatcherWake_.notify_all();
}

void KLFendalScheduler2::finishUnrun(KLFendalJobEntry& entry)
{
    entry.options.repeat = 0;
    if (entry.finished == nullptr)
        entry.finished = entry.parameters.get();
}

void KLFendalScheduler2::startWorkers()
{
    {
        std::lock_guard lock(queueLock_);
        if (!ready_.empty() && !started_.exchange(true) && !stop_ && !dispatcher_.valid()) {
            dispatcher_ = std::async(std::launch::async, [this] { dispatchLoop(); });
            collector_ = std::async(std::launch::async, [this] { collectLoop(); });
            delayer_ = std::async(std::launch::async, [this] { delayLoop(); });
        }
    }
    dispatcherWake_.notify_all();
}

bool KLFendalScheduler2::readyJobCanStart() const
{
    return std::any_of(ready_.begin(), ready_.end(), [this](std::int64_t id) {
        const auto found = entries_.find(id);
        return found == entries_.end() || (found->second->options.resourceMask & busyMask_) == 0;
    });
}

void KLFendalScheduler2::dispatchLoop()
{
    std::unique_lock lock(queueLock_);
    while (!stop_) {
        const bool allStarted = dispatchReady();
        if (!allStarted) {
            // No thread could be made; try again a little later.
            dispatcherWake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_.load(); });
            continue;
        }
        dispatcherWake_.wait(lock, [this] { return stop_ || readyJobCanStart(); });
    }
}

bool KLFendalScheduler2::notCancelled(std::int64_t id)
{
    std::lock_guard lock(delayLock_);
    return cancelled_.count(id) == 0;
}

bool KLFendalScheduler2::dispatchReady()
{
    for (auto it = ready_.begin(); it != ready_.end() && !stop_;) {
        const std::int64_t id = *it;
        const auto found = entries_.find(id);
        if (found == entries_.end()) {
            it = ready_.erase(it);
            continue;
        }
        KLFendalJobEntry* entry = found->second.get();
        if ((entry->options.resourceMask & busyMask_) != 0) {
            ++it;
            continue;
        }
        if (!notCancelled(id)) {
            it = ready_.erase(it);
            finishUnrun(*entry);
            continue;
        }
        try {
            // The future enters the running map before the queue lock is
            // released, so the job always finds it when it marks itself done.
            running_.emplace(id, std::async(std::launch::async, [this, id, entry] { return runJob(id, entry); }));
        } catch (const std::system_error& e) {
            klconsole::err("cannot start job " + entry->options.name + ": " + e.what());
            return false;
        }
        busyMask_ |= entry->options.resourceMask;
        entry->inFlight = true;
        it = ready_.erase(it);
    }
    return true;
}

KLFendalJobParametersAndResult* KLFendalScheduler2::runJob(std::int64_t id, KLFendalJobEntry* entry)
{
    // The entry stays alive while in flight, and nobody else touches the
    // function or the parameter object meanwhile.
    KLFendalJobParametersAndResult* result = nullptr;
    try {
        result = entry->function(entry->parameters.get());
    } catch (const std::exception& e) {
        klconsole::err("job " + entry->options.name + " ended with an exception: " + e.what());
        entry->parameters->repeat = 0;
        result = entry->parameters.get();
    } catch (...) {
        klconsole::err("job " + entry->options.name + " ended with an exception");
        entry->parameters->repeat = 0;
        result = entry->parameters.get();
    }
    markFinished(id);
    return result;
}

void KLFendalScheduler2::markFinished(std::int64_t id)
{
    {
        std::scoped_lock lock(collectorLock_, queueLock_);
        const auto found = running_.find(id);
        if (found != running_.end()) {
            finished_.emplace(id, std::move(found->second));
            running_.erase(found);
        }
        const auto entry = entries_.find(id);
        if (entry != entries_.end())
            busyMask_ &= ~entry->second->options.resourceMask;
    }
    dispatcherWake_.notify_all();
    collectorWake_.notify_all();
}

void KLFendalScheduler2::collectLoop()
{
    for (;;) {
        std::map<std::int64_t, Future> batch;
        {
            std::unique_lock collectorLock(collectorLock_);
            collectorWake_.wait(collectorLock, [this] {
                if (!finished_.empty())
                    return true;
                if (!stop_)
                    return false;
                std::lock_guard queueLock(queueLock_);
                return running_.empty();
            });
            std::lock_guard queueLock(queueLock_);
            batch.swap(finished_);
            if (batch.empty() && stop_ && running_.empty())
                return;
        }
        // The futures are waited on without any lock: each job is past
        // markFinished and needs no lock to end.
        for (auto& [id, future] : batch)
            collect(id, future);
    }
}

void KLFendalScheduler2::collect(std::int64_t id, Future& future)
{
    while (future.wait_for(kRound) != std::future_status::ready)
        std::this_thread::yield();
    KLFendalJobParametersAndResult* returned = future.get(); // runJob never throws
    std::lock_guard lock(queueLock_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) {
        // Only a job that returned a foreign object can get here.
        return;
    }
    KLFendalJobEntry& entry = *found->second;
    entry.inFlight = false;
    if (returned == nullptr) {
        klconsole::err("irregular return condition (nullptr) for a task");
        entry.parameters->repeat = 0;
        returned = entry.parameters.get();
    }
    if (returned != entry.parameters.get() && returned != entry.otherResult.get())
        entry.otherResult.reset(returned);
    entry.finished = returned;
    entry.options.repeat = returned->repeat;
    if (entry.options.repeat == 1 && !stop_)
        scheduleDelayed(id, entry);
}

namespace {
// The steady clock in the 100-ns ticks of due times.
std::int64_t steadyTicks()
{
    return klplatform::steadyNanoseconds() / 100;
}
} // namespace

void KLFendalScheduler2::scheduleDelayed(std::int64_t id, KLFendalJobEntry& entry)
{
    {
        std::lock_guard lock(delayLock_);
        if (cancelled_.count(id) != 0)
            return;
        const std::int64_t pause =
            static_cast<std::int64_t>(entry.options.delayMilliseconds * 10000 + entry.options.delayMicroseconds * 10);
        entry.options.dueTime = klplatform::systemTicks() + pause;
        // Compared on the steady clock: a step of the wall clock neither
        // holds repetitions back nor lets them run early.
        const std::int64_t due = steadyTicks() + pause;
        if (!earliestDueValid_ || due < earliestDue_) {
            earliestDue_ = due;
            earliestDueValid_ = true;
        }
        delayed_.push_back({id, due});
        // Ends the delay loop's sleep, which may run past the new due time.
        ++delayedAdded_;
    }
    delayWake_.notify_all();
    dispatcherWake_.notify_all();
}

void KLFendalScheduler2::recomputeEarliestDue()
{
    earliestDueValid_ = !delayed_.empty();
    if (earliestDueValid_)
        earliestDue_ = std::min_element(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) {
                           return a.dueTime < b.dueTime;
                       })->dueTime;
}

void KLFendalScheduler2::delayLoop()
{
    const std::int64_t period = static_cast<std::int64_t>(delayPeriodMicroseconds_) * 10;
    std::unique_lock lock(delayLock_);
    while (!stop_) {
        if (delayed_.empty()) {
            delayWake_.wait(lock, [this] { return stop_ || !delayed_.empty(); });
            continue;
        }
        const std::int64_t now = steadyTicks();
        const std::int64_t horizon = now + period;
        std::vector<std::int64_t> due;
        if (earliestDueValid_ && earliestDue_ <= horizon) {
            for (auto it = delayed_.begin(); it != delayed_.end();) {
                if (it->dueTime <= horizon) {
                    due.push_back(it->id);
                    it = delayed_.erase(it);
                } else {
                    ++it;
                }
            }
            recomputeEarliestDue();
        }
        if (!due.empty()) {
            // Never hold the delay lock while taking the queue lock.
            lock.unlock();
            {
                std::lock_guard queueLock(queueLock_);
                for (std::int64_t id : due)
                    if (entries_.count(id) != 0)
                        ready_.push_back(id);
            }
            dispatcherWake_.notify_all();
            lock.lock();
            continue;
        }
        const std::int64_t wakeAt = earliestDueValid_ ? std::min(earliestDue_, horizon) : horizon;
        const std::int64_t ticks = wakeAt - now;
        if (ticks > 0) {
            const std::uint64_t added = delayedAdded_;
            delayWake_.wait_for(lock, std::chrono::nanoseconds(ticks * 100),
                                [this, added] { return stop_.load() || delayedAdded_ != added; });
        }
    }
}

void KLFendalScheduler2::shutdown()
{
    stop_ = true;
    {
        std::lock_guard lock(delayLock_);
    }
    delayWake_.notify_all();
    waitInRounds(delayer_);

    std::vector<std::function<void()>> stops;
    {
        std::lock_guard lock(queueLock_);
        for (auto& [id, future] : running_) {
            KLFendalJobEntry& entry = *entries_.at(id);
            entry.options.run = 0;
            stops.push_back(entry.options.stopFunction);
        }
    }
    // Stop functions take the jobs' own locks; calling them without ours
    // keeps a job that submits under such a lock from deadlocking with us.
    for (auto& stopFunction : stops)
        if (stopFunction)
            stopFunction();

    {
        std::lock_guard lock(queueLock_);
    }
    dispatcherWake_.notify_all();
    waitInRounds(dispatcher_);

    const std::int64_t noticeAt =
        klplatform::steadyNanoseconds() + std::chrono::nanoseconds(kSlowShutdownNotice).count();
    bool noticed = false;
    for (;;) {
        std::size_t runningCount = 0;
        {
            std::lock_guard lock(queueLock_);
            runningCount = running_.size();
        }
        std::this_thread::yield();
        std::this_thread::sleep_for(kRound);
        if (runningCount == 0)
            break;
        if (!noticed && klplatform::steadyNanoseconds() > noticeAt) {
            klconsole::err("scheduler shutdown is waiting for " + std::to_string(runningCount) + " running job(s)");
            noticed = true;
        }
    }

    {
        std::lock_guard lock(collectorLock_);
    }
    collectorWake_.notify_all();
    waitInRounds(collector_);
}

void waitUntilFinished(KLFendalScheduler2& scheduler, std::int64_t id)
{
    if (id == 0)
        return;
    scheduler.cancel(id);
    // A repeating job reads as finished while its next run is under way: the
    // run that was going when it was cancelled must end too. None starts
    // after the cancel.
    while (!scheduler.isFinished(id) || scheduler.isInFlight(id))
        std::this_thread::sleep_for(kJobEndPoll);
    scheduler.takeResult(id);
}
