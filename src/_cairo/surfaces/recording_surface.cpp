// cairo.RecordingSurface: drawing kept as operations, replayed wherever the
// surface is used as a source.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/types.hpp"
#include "fonts/fonts.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/file_target.hpp"
#include "surfaces/surface.hpp"
#include "values/records.hpp"

#include <cmath>

namespace {

// Makes cairo recording surfaces for Python and answers questions about what they hold. The
// constructor turns the arguments into a content and optional bounds, and leaves the wrapping to
// OstraSurface_FromSurface. The methods hold the surface before asking cairo about it, with
// recording_replays where the answer needs the drawing replayed, and let go of the thread state
// around that work. For the PNG, pixels_covering finds the box, render_recording paints it into an
// image, and png_bytes encodes that image.
PyObject *recording_surface_new(PyTypeObject *, PyObject *args, PyObject *)
{
    int content;
    PyObject *extents;
    if (!parse_tuple(args, "iO:RecordingSurface.__new__", &content, &extents) ||
        !content_known(content))
        return nullptr;
    cairo_rectangle_t rectangle;
    // Stays null for None, which cairo takes as an unbounded recording; otherwise it points at
    // rectangle, which must outlive the create call below.
    const cairo_rectangle_t *bounds = nullptr;
    if (extents != Py_None) {
        if (!PyTuple_Check(extents) ||
            !parse_tuple(extents, "dddd", &rectangle.x, &rectangle.y, &rectangle.width,
                         &rectangle.height)) {
            // Replaces the exception parse_tuple set, so the list [0, 0, 10, 10] and the short
            // tuple (0, 0, 10) end in the same TypeError.
            PyErr_SetString(PyExc_TypeError,
                            "RecordingSurface() argument 2 must be a 4-tuple of float");
            return nullptr;
        }
        bounds = &rectangle;
    }
    cairo_surface_t *surface = without_thread_state([&] {
        return cairo_recording_surface_create(static_cast<cairo_content_t>(content), bounds);
    });
    // The factory takes over the reference in every outcome, so nothing is destroyed here, even
    // for a surface in error.
    return OstraSurface_FromSurface(surface, nullptr);
}

PyObject *recording_surface_ink_extents(OstraSurface *self, PyObject *)
{
    double x0, y0, width, height;
    if (glyphs_refused_in_callback())
        return nullptr;
    // The replay measures text under cairo's scaled-font mutexes, which a
    // thread writing script keeps while its write callback waits for the
    // interpreter: waiting for them must not keep the interpreter's lock.
    cairo_surface_t *surface = self->surface;
    {
        // The braces end the hold once cairo has answered, before the Python tuple is built.
        Held held{surface, recording_replays};
        if (!held)
            return nullptr;
        without_thread_state(
            [&] { cairo_recording_surface_ink_extents(surface, &x0, &y0, &width, &height); });
    }
    return Py_BuildValue("(dddd)", x0, y0, width, height);
}

PyObject *recording_surface_get_extents(OstraSurface *self, PyObject *)
{
    cairo_rectangle_t extents;
    // Set only inside the lambda; when the surface cannot be held, the method returns before
    // reading it.
    cairo_bool_t bounded;
    if (!with_held(self->surface, [&](cairo_surface_t *surface) {
            bounded = without_thread_state(
                [&] { return cairo_recording_surface_get_extents(surface, &extents); });
        }))
        return nullptr;
    // An unbounded recording leaves extents unfilled, so this test must come before they are read.
    if (!bounded)
        Py_RETURN_NONE;
    Ref values(Py_BuildValue("(dddd)", extents.x, extents.y, extents.width, extents.height));
    if (!values)
        return nullptr;
    // The tuple serves as the argument list: the call amounts to Rectangle(x, y, width, height).
    return PyObject_Call(reinterpret_cast<PyObject *>(&OstraRectangle_Type), values.get(), nullptr);
}

// The whole pixels covering what a recording holds: its extents when
// bounded, else the extents of its ink.
cairo_rectangle_int_t pixels_covering(cairo_surface_t *recording)
{
    cairo_rectangle_t area;
    if (!cairo_recording_surface_get_extents(recording, &area))
        cairo_recording_surface_ink_extents(recording, &area.x, &area.y, &area.width, &area.height);
    double x = std::floor(area.x), y = std::floor(area.y);
    // The far edge is rounded up before the near one is subtracted. With x 0.5 and width 10 the
    // columns run from 0 to ceil(10.5) = 11, so 11 are needed; rounding the width alone would give
    // 10 and cut the last one.
    return {static_cast<int>(x), static_cast<int>(y),
            static_cast<int>(std::ceil(area.x + area.width) - x),
            static_cast<int>(std::ceil(area.y + area.height) - y)};
}

// An ARGB32 image of the recording over box; a surface in error on failure.
cairo_surface_t *render_recording(cairo_surface_t *recording, const cairo_rectangle_int_t &box)
{
    // If the image cannot be made, cairo returns a surface in error and the context made on it is
    // in error too, so the one status test below covers this case as well.
    cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height);
    ContextHandle cr(cairo_create(image));
    // Moves the corner of the box to the image's origin: for a box at (-5, 3) the source is set at
    // (5, -3), and the recording's point (-5, 3) lands on pixel (0, 0).
    cairo_set_source_surface(cr.get(), recording, -box.x, -box.y);
    cairo_paint(cr.get());
    // A failed replay leaves the image blank: its status tells.
    if (cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        // The invalid format makes cairo return a surface in error, which the caller finds by its
        // status as with any other failed image.
        return cairo_image_surface_create(CAIRO_FORMAT_INVALID, 0, 0);
    }
    return image;
}

