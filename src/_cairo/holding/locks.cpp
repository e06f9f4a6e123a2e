// The table of locks that serialises cairo objects between threads; the
// design is described where it is declared.
#include "core/python.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

namespace locks {

Stripe table[1u << table_bits];

namespace {

const char default_reentry_message[] =
    "the cairo object is in use by a call further up this thread (cairo is calling back from it)";
const char busy_message[] =
    "the cairo object is in use by another thread, and a callback from cairo cannot wait for it";

struct Entry {
    unsigned stripe;
    const void *object;
};

// How many entries from k on share entries[k]'s stripe.
int sharing(const Entry *entries, int n, int k)
{
    int same = 1;
    while (k + same < n && entries[k + same].stripe == entries[k].stripe)
        same++;
    return same;
}

// Takes the stripes of the sorted entries for a thread that holds nothing:
// it waits for one at a time holding nothing and only tries the others, and
// when one is busy lets go and waits for that one. So no thread outside a
// callback waits while it holds a lock, and a callback's thread, which
// cannot let go, trying a lock that merely shares a stripe with another
// thread's object finds that thread letting go soon rather than waiting for
// a lock the callback's thread holds.
void take_entries_holding_nothing(HeldObjects &held, const Entry *entries, int n)
{
    for (int awaited = 0;;) {
        PyMutex_Lock(&table[entries[awaited].stripe].mutex);
        int busy = -1;
        for (int k = 0; k < n && busy < 0; k += sharing(entries, n, k)) {
            if (k != awaited && !try_lock(table[entries[k].stripe].mutex))
                busy = k;
        }
        if (busy < 0) {
            for (int k = 0; k < n;) {
                int same = sharing(entries, n, k);
                Stripe &stripe = table[entries[k].stripe];
                stripe.owner.store(&held, std::memory_order_relaxed);
                stripe.depth = same;
                k += same;
            }
            return;
        }
        for (int k = 0; k < busy; k += sharing(entries, n, k)) {
            if (k != awaited)
                unlock(table[entries[k].stripe]);
        }
        unlock(table[entries[awaited].stripe]);
        awaited = busy;
    }
}

// Takes the stripes of the sorted entries, waiting only for those later
// than highest; false, with none taken, when one of the others is busy.
bool take_entries(HeldObjects &held, const Entry *entries, int n, int highest)
{
    for (int k = 0; k < n;) {
        unsigned index = entries[k].stripe;
        int same = sharing(entries, n, k);
        Stripe &stripe = table[index];
        if (stripe.owner.load(std::memory_order_relaxed) == &held) {
            stripe.depth += same;
        } else {
            if (static_cast<int>(index) > highest) {
                PyMutex_Lock(&stripe.mutex);
            } else if (!try_lock(stripe.mutex)) {
                for (int j = k - 1; j >= 0; j--)
                    let_go(table[entries[j].stripe]);
                return false;
            }
            stripe.owner.store(&held, std::memory_order_relaxed);
            stripe.depth = same;
        }
        k += same;
    }
    return true;
}

} // namespace

int hold(const void *const *objects, int count, const char *reentry_message)
{
    HeldObjects &held = held_objects;
    constexpr int most = 32;
    if (count > most) {
        PyErr_SetString(PyExc_SystemError, "too many cairo objects for one call");
        return -1;
    }
    Entry entries[most];
    int n = 0;
    const void *const *private_begin = held.private_objects;
    const void *const *private_end = private_begin + held.private_count;
    for (int i = 0; i < count; i++) {
        const void *object = objects[i];
        if (!object || std::any_of(entries, entries + n,
                                   [object](const Entry &e) { return e.object == object; }) ||
            std::find(private_begin, private_end, object) != private_end)
            continue;
        entries[n++] = {index_of(object), object};
    }
    for (int i = 0; i < n; i++) {
        if (held_by_this_thread(entries[i].object)) {
            PyErr_SetString(PyExc_RuntimeError,
                            reentry_message ? reentry_message : default_reentry_message);
            return -1;
        }
    }
    if (held.count + n > HeldObjects::capacity) {
        PyErr_SetString(PyExc_RecursionError, "too many nested calls holding cairo objects");
        return -1;
    }
    // Insertion sort: a handful of entries.
    for (int i = 1; i < n; i++) {
        Entry entry = entries[i];
        int j = i;
        for (; j > 0 && (entries[j - 1].stripe > entry.stripe ||
                         (entries[j - 1].stripe == entry.stripe && entries[j - 1].object > entry.object));
             j--)
            entries[j] = entries[j - 1];
        entries[j] = entry;
    }
    // Waiting while holding is safe only for locks later in the order than
    // any held, and never inside a user font's callbacks.
    int highest = held.font_callbacks ? INT_MAX : -1;
    for (int i = 0; i < held.count; i++)
        highest = std::max(highest, static_cast<int>(held.stripes[i]));
    if (highest < 0 && n > 0)
        take_entries_holding_nothing(held, entries, n);

    // A lock that cannot be waited for is tried again for a while: its
    // holder is most often another thread holding an object that merely
    // shares the lock, letting go once its call ends (which may wait for a
    // scaled font another thread renders glyphs of); only one that waits
    // for this thread never lets go.
    constexpr auto patience = std::chrono::milliseconds(50);
    std::chrono::steady_clock::time_point deadline;
    for (int attempt = 1; highest >= 0; attempt++) {
        if (take_entries(held, entries, n, highest))
            break;
        auto now = std::chrono::steady_clock::now();
        if (attempt == 1)
            deadline = now + patience;
        else if (now >= deadline) {
            PyErr_SetString(PyExc_RuntimeError, busy_message);
            return -1;
        }
        without_thread_state([attempt] {
            std::this_thread::sleep_for(std::chrono::microseconds(attempt < 10 ? 0 : 50));
        });
    }
    for (int i = 0; i < n; i++) {
        held.objects[held.count] = entries[i].object;
        held.stripes[held.count] = static_cast<unsigned short>(entries[i].stripe);
        held.count++;
    }
    return n;
}

void release(int count)
{
    HeldObjects &held = held_objects;
    for (int i = 0; i < count; i++)
        let_go(table[held.stripes[--held.count]]);
}

void drain(Stripe &stripe)
{
    HeldObjects &held = held_objects;
    while (stripe.pending.load()) {
        // Held further up this thread, or by another thread: whoever lets it
        // go drains it then.
        if (stripe.owner.load(std::memory_order_relaxed) == &held || !try_lock(stripe.mutex))
            return;
        // Listed as held, so that the finishes take it as this thread's.
        if (held.count == HeldObjects::capacity) {
            PyMutex_Unlock(&stripe.mutex);
            return;
        }
        stripe.owner.store(&held, std::memory_order_relaxed);
        stripe.depth = 1;
        held.objects[held.count] = &stripe;
        held.stripes[held.count] = static_cast<unsigned short>(&stripe - table);
        held.count++;
        for (HandedOver *work = stripe.pending.exchange(nullptr); work;) {
            HandedOver *next = work->next;
            work->run(work);
            work = next;
        }
        held.count--;
        stripe.depth = 0;
        stripe.owner.store(nullptr, std::memory_order_relaxed);
        PyMutex_Unlock(&stripe.mutex);
    }
}

void hand_over(const void *object, HandedOver *work)
{
    Stripe &stripe = table[index_of(object)];
    HandedOver *head = stripe.pending.load();
    do {
        work->next = head;
    } while (!stripe.pending.compare_exchange_weak(head, work));
    drain(stripe);
}

} // namespace locks

__thread HeldObjects held_objects __attribute__((tls_model("initial-exec")));
