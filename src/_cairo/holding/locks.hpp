// Holding cairo objects for the length of a call.
#pragma once

#include "core/python.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>

// Serialising cairo objects between threads
//
// cairo objects are not safe for concurrent use, and the interpreter's lock
// (when there is one) is let go around long cairo calls, so every method
// holds the cairo objects its cairo calls reach, as follows.
//
// - Keyed by the cairo object, not the wrapper: getters make a new wrapper
//   each call. The key picks one of a fixed table of locks (a PyMutex each,
//   a cache line apart) by its address. Nothing is attached to the object,
//   so a wrapper made by native code or a cairo object never wrapped before
//   is covered from its first call, and a lock never outlives its object.
//   Two objects may share a lock; that only serialises them.
// - What a call holds: the object whose method it is. A drawing call holds
//   its context, the current target, the source pattern and its surface, and
//   the mask pattern or surface (cairo's static patterns excepted: they are
//   never changed by a drawing). A call that maps user space to device
//   space holds the context's current target too: Surface.set_device_offset
//   and set_device_scale change its device transform, and every state on
//   it, holding the surface alone (with the interpreter's lock, which they
//   never let go while they write, calls that keep it throughout need not
//   hold the target). Getters that hand out an object the
//   context or pattern holds take their reference while holding it. Locks
//   cover cairo calls only; Python objects are made after they are let go.
// - cairo links every state of a context into a list kept by its target, so
//   calls that add or remove states (making a context, save, restore,
//   groups, the last release) hold the target as well.
// - Order: the locks of one call are taken together. A call that holds
//   nothing yet waits for one of them holding nothing and only tries the
//   others; when one is busy it lets go and waits for that one. A thread
//   that already holds locks (in a callback) waits for a lock only when
//   every lock it holds comes earlier in the table's order. So no cycle of
//   waiting threads can form: that is why two threads cannot deadlock. And
//   as only callbacks wait while holding, a lock a callback cannot wait for
//   is most often held by a running thread that lets go soon.
// - Waiting detaches the thread state (PyMutex_Lock does), so a waiting
//   thread never holds up the global lock or a stop-the-world pause. Calls
//   that detach around cairo keep their locks meanwhile. cairo keeps a
//   scaled font's mutex while it writes glyphs to a stream, whose callback
//   needs the thread state: every call that may wait for that mutex (text
//   measured, text paths, recordings measured, drawings) detaches.
// - Callbacks: cairo calls back into Python (a file object's write) while
//   the call that drives it holds its locks. A call made from there on an
//   object its own thread already holds raises RuntimeError instead of
//   waiting for itself; one that would wait out of order only tries, again
//   for a while (the holder may hold an unrelated object that shares the
//   lock, and let go soon), then raises RuntimeError. Text is refused in
//   callbacks other than a user font's (fonts/fonts.hpp).
// - Surfaces whose finish waits for pixel views or sub-surfaces are finished
//   by whoever lets the last of them go: under the surface's lock when it
//   can be had without waiting, else by the holder of that lock as it lets
//   it go (the lock's list of HandedOver work).
// - Tees and script surfaces: drawing on a tee writes its replicas, a
//   script surface made for a target writes that target, and a sub-surface
//   (of any surface) writes its parent, so a drawing (and any call that
//   writes such a surface, its last release included) holds every surface
//   reached that way from its target, source and mask, and the script
//   devices of the script surfaces among them. Replica lists, script devices
//   and parents are read only with the surface held: what is reached is
//   held, read again and compared until it stays.
// - Recordings: cairo shares the snapshot of a recording drawn into
//   recordings and documents among all of them, and a replay writes into
//   the snapshots it reaches, which no wrapper names. So every call that may
//   replay a recording (drawing with one as source or mask, a document's
//   page end or finish, measuring or rendering a recording) also holds one
//   process-wide key, recording_replays (surfaces/reach.hpp). A surface
//   drawn into a recording or document is kept there as a snapshot that
//   reads the surface itself until it changes: the surfaces drawn so are
//   marked, and calls that change a marked one hold that key as well.
// - Script devices: cairo takes a script device's own (recursive) mutex in
//   every call that writes script, and Device.acquire keeps that mutex for
//   the Python caller until Device.release. Every call of ours that can
//   take it holds the device's entry in this table; Device.acquire also
//   takes the device's gate, a mutex kept until the matching release. A
//   call that holds the device and finds it acquired by another thread
//   lets everything go and waits for the gate holding nothing (or raises
//   RuntimeError inside any callback from cairo, which may hold objects of
//   ours or cairo's own locks), so no thread
//   ever waits for cairo's mutex while holding a lock another thread may
//   need. A last release inside such a callback is put off until a thread
//   holds nothing (holding/deferred.hpp).
// - One loop holds what can only be read with part of it held:
//   hold_until_stable (holding/hold_until_stable.hpp) holds a reading, reads
//   again, holds the new reading while the two differ, then settles; a settle
//   step that let go to wait starts it again from the first reading. The
//   callers differ in their options only. A drawing (DrawingHeld) and a call
//   writing a tee or script surface (hold_surface) refuse too many reached
//   objects and settle the script devices reached; the drawing's first
//   reading is just the context and mask, hold_surface's is read with
//   nothing held. Most drawings (a solid source, no mask, a target that
//   writes no other surface) need no second round: with the context held,
//   what it reaches cannot change, so the target and source are only tried
//   (Held::try_add), and one busy means the loop; with the interpreter's
//   lock, a brief one on an image (DrawingHeld::brief) takes none of them
//   when no thread has them, as BriefHeld does. save and restore read the
//   group target: never too many, no device. TeeSurface.add and remove
//   leave too many to add (remove must still work) and settle nothing, as
//   they write no surface. Device
//   calls and making a script surface (hold_with_device) hold given objects
//   and settle that one device.
// - User fonts: cairo runs a user font's callbacks with the scaled font's
//   own mutex locked, and other threads may wait for that mutex while they
//   hold locks of this table. Inside those callbacks no lock is waited for,
//   in order or not: a busy one is tried as above. The context
//   cairo hands the callback, its target and its source are reachable by
//   that callback only, so they are not locked at all.

