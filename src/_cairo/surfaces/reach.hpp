// What drawing on a surface reaches through tees and script surfaces.
#pragma once

#include "core/python.hpp"
#include "holding/locks.hpp"

#include <algorithm>
#include <optional>
#include <ranges>
#include <span>

// What a drawing reaches through tees, script surfaces and sub-surfaces:
// replicas, script targets, parents and script devices.
struct ReachedThrough {
    static constexpr int capacity = 20;
    static constexpr int device_capacity = 4;
    int count = 0;
    int device_count = 0;
    bool overflow = false;
    // A surface written keeps the drawing as script or for a later replay.
    bool keeps_drawing = false;
    // A surface written has snapshots, which replays read (see
    // surface_mark_snapshotted).
    bool snapshots_written = false;
    const void *objects[capacity];
    cairo_device_t *devices[device_capacity];

    std::span<const void *const> surfaces() const { return {objects, size_t(count)}; }
    // The same, as the surfaces they are.
    auto surface_list() const
    {
        return surfaces() | std::views::transform([](const void *surface) {
                   return static_cast<cairo_surface_t *>(const_cast<void *>(surface));
               });
    }
    std::span<cairo_device_t *const> device_list() const { return {devices, size_t(device_count)}; }
    bool reaches(const void *surface) const
    {
        return std::ranges::find(surfaces(), surface) != surfaces().end();
    }
    bool operator==(const ReachedThrough &other) const
    {
        return overflow == other.overflow && keeps_drawing == other.keeps_drawing &&
               snapshots_written == other.snapshots_written &&
               std::ranges::equal(surfaces(), other.surfaces()) &&
               std::ranges::equal(device_list(), other.device_list());
    }
};

extern const char too_many_reached_message[];

// cairo shares the snapshot it keeps of a recording drawn into a recording
// or document with every other one that drew it, and a replay writes into
// the snapshots it reaches (proxies, region arrays, bounding trees) with no
// lock of ours: every call that may replay a recording holds this as well.
extern const char recording_replays[];

// Whether drawing on surface keeps pages that its page emission replays.
bool surface_is_document(cairo_surface_t *surface);

// A surface drawn as source or mask on a recording or document is kept
// there as a snapshot: a reference to the surface itself until it changes,
// when cairo copies it. Replays read through the snapshot what the
// surface's own lock guards, so the calls that change a surface marked
// here (draw on it, flush, finish it or set its device transform) hold
// recording_replays too. With surface held; false with an exception set.
bool surface_mark_snapshotted(cairo_surface_t *surface);
// With surface held: whether it was marked.
bool surface_snapshotted(cairo_surface_t *surface);

// A PDF document analyses the recordings a page draws when the page ends,
// in regions cairo attaches to the recording the page's snapshot reads, but
// writes the unbounded ones (and what they draw) only when it finishes,
// from whatever the snapshot reads then; a recording changed meanwhile has
// been copied into the snapshot without those regions, and cairo aborts.
// So a PDF document or recording keeps here (with a reference) each
// recording, or sub-surface of one, drawn on it, and a page end first
// flushes those written only at the finish, which hands each snapshot its
// own copy before the analysis. Both with target held and
// recording_replays, which guards these lists; false with an exception set.
bool surface_keep_page_source(cairo_surface_t *target, cairo_surface_t *used);
bool surface_freeze_page_sources(cairo_surface_t *surface);

// Adds what surface reaches (itself excluded) to reached; written says the
// surface is drawn on rather than read. Replicas are read only from tees
// this thread holds: hold what was added and call again until it stays the
// same.
void reach_through(cairo_surface_t *surface, ReachedThrough &reached, bool written);

// Holds surface for a call that may write it, with what writing it reaches
// through tees, script surfaces and sub-surfaces (and recording_replays for
// a document); false with an exception set and nothing held.
bool hold_surface(std::optional<Held> &held, cairo_surface_t *surface,
                  const char *reentry_message = nullptr);

// Drops a reference with destroy(object) that may be the last one of
// reaches, a script surface (finishing it writes script) or a tee (it
// writes its replicas), holding reaches as a call that writes it would.
// When that cannot be had inside a callback, the drop waits for a moment
// this thread or another holds nothing. Keeps a pending exception. With
// any_kind, reaches is held whatever its kind: a context's states are
// linked into their target, which other contexts change with it held.
void drop_reference(cairo_surface_t *reaches, void (*destroy)(void *), void *object,
                    bool any_kind = false);

