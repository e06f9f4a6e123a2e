// The walk over what drawing on a tee or script surface reaches, what each
// surface made here writes into, and holding and dropping surfaces with
// what they reach.
#include "core/python.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "devices/device.hpp"
#include "holding/deferred.hpp"
#include "holding/hold_until_stable.hpp"
#include "holding/locks.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface_life.hpp"

#if OSTRA_HAS_TEE
#include <cairo-tee.h>
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// A tee's replica at index, an error surface past the end, as cairo gives.
// A build without tees reaches no replica of a tee native code hands over.
cairo_surface_t *tee_replica(cairo_surface_t *tee, unsigned index)
{
#if OSTRA_HAS_TEE
    return cairo_tee_surface_index(tee, index);
#else
    (void)tee;
    (void)index;
    // cairo's static error surface: never destroyed.
    return cairo_image_surface_create(CAIRO_FORMAT_INVALID, 0, 0);
#endif
}

template <typename F>
void for_each_replica(cairo_surface_t *tee, F &&fn)
{
    for (unsigned i = 0;; i++) {
        cairo_surface_t *replica = tee_replica(tee, i);
        if (cairo_surface_status(replica) != CAIRO_STATUS_SUCCESS)
            return;
        fn(replica);
    }
}

// Replica lists and script devices are read only from surfaces this thread
// holds; others are listed, to be held and read on the next round.
void walk(cairo_surface_t *surface, ReachedThrough &reached, bool written)
{
    if (written && held_by_this_thread(surface) && surface_snapshotted(surface))
        reached.snapshots_written = true;
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    if (written && (kind == CAIRO_SURFACE_TYPE_SCRIPT || kind == CAIRO_SURFACE_TYPE_RECORDING ||
                    kind == CAIRO_SURFACE_TYPE_TEE))
        reached.keeps_drawing = true;
    auto step = [&](cairo_surface_t *next) {
        if (reached.reaches(next))
            return;
        if (reached.count == ReachedThrough::capacity) {
            reached.overflow = true;
            return;
        }
        reached.objects[reached.count++] = next;
        walk(next, reached, written);
    };
    if (kind == CAIRO_SURFACE_TYPE_TEE && held_by_this_thread(surface))
        for_each_replica(surface, step);
    // cairo reads a surface's status to give its device.
    if (kind == CAIRO_SURFACE_TYPE_SCRIPT && held_by_this_thread(surface)) {
        cairo_device_t *device = cairo_surface_get_device(surface);
        if (device && std::ranges::find(reached.device_list(), device) == reached.device_list().end()) {
            if (reached.device_count == ReachedThrough::device_capacity)
                reached.overflow = true;
            else
                reached.devices[reached.device_count++] = device;
        }
    }
    if (cairo_surface_t *into = surface_written_into(surface))
        step(into);
}

// A surface written with what it reaches, and their script devices.
struct SurfaceReach {
    cairo_surface_t *surface;
    ReachedThrough through;

    ObjectList<2 + ReachedThrough::capacity + ReachedThrough::device_capacity> objects() const
    {
        return ObjectList<2 + ReachedThrough::capacity + ReachedThrough::device_capacity>{
            surface, through.snapshots_written ? recording_replays : nullptr}
            .add(through.surfaces())
            .add(through.device_list());
    }
    bool too_many() const { return through.overflow; }
    bool operator==(const SurfaceReach &) const = default;
};

// cairo does not tell a script surface's target or a sub-surface's parent,
// so the ones made here are kept, each with a reference (cairo drops its
// own at finish), until the surface goes. A map rather than user data:
// user data may be read only with the surface held.
std::mutex written_mutex;
std::unordered_map<const cairo_surface_t *, cairo_surface_t *> written_into;

const cairo_user_data_key_t written_into_key{};

void forget_written(void *surface)
{
    cairo_surface_t *into = nullptr;
    {
        std::lock_guard guard(written_mutex);
        auto found = written_into.find(static_cast<const cairo_surface_t *>(surface));
        if (found == written_into.end())
            return;
        into = found->second;
        written_into.erase(found);
    }
    cairo_surface_destroy(into);
}

