// Work put off until a thread holds nothing.
#pragma once

#include "core/python.hpp"

#include <functional>
#include <new>
#include <utility>

namespace deferred {
// Queues work; throws std::bad_alloc when there is no room.
void queue(std::function<void()> &&work);
} // namespace deferred

// Puts work off until a thread holds nothing: for work that may wait for
// what another thread keeps (a device's mutex, say) while this one holds
// objects that thread may be waiting for. False when there is no room to
// put it off, and the caller does it now.
template <typename F>
bool defer_until_holding_nothing(F &&work)
{
    try {
        deferred::queue(std::function<void()>(std::forward<F>(work)));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Does the work put off, when this thread holds nothing.
void run_deferred();