struct HeldObjects;

// Work left under a lock by a thread that could not have it without
// waiting, done by whoever holds it next as it lets it go; run takes the
// work itself, which it may free.
struct HandedOver {
    void (*run)(HandedOver *work) = nullptr;
    HandedOver *next = nullptr;
};

namespace locks {
// Callbacks refuse a busy lock they cannot wait for, which unrelated
// objects sharing locks make busy: many locks make that rare.
constexpr unsigned table_bits = 14;

struct alignas(64) Stripe {
    PyMutex mutex{};
    // The thread holding the mutex and how many of its held objects share it.
    std::atomic<const HeldObjects *> owner{nullptr};
    int depth = 0;
    // Work waiting to be done under this lock.
    std::atomic<HandedOver *> pending{nullptr};
};

extern Stripe table[1u << table_bits];

inline unsigned index_of(const void *object)
{
    auto address = reinterpret_cast<uintptr_t>(object);
    return static_cast<unsigned>(((address >> 4) * UINT64_C(0x9E3779B97F4A7C15)) >>
                                 (64 - table_bits));
}

// The general case: takes count objects together and returns how many
// distinct ones it pushed; -1 with an exception set, and nothing held, when
// they cannot be held.
int hold(const void *const *objects, int count, const char *reentry_message);
// Lets go of the count objects taken last.
void release(int count);
// Takes the mutex only when that needs no waiting. Inline, as path
// building tries a lock on every call: most often one compare-and-swap.
inline bool try_lock(PyMutex &mutex)
{
    std::atomic_ref<uint8_t> bits(mutex._bits);
    uint8_t value = 0;
    if (bits.compare_exchange_strong(value, 1))
        return true;
    // Free with waiters parked (which does not make it fail), or taken.
    while (!(value & 1)) {
        if (bits.compare_exchange_weak(value, static_cast<uint8_t>(value | 1)))
            return true;
    }
    return false;
}
// Does the work waiting under stripe once it can be held.
void drain(Stripe &stripe);
// Runs work->run(work) under object's lock: now when that needs no
// waiting, else by the holder of the lock as it lets it go.
void hand_over(const void *object, HandedOver *work);

#ifndef Py_GIL_DISABLED
// Whether some thread has the lock of the stripe, or of object: with the
// interpreter's lock, scopes that never let it go and call nothing back
// need not take a lock no thread has (BriefHeld says why).
inline bool taken(Stripe &stripe)
{
    return std::atomic_ref(stripe.mutex._bits).load(std::memory_order_relaxed) & 1;
}

inline bool taken(const void *object)
{
    return taken(table[index_of(object)]);
}
#endif

// Lets go of stripe's mutex, then does the work left under it meanwhile.
inline void unlock(Stripe &stripe)
{
    PyMutex_Unlock(&stripe.mutex);
    if (stripe.pending.load())
        drain(stripe);
}

// Lets go of one of this thread's holds on stripe, and of its mutex with
// the last one.
inline void let_go(Stripe &stripe)
{
    if (--stripe.depth == 0) {
        stripe.owner.store(nullptr, std::memory_order_relaxed);
        unlock(stripe);
    }
}
} // namespace locks