// What IPython shows for a recording: a PNG of what it holds, None when empty.
PyObject *recording_surface_repr_png(OstraSurface *self, PyObject *)
{
    cairo_surface_t *recording = self->surface;
    // Held until the method returns, so the box, the rendering and the encoding all see the same
    // drawing.
    Held held{recording, recording_replays};
    if (!held || surface_refused_as_finished(recording))
        return nullptr;
    cairo_rectangle_int_t box = without_thread_state([&] { return pixels_covering(recording); });
    // An unbounded recording with nothing drawn has ink of zero size and ends here, before an
    // empty image is made.
    if (box.width <= 0 || box.height <= 0)
        Py_RETURN_NONE;
    SurfaceHandle image(without_thread_state([&] { return render_recording(recording, box); }));
    if (raise_if_failed(cairo_surface_status(image.get())))
        return nullptr;
    return png_bytes(image.get());
}

PyMethodDef recording_surface_methods[] = {
    method_noargs("get_extents", recording_surface_get_extents,
                  "get_extents($self, /)\n--\n\n"
                  "Return the Rectangle the surface was made with, or None if unbounded."),
    method_noargs("ink_extents", recording_surface_ink_extents,
                  "ink_extents($self, /)\n--\n\n"
                  "Return (x0, y0, width, height), the box of everything drawn so far."),
    method_noargs("_repr_png_", recording_surface_repr_png,
                  "_repr_png_($self, /)\n--\n\n"
                  "Return PNG bytes of what the recording holds, for IPython; None when\n"
                  "it holds nothing."),
    method_table_end,
};

} // namespace

// Only the doc, the methods and the constructor are set here; the rest comes from
// surface_kind_type and, through its base, from cairo.Surface.
PyTypeObject OstraRecordingSurface_Type = [] {
    PyTypeObject t = surface_kind_type("cairo.RecordingSurface");
    t.tp_doc = "RecordingSurface(content, extents, /)\n--\n\n"
               "A surface of the given Content that records drawing operations and\n"
               "replays them where it is used as a source; extents is None for an\n"
               "unbounded surface or (x, y, width, height).";
    t.tp_methods = recording_surface_methods;
    t.tp_new = recording_surface_new;
    return t;
}();