// A sub-surface reports its parent's kind, but a tee part has no replicas
// and a script part no device; whose part it is, only this module knows.
bool surface_is_part(cairo_surface_t *surface);

// For a new surface no other thread can reach: keeps what drawing on it
// writes into (a script surface's target, the parent of a sub-surface of a
// script surface or tee) for as long as it lives; false with an exception
// set.
bool remember_written_into(cairo_surface_t *surface, cairo_surface_t *into);
// What was kept for surface, or null; no lock needed.
cairo_surface_t *surface_written_into(cairo_surface_t *surface);
// With surface held: true, with TypeError raised, for a script surface with
// no target (or one whose target is not known), which cairo cannot use as a
// source or mask; tees and sub-surfaces answer for their primary or parent.
bool surface_refused_as_source(cairo_surface_t *surface);
// With a drawing held: true, with an exception raised, when the back-end of
// target (the drawing's target), or of a surface a tee target draws on,
// cannot take used, a source or mask surface, as it reaches it; see the
// table in reach.cpp.
bool surface_refused_on(cairo_surface_t *target, cairo_surface_t *used);
// With surface held: true, with TypeError raised, when cairo would read it
// as an image through one surface and release that through another: a tee
// (or a part of one) whose primary is not an image but a replica is.
bool surface_refused_as_image(cairo_surface_t *surface);
// With ctx and mask held: false with ValueError raised when the source or
// mask carries a filter or dither, or the context font options (read for
// glyphs only: cairo writes them with a font) an enumerated value, that
// cairo's script writer cannot name.
bool script_settings_valid(cairo_t *ctx, cairo_pattern_t *mask, bool glyphs);

// What a drawing carries that some back-ends cannot take, as bits; a
// recording that keeps such a drawing keeps its marks, for when it is
// replayed (as script, or as a source on a document).
enum DrawingMark : unsigned {
    // A rectangle path from device x -9999 or less: cairo's script writer
    // asserts on it.
    beyond_script_range = 1,
    // A raster-source source stroked or drawn as glyphs: PDF and PS emit it
    // as a surface pattern, which it is not.
    raster_outline = 2,
    // A raster-source source under a surface mask: PS emits it as a
    // surface pattern too.
    raster_masked = 4,
    // A recording drawn with EXTEND_PAD, kept in a recording: a PDF page
    // checks its padding against the drawing's extents clipped to the page
    // and, writing it, against the whole extents in the recording, and
    // asserts when the two disagree. Drawn on a PDF surface directly, both
    // checks see the same extents.
    padded_recording = 8,
    // Text drawn, as one of these bits picked by its font matrix (all of
    // them for a user font, whose glyphs may draw any text). cairo draws
    // text with the font's glyph cache frozen; a source replayed meanwhile
    // that draws text in the font cairo picks for the same face and matrix
    // freezes and thaws it again, and the outer thaw aborts.
    text_fonts = ~0u << 9,
};
constexpr double script_left_limit = -9999.0;
// One unit inside what cairo's 24.8 fixed point holds.
constexpr double fixed_point_limit = 8388607.0;
// With surface held: the marks of the recording it is (a part of), the text
// marks of a document (read as a source, it replays its page), or none.
unsigned recording_marks(cairo_surface_t *surface);
// The text mark of a drawing of glyphs with ctx's font.
unsigned text_font_mark(cairo_t *ctx);
// Device x from low to high.
struct XSpan {
    double low, high;
};
// With a drawing on target held: false with ValueError set when target, or
// a surface drawing on it writes, cannot take a drawing with marks (and
// beyond_script_range where path, the span of the drawing's path in
// target's device space, or the rectangle of a sub-surface on the way
// lands beyond the script range in that surface's device space); else the
// recordings written keep them, and kept as well.
bool marks_taken(cairo_surface_t *target, unsigned marks, unsigned kept = 0,
                 const XSpan *path = nullptr);
// Whether a span of device x lands beyond the script range, which a
// recording written then keeps as a mark.
bool beyond_script_range_of(XSpan span);
