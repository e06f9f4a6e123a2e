// The queue of work put off until a thread holds nothing.
#include "core/python.hpp"
#include "holding/deferred.hpp"
#include "holding/locks.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::mutex queue_mutex;
std::vector<std::function<void()>> queued;
std::atomic<bool> any_queued{false};

} // namespace

void deferred::queue(std::function<void()> &&work)
{
    std::lock_guard guard(queue_mutex);
    queued.push_back(std::move(work));
    any_queued.store(true);
}

void run_deferred()
{
    // The relaxed read is only a cheap first test; work it misses stays queued for a later call.
    if (!any_queued.load(std::memory_order_relaxed) || !holds_nothing())
        return;
    std::vector<std::function<void()>> works;
    {
        std::lock_guard guard(queue_mutex);
        // Swapped out so that the works run with queue_mutex released: one that queues more does
        // not block itself, and its addition waits for a later call.
        works.swap(queued);
        any_queued.store(false);
    }
    for (const std::function<void()> &work : works)
        work();
}