// The last value of each enumeration that cairo's script writer names.
constexpr int last_filter = CAIRO_FILTER_GAUSSIAN;
constexpr int last_dither = CAIRO_DITHER_BEST;

bool in_range(int value, int last, const char *setting)
{
    if (value >= 0 && value <= last)
        return true;
    PyErr_Format(PyExc_ValueError, "invalid %s %d in a drawing cairo may write as script",
                 setting, value);
    return false;
}

bool pattern_settings_valid(cairo_pattern_t *pattern)
{
    return !pattern ||
           (in_range(cairo_pattern_get_filter(pattern), last_filter, "filter") &&
            in_range(cairo_pattern_get_dither(pattern), last_dither, "dither"));
}

} // namespace

bool remember_written_into(cairo_surface_t *surface, cairo_surface_t *into)
{
    // Only these kinds are walked; surfaces in error are not drawn on.
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    if ((kind != CAIRO_SURFACE_TYPE_SCRIPT && kind != CAIRO_SURFACE_TYPE_TEE) ||
        cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return true;
    {
        std::lock_guard guard(written_mutex);
        try {
            written_into[surface] = into;
        } catch (const std::bad_alloc &) {
            PyErr_NoMemory();
            return false;
        }
    }
    cairo_surface_reference(into);
    // The entry goes with the surface, or now if cairo cannot tie it.
    cairo_status_t status =
        cairo_surface_set_user_data(surface, &written_into_key, surface, forget_written);
    if (status != CAIRO_STATUS_SUCCESS) {
        forget_written(surface);
        raise_status(status);
        return false;
    }
    return true;
}

cairo_surface_t *surface_written_into(cairo_surface_t *surface)
{
    std::lock_guard guard(written_mutex);
    auto found = written_into.find(surface);
    return found == written_into.end() ? nullptr : found->second;
}

bool script_settings_valid(cairo_t *ctx, cairo_pattern_t *mask, bool glyphs)
{
    if (!pattern_settings_valid(cairo_get_source(ctx)) || !pattern_settings_valid(mask))
        return false;
    if (!glyphs)
        return true;
    // Read into one block per thread: recordings check every text drawing.
    thread_local FontOptionsHandle options(cairo_font_options_create());
    cairo_get_font_options(ctx, options.get());
    return in_range(cairo_font_options_get_antialias(options.get()), CAIRO_ANTIALIAS_BEST,
                    "antialias") &&
           in_range(cairo_font_options_get_subpixel_order(options.get()),
                    CAIRO_SUBPIXEL_ORDER_VBGR, "subpixel order") &&
           in_range(cairo_font_options_get_hint_style(options.get()), CAIRO_HINT_STYLE_FULL,
                    "hint style") &&
           in_range(cairo_font_options_get_hint_metrics(options.get()), CAIRO_HINT_METRICS_ON,
                    "hint metrics");
}


const char recording_replays[] = "recording replays";

namespace {
const cairo_user_data_key_t snapshotted_key{};
} // namespace

bool surface_mark_snapshotted(cairo_surface_t *surface)
{
    if (surface_snapshotted(surface))
        return true;
    // Any address will do: only its presence counts.
    cairo_status_t status =
        cairo_surface_set_user_data(surface, &snapshotted_key, surface, nullptr);
    // A surface in error is not drawn.
    if (status != CAIRO_STATUS_SUCCESS && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        raise_status(status);
        return false;
    }
    return true;
}

bool surface_snapshotted(cairo_surface_t *surface)
{
    return cairo_surface_get_user_data(surface, &snapshotted_key) != nullptr;
}

namespace {
const cairo_user_data_key_t page_sources_key{};

using PageSources = std::vector<SurfaceHandle>;

void forget_page_sources(void *sources) { delete static_cast<PageSources *>(sources); }
} // namespace

bool surface_keep_page_source(cairo_surface_t *target, cairo_surface_t *used)
{
    if (cairo_surface_get_type(used) != CAIRO_SURFACE_TYPE_RECORDING ||
        cairo_surface_status(target) != CAIRO_STATUS_SUCCESS)
        return true;
    auto *sources = static_cast<PageSources *>(cairo_surface_get_user_data(target, &page_sources_key));
    if (sources && std::ranges::any_of(*sources, [used](const SurfaceHandle &kept) {
            return kept.get() == used;
        }))
        return true;
    try {
        if (!sources) {
            auto made = std::make_unique<PageSources>();
            cairo_status_t status =
                cairo_surface_set_user_data(target, &page_sources_key, made.get(), forget_page_sources);
            if (status != CAIRO_STATUS_SUCCESS) {
                raise_status(status);
                return false;
            }
            sources = made.release();
        }
        sources->emplace_back(cairo_surface_reference(used));
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

namespace {
// Unbounded recordings, and all that one keeps, are written only when the
// document finishes, so they are flushed and forget what they kept. Bounded
// ones (and parts of recordings) are written with the page and left as
// they are, shared by later pages; what they keep is kept for those.
void freeze_page_sources(cairo_surface_t *surface, bool written_later,
                         std::vector<std::pair<cairo_surface_t *, bool>> &visited)
{
    auto *sources = static_cast<PageSources *>(cairo_surface_get_user_data(surface, &page_sources_key));
    if (!sources || std::ranges::find(visited, std::pair{surface, written_later}) != visited.end())
        return;
    visited.emplace_back(surface, written_later);
    // Walked from a list of its own: the walk may reach this surface again
    // and make it forget.
    PageSources used;
    if (written_later || surface_is_document(surface))
        used = std::exchange(*sources, {});
    else
        for (const SurfaceHandle &kept : *sources)
            used.emplace_back(cairo_surface_reference(kept.get()));
    for (const SurfaceHandle &source : used) {
        for (cairo_surface_t *part = source.get(); part;) {
            cairo_surface_t *parent = surface_life_sub_surface_of(part);
            cairo_rectangle_t extents;
            bool later = written_later ||
                         (!parent && !cairo_recording_surface_get_extents(part, &extents));
            if (later)
                cairo_surface_flush(part);
            freeze_page_sources(part, later, visited);
            part = parent;
        }
    }
}
} // namespace

bool surface_freeze_page_sources(cairo_surface_t *surface)
{
    std::vector<std::pair<cairo_surface_t *, bool>> visited;
    try {
        freeze_page_sources(surface, false, visited);
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

bool surface_is_document(cairo_surface_t *surface)
{
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    return kind == CAIRO_SURFACE_TYPE_PDF || kind == CAIRO_SURFACE_TYPE_PS ||
           kind == CAIRO_SURFACE_TYPE_SVG;
}

const char too_many_reached_message[] =
    "the call reaches too many surfaces through tees and script surfaces";

bool surface_is_part(cairo_surface_t *surface)
{
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    return (kind == CAIRO_SURFACE_TYPE_TEE &&
            cairo_surface_status(tee_replica(surface, 0)) != CAIRO_STATUS_SUCCESS) ||
           (kind == CAIRO_SURFACE_TYPE_SCRIPT && !cairo_surface_get_device(surface));
}

void reach_through(cairo_surface_t *surface, ReachedThrough &reached, bool written)
{
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    if (kind == CAIRO_SURFACE_TYPE_TEE || kind == CAIRO_SURFACE_TYPE_SCRIPT) {
        walk(surface, reached, written);
        return;
    }
    if (kind == CAIRO_SURFACE_TYPE_RECORDING)
        reached.keeps_drawing |= written;
    // Drawing on a sub-surface writes its parent (and reading it reads the
    // parent); the parent is in its life record, read with it held.
    while (held_by_this_thread(surface)) {
        if (written && surface_snapshotted(surface))
            reached.snapshots_written = true;
        surface = surface_life_sub_surface_of(surface);
        if (!surface || reached.reaches(surface))
            return;
        if (reached.count == ReachedThrough::capacity) {
            reached.overflow = true;
            return;
        }
        reached.objects[reached.count++] = surface;
    }
}

bool surface_refused_as_source(cairo_surface_t *surface)
{
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    if (kind != CAIRO_SURFACE_TYPE_TEE && kind != CAIRO_SURFACE_TYPE_SCRIPT)
        return false;
    cairo_surface_t *into = surface_written_into(surface);
    if (into && surface_is_part(surface))
        return surface_refused_as_source(into);
    if (kind == CAIRO_SURFACE_TYPE_TEE) {
        // The primary is set at creation; finishing the held tee drops it.
        cairo_surface_t *primary = tee_replica(surface, 0);
        return cairo_surface_status(primary) == CAIRO_STATUS_SUCCESS &&
               surface_refused_as_source(primary);
    }
    if (into)
        return false;
    PyErr_SetString(PyExc_TypeError,
                    "a script surface without a target cannot be used as a source or mask");
    return true;
}

bool hold_surface(std::optional<Held> &held, cairo_surface_t *surface, const char *reentry_message)
{
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    if (kind != CAIRO_SURFACE_TYPE_TEE && kind != CAIRO_SURFACE_TYPE_SCRIPT) {
        // Finishing a document or ending a page replays what it recorded.
        bool replays = surface_is_document(surface);
        if (!replays) {
            held.emplace(surface, reentry_message);
            if (!*held)
                return false;
            // A sub-surface goes with the parent it writes, as reach_through
            // finds it. A mark, once made, stays.
            if (surface_life_sub_surface_of(surface))
                held.reset();
            else if (!surface_snapshotted(surface))
                return true;
            else
                replays = true;
        }
        if (replays) {
            held.emplace(std::initializer_list<const void *>{surface, recording_replays},
                         reentry_message);
            return bool(*held);
        }
    }
    auto read = [surface] {
        SurfaceReach reading{surface, {}};
        reach_through(surface, reading.through, true);
        return reading;
    };
    // Read first with nothing held: script targets need no lock, so a
    // script surface is held in one round.
    SurfaceReach reading = read();
    return hold_until_stable(held, reading, read,
                             {.too_many_message = too_many_reached_message,
                              .reentry_message = reentry_message},
                             [](std::optional<Held> &held, const SurfaceReach &reached) {
                                 return devices_settle(held, reached.through.device_list());
                             });
}

void drop_reference(cairo_surface_t *reaches, void (*destroy)(void *), void *object, bool any_kind)
{
    cairo_surface_type_t kind = reaches ? cairo_surface_get_type(reaches) : CAIRO_SURFACE_TYPE_IMAGE;
    if (!(reaches && any_kind) && kind != CAIRO_SURFACE_TYPE_TEE && kind != CAIRO_SURFACE_TYPE_SCRIPT) {
        destroy(object);
        return;
    }
    bool free_thread = holds_nothing();
    if (free_thread)
        run_deferred();
    PyObject *pending = PyErr_GetRaisedException();
    std::optional<Held> held;
    bool holding = hold_surface(held, reaches);
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    // Inside a callback: cairo could otherwise wait for a device's mutex
    // while this thread holds locks its owner may be waiting for. With no
    // room to put it off, it is dropped now, as cairo would.
    if (!holding && !free_thread &&
        defer_until_holding_nothing(
            [=] { drop_reference(reaches, destroy, object, any_kind); }))
        return;
    destroy(object);
}

namespace {

// What cairo's back-ends meet when they read a source or mask surface, found
// by drawing every kind of source and mask (and sub-surfaces and tees of
// them) on every kind of target, then finishing and freeing all, under
// cairo's assertions.
struct SourceTraits {
    // A script surface drawn into a target: the script writer reads it only
    // as an operand of its own.
    bool script_with_target = false;
    // A tee with a primary that is not an image and an image replica: cairo
    // reads it through the replica and releases it through the primary.
    bool tee_read_off_primary = false;
    // A sub-surface of a recording: PS and SVG replay it as a recording.
    bool recording_part = false;
    // The target itself, or a surface its document is drawn into: the
    // document's recording would replay itself.
    bool reaches_target = false;
    // A tee or script surface read through an unbounded recording: cairo
    // cannot read that as an image, which the SVG and script back-ends
    // assert it can; the others (and recordings, once replayed) are left in
    // error.
    bool reads_unbounded = false;
};

bool is_image(cairo_surface_t *surface)
{
    return cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
           cairo_image_surface_get_format(surface) != CAIRO_FORMAT_INVALID;
}

// The surface a sub-surface (of any depth) is a part of.
cairo_surface_t *whole_of(cairo_surface_t *surface)
{
    for (int depth = 0; depth < ReachedThrough::capacity; depth++) {
        cairo_surface_t *parent = surface_life_sub_surface_of(surface);
        if (!parent)
            break;
        surface = parent;
    }
    return surface;
}

bool is_unbounded_recording(cairo_surface_t *surface)
{
    cairo_rectangle_t extents;
    return cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_RECORDING &&
           cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
           !surface_life_sub_surface_of(surface) &&
           !cairo_recording_surface_get_extents(surface, &extents);
}

// through: used is what cairo reads a tee or script surface through.
void trace(cairo_surface_t *used, cairo_surface_t *whole_target, SourceTraits &traits, int depth,
           bool through = false)
{
    if (depth == ReachedThrough::capacity)
        return;
    if (used == whole_target)
        traits.reaches_target = true;
    if (through && is_unbounded_recording(used))
        traits.reads_unbounded = true;
    cairo_surface_type_t kind = cairo_surface_get_type(used);
    if (cairo_surface_t *parent = surface_life_sub_surface_of(used)) {
        if (kind == CAIRO_SURFACE_TYPE_RECORDING)
            traits.recording_part = true;
        // cairo reads a part of a recording by replaying it, bounded or not.
        trace(parent, whole_target, traits, depth + 1);
        return;
    }
    if (kind == CAIRO_SURFACE_TYPE_SCRIPT) {
        cairo_surface_t *into = surface_written_into(used);
        if (!into)
            return;
        traits.script_with_target = true;
        // Read as an image of its target: the back-ends never see a
        // recording part there.
        bool recording_part = traits.recording_part;
        trace(into, whole_target, traits, depth + 1, true);
        traits.recording_part = recording_part;
        return;
    }
    if (kind != CAIRO_SURFACE_TYPE_TEE || !held_by_this_thread(used))
        return;
    cairo_surface_t *primary = cairo_tee_surface_index(used, 0);
    if (cairo_surface_status(primary) != CAIRO_STATUS_SUCCESS)
        return;
    bool image_replica = false;
    for_each_replica(used, [&](cairo_surface_t *replica) {
        if (replica == primary)
            return;
        image_replica |= is_image(replica);
        if (whole_of(replica) == whole_target)
            traits.reaches_target = true;
    });
    traits.tee_read_off_primary |= image_replica && !is_image(primary);
    trace(primary, whole_target, traits, depth + 1, true);
}

// Target kinds, as bits of a rule's mask.
enum TargetKind : unsigned {
    image_target = 1,
    recording_target = 2,
    script_target = 4,
    pdf_target = 8,
    ps_target = 16,
    svg_target = 32,
    other_target = 64,
    document_targets = pdf_target | ps_target | svg_target,
    every_target = 127,
};

TargetKind target_kind(cairo_surface_t *target)
{
    switch (cairo_surface_get_type(target)) {
    case CAIRO_SURFACE_TYPE_IMAGE: return image_target;
    case CAIRO_SURFACE_TYPE_RECORDING: return recording_target;
    case CAIRO_SURFACE_TYPE_SCRIPT: return script_target;
    case CAIRO_SURFACE_TYPE_PDF: return pdf_target;
    case CAIRO_SURFACE_TYPE_PS: return ps_target;
    case CAIRO_SURFACE_TYPE_SVG: return svg_target;
    default: return other_target;
    }
}

struct SourceRule {
    bool SourceTraits::*trait;
    unsigned targets;
    const char *message;
};

// Which traits each kind of target cannot take; every other pairing was
// found clean.
constexpr SourceRule source_rules[] = {
    {&SourceTraits::script_with_target, script_target,
     "a script surface with a target cannot be used as a source or mask on a script surface"},
    {&SourceTraits::tee_read_off_primary, every_target,
     "a tee surface whose primary is not an image but a replica is cannot be used as a "
     "source or mask"},
    {&SourceTraits::recording_part, ps_target | svg_target,
     "a sub-surface of a recording surface cannot be used as a source or mask on a PS or SVG "
     "surface"},
    {&SourceTraits::reaches_target, document_targets,
     "a PDF, PS or SVG surface cannot be drawn with itself as a source or mask"},
    {&SourceTraits::reads_unbounded, every_target,
     "a tee or script surface that reads an unbounded recording surface cannot be used as a "
     "source or mask"},
};

} // namespace

bool surface_refused_as_image(cairo_surface_t *surface)
{
    SourceTraits traits;
    trace(surface, nullptr, traits, 0);
    if (!traits.tee_read_off_primary)
        return false;
    PyErr_SetString(PyExc_TypeError,
                    "a tee surface whose primary is not an image but a replica is cannot be read "
                    "as an image");
    return true;
}

namespace {

bool refused_on_one(cairo_surface_t *target, cairo_surface_t *used)
{
    TargetKind kind = target_kind(target);
    cairo_surface_type_t used_kind = cairo_surface_get_type(used);
    // Most drawings: an image read on an image.
    if (kind == image_target && used_kind != CAIRO_SURFACE_TYPE_TEE &&
        used_kind != CAIRO_SURFACE_TYPE_SCRIPT)
        return false;
    SourceTraits traits;
    trace(used, whole_of(target), traits, 0);
    for (const SourceRule &rule : source_rules) {
        if ((rule.targets & kind) && traits.*rule.trait) {
            PyErr_SetString(PyExc_TypeError, rule.message);
            return true;
        }
    }
    return false;
}

} // namespace

bool surface_refused_on(cairo_surface_t *target, cairo_surface_t *used)
{
    if (refused_on_one(target, used))
        return true;
    // A tee draws the same on its primary and replicas: each must take it.
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_TEE)
        return false;
    ReachedThrough written;
    reach_through(target, written, true);
    return std::ranges::any_of(written.surface_list(), [used](cairo_surface_t *surface) {
        return refused_on_one(surface, used);
    });
}

namespace {

const cairo_user_data_key_t marks_key{};

bool add_marks(cairo_surface_t *recording, unsigned marks)
{
    // The marks are the value itself: nothing to free.
    unsigned kept = recording_marks(recording);
    if ((kept | marks) == kept)
        return true;
    void *value = reinterpret_cast<void *>(uintptr_t(kept | marks));
    return !raise_if_failed(cairo_surface_set_user_data(recording, &marks_key, value, nullptr));
}

struct MarkRule {
    DrawingMark mark;
    unsigned targets;
    const char *message;
};

// Which marks each kind of target cannot take, found as the source rules
// were, with every operation and a raster source, and then replayed.
constexpr MarkRule mark_rules[] = {
    {beyond_script_range, script_target,
     "cairo cannot write as script a drawing that reaches device x -9999 or less"},
    {raster_outline, pdf_target | ps_target,
     "a raster-source pattern cannot be stroked or drawn as text on a PDF or PS surface"},
    {raster_masked, ps_target,
     "a raster-source pattern cannot be drawn through a surface mask on a PS surface"},
    {padded_recording, pdf_target,
     "a recording that draws a recording with EXTEND_PAD cannot be drawn on a PDF surface"},
};

bool takes(cairo_surface_t *written, unsigned marks, unsigned kept)
{
    TargetKind kind = target_kind(written);
    for (const MarkRule &rule : mark_rules) {
        if ((rule.targets & kind) && (marks & rule.mark)) {
            PyErr_SetString(PyExc_ValueError, rule.message);
            return false;
        }
    }
    // A sub-surface of a recording draws into the whole, which is replayed;
    // a document read as a source replays its page.
    if (kind == recording_target)
        return add_marks(whole_of(written), marks | kept);
    return !(kind & document_targets) || add_marks(whole_of(written), marks & text_fonts);
}

} // namespace

unsigned recording_marks(cairo_surface_t *surface)
{
    // A sub-surface reports its parent's kind: most sources are looked up
    // no further.
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_RECORDING &&
        !surface_is_document(surface))
        return 0;
    return unsigned(uintptr_t(cairo_surface_get_user_data(whole_of(surface), &marks_key)));
}

unsigned text_font_mark(cairo_t *ctx)
{
    if (cairo_font_face_get_type(cairo_get_font_face(ctx)) == CAIRO_FONT_TYPE_USER)
        return text_fonts;
    // cairo tells fonts of one face apart by the bytes of their matrices.
    cairo_matrix_t matrix;
    cairo_get_font_matrix(ctx, &matrix);
    uint64_t hash = UINT64_C(0xcbf29ce484222325);
    for (std::byte byte : std::as_bytes(std::span(&matrix, 1)))
        hash = (hash ^ std::to_integer<unsigned>(byte)) * UINT64_C(0x100000001b3);
    constexpr unsigned first = std::countr_zero(unsigned(text_fonts));
    return 1u << (first + hash % (32 - first));
}

namespace {

// What of a drawing lands where on the way down to a surface written: the
// path's span and, past a sub-surface, the span of its rectangle, which
// cairo clips the drawing to and writes as a path.
struct Landing {
    std::optional<XSpan> path, clip;
};

XSpan mapped(XSpan span, double scale, double offset)
{
    double a = span.low * scale + offset, b = span.high * scale + offset;
    return {std::min(a, b), std::max(a, b)};
}

bool beyond_script(const std::optional<XSpan> &span)
{
    return span && beyond_script_range_of(*span);
}

// A tee hands each replica (and a script surface its target) the clip in
// the replica's device space, and the path too when the replica had a
// device transform as it was added, which is not known here: the path
// may land either way.
Landing through_wrapper(const Landing &from, cairo_surface_t *wrapped)
{
    double sx, sy, ox, oy;
    cairo_surface_get_device_scale(wrapped, &sx, &sy);
    cairo_surface_get_device_offset(wrapped, &ox, &oy);
    Landing to = from;
    if (from.clip)
        to.clip = mapped(*from.clip, sx, ox);
    if (from.path) {
        XSpan moved = mapped(*from.path, sx, ox);
        to.path = XSpan{std::min(from.path->low, moved.low), std::max(from.path->high, moved.high)};
    }
    return to;
}

unsigned marks_landing(unsigned marks, const Landing &at)
{
    return marks | (beyond_script(at.path) || beyond_script(at.clip) ? beyond_script_range : 0);
}

bool takes_landing(cairo_surface_t *surface, unsigned marks, unsigned kept, const Landing &at,
                   int depth)
{
    if (depth > ReachedThrough::capacity)
        return true;
    double left, right;
    if (surface_life_sub_surface_edges(surface, left, right)) {
        // cairo moves the drawing into its first parent and clips it there.
        Landing to = at;
        if (at.path)
            to.path = mapped(*at.path, 1, left);
        XSpan edges{left, right};
        if (at.clip) {
            edges = {std::max(at.clip->low + left, left), std::min(at.clip->high + left, right)};
            // Clipped away: cairo draws nothing.
            if (edges.high < edges.low)
                return true;
        }
        to.clip = edges;
        return takes(surface, marks_landing(marks, to), kept) &&
               takes_landing(whole_of(surface), marks, kept, to, depth + 1);
    }
    if (!takes(surface, marks_landing(marks, at), kept))
        return false;
    if (!held_by_this_thread(surface))
        return true;
    bool ok = true;
    cairo_surface_type_t kind = cairo_surface_get_type(surface);
    if (kind == CAIRO_SURFACE_TYPE_TEE)
        for_each_replica(surface, [&](cairo_surface_t *replica) {
            ok = ok && takes_landing(replica, marks, kept, through_wrapper(at, replica), depth + 1);
        });
    cairo_surface_t *into = kind == CAIRO_SURFACE_TYPE_SCRIPT ? surface_written_into(surface) : nullptr;
    return ok && (!into || takes_landing(into, marks, kept, through_wrapper(at, into), depth + 1));
}

} // namespace

// One past the fixed-point range on the right wraps to the left.
bool beyond_script_range_of(XSpan span)
{
    return span.low <= script_left_limit + 1.0 / 128 || span.high > fixed_point_limit;
}

bool marks_taken(cairo_surface_t *target, unsigned marks, unsigned kept, const XSpan *path)
{
    Landing at;
    if (path)
        at.path = *path;
    return takes_landing(target, marks, kept, at, 0);
}