// What this thread holds, innermost last.
struct HeldObjects {
    static constexpr int capacity = 64;
    static constexpr int private_capacity = 24;
    int count;
    // User font callbacks running on this thread, and the objects only they reach.
    int font_callbacks;
    int private_count;
    const void *objects[capacity];
    unsigned short stripes[capacity];
    const void *private_objects[private_capacity];
};

extern __thread HeldObjects held_objects __attribute__((tls_model("initial-exec")));

// This thread's list of held objects, which also names the thread.
inline const HeldObjects *this_thread()
{
    return &held_objects;
}

// True when this thread holds no cairo object: only then may it wait for
// what another thread keeps outside the lock table.
inline bool holds_nothing()
{
    return held_objects.count == 0;
}

// True when this thread holds object.
inline bool held_by_this_thread(const void *object)
{
    const HeldObjects &held = held_objects;
    return std::find(held.objects, held.objects + held.count, object) != held.objects + held.count;
}

// Holds one or several cairo objects for the length of a scope (null ones
// and repeats are skipped). Test it: false means an exception is set and
// nothing is held.
class Held {
public:
    explicit Held(const void *object, const char *reentry_message = nullptr)
    {
        HeldObjects &held = held_objects;
        if (held.count == 0 && held.font_callbacks == 0) {
            // Nothing held yet: no re-entry and no order to keep.
            unsigned index = locks::index_of(object);
            locks::Stripe &stripe = locks::table[index];
            PyMutex_Lock(&stripe.mutex);
            stripe.owner.store(&held, std::memory_order_relaxed);
            stripe.depth = 1;
            held.objects[0] = object;
            held.stripes[0] = static_cast<unsigned short>(index);
            held.count = 1;
            count_ = 1;
            return;
        }
        count_ = locks::hold(&object, 1, reentry_message);
    }
    Held(std::initializer_list<const void *> objects, const char *reentry_message = nullptr)
        : count_(locks::hold(objects.begin(), static_cast<int>(objects.size()), reentry_message))
    {
    }
    Held(std::span<const void *const> objects, const char *reentry_message = nullptr)
        : count_(locks::hold(objects.data(), static_cast<int>(objects.size()), reentry_message))
    {
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { release(); }

    explicit operator bool() const { return count_ >= 0; }

    // For the innermost hold of a thread outside user font callbacks: takes
    // one more object, only when that needs no waiting (so the order does
    // not matter); false, holding what it held, when its lock is busy or
    // this thread holds the object already.
    bool try_add(const void *object)
    {
        HeldObjects &held = held_objects;
        if (count_ < 0 || held.font_callbacks || held.count == HeldObjects::capacity ||
            held_by_this_thread(object))
            return false;
        unsigned index = locks::index_of(object);
        locks::Stripe &stripe = locks::table[index];
        if (stripe.owner.load(std::memory_order_relaxed) == &held) {
            stripe.depth++;
        } else if (locks::try_lock(stripe.mutex)) {
            stripe.owner.store(&held, std::memory_order_relaxed);
            stripe.depth = 1;
        } else {
            return false;
        }
        held.objects[held.count] = object;
        held.stripes[held.count] = static_cast<unsigned short>(index);
        held.count++;
        count_++;
        return true;
    }

    // Lets go early; the destructor then does nothing.
    void release()
    {
        if (count_ == 1) {
            HeldObjects &held = held_objects;
            locks::let_go(locks::table[held.stripes[--held.count]]);
        } else if (count_ > 1) {
            locks::release(count_);
        }
        count_ = 0;
    }

private:
    // Objects pushed on this thread's list; -1 when holding failed.
    int count_;
};

// Holds one object, as Held does, for a scope of cairo calls that never
// call back into Python, which itself runs no Python code and never lets
// the thread state go. On a thread that holds nothing it takes the lock
// alone: nothing can come back to this thread while it holds, so neither
// re-entry nor nesting needs the bookkeeping. With the interpreter's lock
// it need not even take a lock that no thread has: no other thread can take
// it before this one lets the interpreter's lock go, which the scope never
// does (a waiter takes a lock only once it has the interpreter's lock back,
// and one handed over to a waiter stays taken).
class BriefHeld {
public:
    explicit BriefHeld(const void *object)
    {
        if (held_objects.count == 0 && held_objects.font_callbacks == 0) {
            alone_ = true;
            first_ = take_alone(object);
            return;
        }
        count_ = locks::hold(&object, 1, nullptr);
    }
    BriefHeld(const BriefHeld &) = delete;
    BriefHeld &operator=(const BriefHeld &) = delete;
    ~BriefHeld()
    {
        if (second_)
            locks::unlock(*second_);
        if (first_)
            locks::unlock(*first_);
        else if (count_ > 0)
            locks::release(count_);
    }

