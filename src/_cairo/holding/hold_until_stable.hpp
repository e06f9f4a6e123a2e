// Holding a set of objects that can only be read with some of them held.
#pragma once

#include "core/python.hpp"
#include "holding/locks.hpp"

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>

// What a reading of the objects to hold offers: the objects, and whether
// it reached more than it could list; readings compare with ==.
template <typename R>
concept HoldReading = std::equality_comparable<R> && requires(const R &reading) {
    { reading.objects() } -> std::convertible_to<std::span<const void *const>>;
    { reading.too_many() } -> std::same_as<bool>;
};

// The end of a settle step, run once a reading stays with all it lists held.
enum class Settled {
    // Keep what is held.
    done,
    // It let go of everything (to wait holding nothing): start again.
    again,
    // An exception is set and nothing is held.
    failed,
};

struct HoldOptions {
    // Set: a reading that reached too many objects is refused with
    // RuntimeError and this message; unset, the caller judges it.
    const char *too_many_message = nullptr;
    // Passed on to Held.
    const char *reentry_message = nullptr;
};

// A settle step with nothing to settle.
inline constexpr auto nothing_to_settle = [](std::optional<Held> &, const auto &) {
    return Settled::done;
};

// Holds what reading lists, then calls read() with it held and compares:
// a reading that differs is held in its stead, until one stays; then
// settle(held, reading) may let go and have it all start again from the
// first reading. On entry reading is the first guess (what can be known
// with nothing held, or just the objects it is read from); on success it is
// what is held. False with an exception set and nothing held.
template <HoldReading Reading, typename Read, typename Settle>
bool hold_until_stable(std::optional<Held> &held, Reading &reading, Read &&read,
                       const HoldOptions &options, Settle &&settle)
{
    const Reading first = reading;
    for (;;) {
        if (options.too_many_message && reading.too_many()) {
            PyErr_SetString(PyExc_RuntimeError, options.too_many_message);
            return false;
        }
        held.emplace(std::span<const void *const>(reading.objects()), options.reentry_message);
        if (!*held)
            return false;
        Reading now = read();
        if (now == reading) {
            switch (settle(held, std::as_const(reading))) {
            case Settled::done:
                return true;
            case Settled::failed:
                return false;
            case Settled::again:
                now = first;
                break;
            }
        }
        held.reset();
        reading = std::move(now);
    }
}

// The reading of objects that do not change.
struct FixedObjects {
    std::span<const void *const> list;

    std::span<const void *const> objects() const { return list; }
    bool too_many() const { return false; }
    // Read again, they are the same.
    bool operator==(const FixedObjects &) const { return true; }
};

// The objects of a reading, gathered from its parts for objects().
template <std::size_t Capacity>
class ObjectList {
public:
    ObjectList(std::initializer_list<const void *> first) { add(first); }

    template <typename Objects>
    ObjectList &add(const Objects &objects)
    {
        for (const void *object : objects)
            items_[count_++] = object;
        return *this;
    }
    operator std::span<const void *const>() const { return {items_, count_}; }

private:
    const void *items_[Capacity];
    std::size_t count_ = 0;
};