    explicit operator bool() const { return count_ >= 0; }

    // Takes a second object too, one read with the first held, when that
    // needs no waiting (so no thread waits holding); false, with the first
    // still held, when it would wait or the first was taken the general
    // way: the caller then takes both the general way.
    bool try_add(const void *object)
    {
        if (!alone_ || second_)
            return false;
        locks::Stripe &stripe = locks::table[locks::index_of(object)];
        if (&stripe == first_)
            return true;
#ifndef Py_GIL_DISABLED
        // With the first not taken, waiting would let the interpreter's lock go.
        if (!first_)
            return !locks::taken(stripe);
#endif
        if (!locks::try_lock(stripe.mutex))
            return false;
        second_ = &stripe;
        return true;
    }

private:
    // The stripe locked for object, or none when no lock is needed.
    static locks::Stripe *take_alone(const void *object)
    {
        locks::Stripe &stripe = locks::table[locks::index_of(object)];
#ifndef Py_GIL_DISABLED
        if (!locks::taken(stripe))
            return nullptr;
#endif
        PyMutex_Lock(&stripe.mutex);
        return &stripe;
    }

    // Whether the locks are taken alone, off this thread's list.
    bool alone_ = false;
    // The locks taken alone, if any.
    locks::Stripe *first_ = nullptr;
    locks::Stripe *second_ = nullptr;
    // Objects pushed on this thread's list; -1 when holding failed.
    int count_ = 0;
};

// Runs fn(object) with object held: false with an exception set when it
// cannot be held.
template <typename T, typename F>
bool with_held(T *object, F &&fn)
{
    Held held(object);
    if (!held)
        return false;
    fn(object);
    return true;
}

// Marks the run of a user font's callback on this thread: no lock is waited
// for, and the given objects, which only the callback reaches, are not
// locked. Test it: false when too many callbacks are nested.
class FontCallbackRun {
public:
    explicit FontCallbackRun(std::initializer_list<const void *> reachable_only_here)
    {
        HeldObjects &held = held_objects;
        held.font_callbacks++;
        saved_private_count_ = held.private_count;
        ok_ = held.private_count + static_cast<int>(reachable_only_here.size()) <=
              HeldObjects::private_capacity;
        if (ok_) {
            for (const void *object : reachable_only_here)
                held.private_objects[held.private_count++] = object;
        }
    }
    FontCallbackRun(const FontCallbackRun &) = delete;
    FontCallbackRun &operator=(const FontCallbackRun &) = delete;
    ~FontCallbackRun()
    {
        HeldObjects &held = held_objects;
        held.private_count = saved_private_count_;
        held.font_callbacks--;
    }
    explicit operator bool() const { return ok_; }

private:
    int saved_private_count_;
    bool ok_;
};

// True when a user font's callback runs on this thread.
inline bool in_font_callback()
{
    return held_objects.font_callbacks > 0;
}
