// cairo.MeshPattern: tensor-product patches with a colour at each corner.
//
// cairo trusts mesh input more than it should: a patch closed without a
// colour on corner 0 is drawn from uninitialised colours, non-finite
// coordinates abort the document back-ends, and patches huge in device space
// overflow the stack of cairo's recursive rasteriser. Corner 0 therefore
// starts transparent, coordinates must be finite, and drawing refuses
// patches past mesh_device_bound.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "patterns/pattern.hpp"
#include "values/path.hpp"

#include <cmath>
#include <initializer_list>

namespace {

// Far beyond any surface (cairo's fixed-point device space ends near 2^23)
// and far below the sizes that overflow the rasteriser (about 1e29).
constexpr double mesh_device_bound = 1e15;

// Casts without a type check, so self must have the layout of OstraPattern. The functions below
// get it from Python's method descriptors, which check the type before the call. The pointer is
// borrowed: the wrapper keeps the reference.
cairo_pattern_t *mesh_of(PyObject *self)
{
    return reinterpret_cast<OstraPattern *>(self)->pattern;
}

// Takes no positional arguments. The requested type and the keywords are left unread, since the
// Python type follows from the cairo pattern's kind.
PyObject *mesh_pattern_new(PyTypeObject *, PyObject *args, PyObject *)
{
    if (!parse_tuple(args, ":Mesh.__new__"))
        return nullptr;
    // The new reference goes over to the wrapper, so nothing is destroyed here. When memory runs
    // out cairo returns a pattern in an error state, not null.
    return OstraPattern_FromPattern(cairo_pattern_create_mesh(), nullptr);
}

// Callers run this before construct(): a NaN or an infinity then raises ValueError while the
// thread state is still held, as PyErr_SetString needs, and the mesh stays as it was.
bool all_finite(std::initializer_list<double> values)
{
    for (double value : values) {
        if (!std::isfinite(value)) {
            PyErr_SetString(PyExc_ValueError, "mesh coordinates must be finite");
            return false;
        }
    }
    return true;
}

// Runs one construction call on the held pattern with the thread state
// released, then raises the pattern's status.
template <typename F>
PyObject *construct(PyObject *self, F &&fn)
{
    // Set only inside the hold. When with_held() fails it stays unset, and that path returns
    // before anything reads it.
    cairo_status_t status;
    // The hold comes first and the thread state is released inside it, for the cairo call alone.
    // The status is read before the hold ends, so that no other holder's call comes between the
    // two. A cairo pattern keeps its first error: once a construction call has failed, later ones
    // raise that same status.
    if (!with_held(mesh_of(self), [&](cairo_pattern_t *mesh) {
            without_thread_state([&] { fn(mesh); });
            status = cairo_pattern_status(mesh);
        }))
        return nullptr;
    return none_or_raise(status);
}

// Both cairo calls share one hold, so no other holder meets the new patch before corner 0 has its
// colour. Beginning a patch while another is open is a construction error in cairo, which
// construct() raises.
PyObject *mesh_begin_patch(PyObject *self, PyObject *)
{
    return construct(self, [](cairo_pattern_t *mesh) {
        cairo_mesh_pattern_begin_patch(mesh);
        // A later colour call overwrites it; an error state ignores it.
        cairo_mesh_pattern_set_corner_color_rgba(mesh, 0, 0, 0, 0, 0);
    });
}

// A patch with fewer than four sides is closed by cairo with a straight line to its first corner:
// after two sides the third leads back there, and the fourth has no length. Without an open patch
// the call is an error.
PyObject *mesh_end_patch(PyObject *self, PyObject *)
{
    return construct(self, cairo_mesh_pattern_end_patch);
}

// Shared by move_to and line_to, which differ only in the cairo function Fn and in the format,
// whose tail carries the method's name.
template <void (*Fn)(cairo_pattern_t *, double, double)>
PyObject *point_call(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                     parsing::Format<double *, double *> format)
{
    double x, y;
    // The order of the two tests matters: x and y have no value until parse_args() has succeeded,
    // so all_finite() must come second.
    if (!parse_args(args, nargs, format, &x, &y) || !all_finite({x, y}))
        return nullptr;
    return construct(self, [=](cairo_pattern_t *mesh) { Fn(mesh, x, y); });
}

PyObject *mesh_move_to(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    return point_call<cairo_mesh_pattern_move_to>(self, args, nargs, "dd:MeshPattern.move_to");
}

PyObject *mesh_line_to(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    return point_call<cairo_mesh_pattern_line_to>(self, args, nargs, "dd:MeshPattern.line_to");
}

PyObject *mesh_curve_to(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    double x1, y1, x2, y2, x3, y3;
    // All six numbers are tested before the mesh is touched: one infinite control point rejects
    // the whole side, and no part of it is added.
    if (!parse_args(args, nargs, "dddddd:MeshPattern.curve_to", &x1, &y1, &x2, &y2, &x3, &y3) ||
        !all_finite({x1, y1, x2, y2, x3, y3}))
        return nullptr;
    return construct(self, [&](cairo_pattern_t *mesh) {
        cairo_mesh_pattern_curve_to(mesh, x1, y1, x2, y2, x3, y3);
    });
}

PyObject *mesh_set_control_point(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    unsigned int point;
    double x, y;
    if (!parse_args(args, nargs, "Idd:MeshPattern.set_control_point", &point, &x, &y) ||
        !all_finite({x, y}))
        return nullptr;
    // The range of point is left to cairo. A value above 3 puts the pattern in an error state,
    // which construct() raises and which stays, so later construction calls on this mesh fail too.
    return construct(self, [&](cairo_pattern_t *mesh) {
        cairo_mesh_pattern_set_control_point(mesh, point, x, y);
    });
}

// Both colour setters end here, the one without alpha passing 1.0: corner 2 with (1, 0, 0) becomes
// opaque red. cairo needs an open patch and a corner from 0 to 3; otherwise the pattern enters an
// error state.
PyObject *set_corner_color(PyObject *self, unsigned int corner, double red, double green,
                           double blue, double alpha)
{
    return construct(self, [&](cairo_pattern_t *mesh) {
        cairo_mesh_pattern_set_corner_color_rgba(mesh, corner, red, green, blue, alpha);
    });
}

PyObject *mesh_set_corner_color_rgb(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    unsigned int corner;
    double red, green, blue;
    if (!parse_args(args, nargs, "Iddd:MeshPattern.set_corner_color_rgb", &corner, &red, &green,
                    &blue))
        return nullptr;
    return set_corner_color(self, corner, red, green, blue, 1.0);
}

PyObject *mesh_set_corner_color_rgba(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    unsigned int corner;
    double red, green, blue, alpha;
    if (!parse_args(args, nargs, "Idddd:MeshPattern.set_corner_color_rgba", &corner, &red, &green,
                    &blue, &alpha))
        return nullptr;
    return set_corner_color(self, corner, red, green, blue, alpha);
}

// Runs one read-back call on the held pattern with the thread state
// released; false with its status raised when it fails.
template <typename F>
bool read_back(PyObject *self, F &&fn)
{
    // This status is the call's own answer, not the pattern's as in construct(). Asking for a
    // patch that does not exist therefore raises without spoiling the mesh. What fn writes through
    // its pointers may be used only after a true result.
    cairo_status_t status;
    if (!with_held(mesh_of(self), [&](cairo_pattern_t *mesh) {
            status = without_thread_state([&] { return fn(mesh); });
        }))
        return false;
    return !raise_if_failed(status);
}

PyObject *mesh_get_patch_count(PyObject *self, PyObject *)
{
    // Filled by cairo only on success. A patch still open is not counted: after two finished
    // patches and a third begin_patch() the result is 2.
    unsigned int count;
    if (!read_back(self, [&](cairo_pattern_t *mesh) {
            return cairo_mesh_pattern_get_patch_count(mesh, &count);
        }))
        return nullptr;
    return PyLong_FromUnsignedLong(count);
}

PyObject *mesh_get_path(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    unsigned int patch;
    if (!parse_args(args, nargs, "I:MeshPattern.get_path", &patch))
        return nullptr;
    // read_back() does not fit here, because cairo reports a failure in the status field of the
    // path it returns and not as a return code. OstraPath_FromPath receives the path in either
    // case and takes it over; nothing here destroys it.
    cairo_path_t *path;
    if (!with_held(mesh_of(self), [&](cairo_pattern_t *mesh) {
            path = without_thread_state([&] { return cairo_mesh_pattern_get_path(mesh, patch); });
        }))
        return nullptr;
    return OstraPath_FromPath(path);
}

PyObject *mesh_get_control_point(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    unsigned int patch, point;
    if (!parse_args(args, nargs, "II:MeshPattern.get_control_point", &patch, &point))
        return nullptr;
    double x, y;
    // cairo judges both indexes: a patch at or past the patch count, or a point above 3, gives an
    // error status, and x and y are then never read.
    if (!read_back(self, [&](cairo_pattern_t *mesh) {
            return cairo_mesh_pattern_get_control_point(mesh, patch, point, &x, &y);
        }))
        return nullptr;
    return Py_BuildValue("(dd)", x, y);
}

PyObject *mesh_get_corner_color_rgba(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    unsigned int patch, corner;
    if (!parse_args(args, nargs, "II:MeshPattern.get_corner_color_rgba", &patch, &corner))
        return nullptr;
    double red, green, blue, alpha;
    if (!read_back(self, [&](cairo_pattern_t *mesh) {
            return cairo_mesh_pattern_get_corner_color_rgba(mesh, patch, corner, &red, &green,
                                                            &blue, &alpha);
        }))
        return nullptr;
    return Py_BuildValue("(dddd)", red, green, blue, alpha);
}

// CPython splits each doc string at the "--" line: the part before it becomes the text signature
// that inspect reads, the rest the visible help. The first line must keep that form and agree with
// the format string of its function.
PyMethodDef mesh_pattern_methods[] = {
    method_noargs("begin_patch", mesh_begin_patch,
                  "begin_patch($self, /)\n--\n\n"
                  "Begin a new patch; its sides are then drawn with move_to(), line_to()\n"
                  "and curve_to()."),
    method_fast("curve_to", mesh_curve_to,
                "curve_to($self, x1, y1, x2, y2, x3, y3, /)\n--\n\n"
                "Add a cubic Bezier side to the current patch, ending at (x3, y3).\n"
                "\n"
                "Raise ValueError for coordinates that are not finite."),
    method_noargs("end_patch", mesh_end_patch,
                  "end_patch($self, /)\n--\n\n"
                  "End the current patch, closing its sides."),
    method_fast("get_control_point", mesh_get_control_point,
                "get_control_point($self, patch_num, point_num, /)\n--\n\n"
                "Return (x, y), the inner control point point_num (0 to 3) of the patch\n"
                "patch_num."),
    method_fast("get_corner_color_rgba", mesh_get_corner_color_rgba,
                "get_corner_color_rgba($self, patch_num, corner_num, /)\n--\n\n"
                "Return (red, green, blue, alpha), the colour of corner corner_num\n"
                "(0 to 3) of the patch patch_num."),
    method_fast("get_path", mesh_get_path,
                "get_path($self, patch_num, /)\n--\n\n"
                "Return the Path of the sides of the patch patch_num."),
    method_noargs("get_patch_count", mesh_get_patch_count,
                  "get_patch_count($self, /)\n--\n\n"
                  "Return the number of finished patches."),
    method_fast("line_to", mesh_line_to,
                "line_to($self, x, y, /)\n--\n\n"
                "Add a straight side to the current patch, ending at (x, y).\n"
                "\n"
                "Raise ValueError for coordinates that are not finite."),
    method_fast("move_to", mesh_move_to,
                "move_to($self, x, y, /)\n--\n\n"
                "Set the first corner of the current patch at (x, y).\n"
                "\n"
                "Raise ValueError for coordinates that are not finite."),
    method_fast("set_control_point", mesh_set_control_point,
                "set_control_point($self, point_num, x, y, /)\n--\n\n"
                "Set the inner control point point_num (0 to 3) of the current patch."),
    method_fast("set_corner_color_rgb", mesh_set_corner_color_rgb,
                "set_corner_color_rgb($self, corner_num, red, green, blue, /)\n--\n\n"
                "Set an opaque colour at corner corner_num (0 to 3) of the current\n"
                "patch."),
    method_fast("set_corner_color_rgba", mesh_set_corner_color_rgba,
                "set_corner_color_rgba($self, corner_num, red, green, blue, alpha, /)\n--\n\n"
                "Set a colour with opacity alpha at corner corner_num (0 to 3) of the\n"
                "current patch."),
    method_table_end,
};

// True when every point of every patch of mesh lies within the bound once
// mapped to device space by to_device.
bool patches_within_bound(cairo_pattern_t *mesh, const cairo_matrix_t &to_device)
{
    // x and y are taken by value because cairo_matrix_transform_point() overwrites them. Under a
    // scale of 1e6, x = 1e10 becomes 1e16, which is past the bound of 1e15.
    auto within = [&to_device](double x, double y) {
        cairo_matrix_transform_point(&to_device, &x, &y);
        // Written so that NaN fails too.
        return std::fabs(x) <= mesh_device_bound && std::fabs(y) <= mesh_device_bound;
    };
    unsigned int count = 0;
    cairo_mesh_pattern_get_patch_count(mesh, &count);
    for (unsigned int patch = 0; patch < count; patch++) {
        // The handle owns the path, so the early returns below free it as well.
        PathHandle owned(cairo_mesh_pattern_get_path(mesh, patch));
        const cairo_path_t *path = owned.get();
        if (path->status != CAIRO_STATUS_SUCCESS)
            return false;
        // Each element is a header followed by its points, and header.length counts both. A patch
        // is one move (length 2) and four curves (length 4 each): i takes the values 0, 2, 6, 10
        // and 14, stops at 18, and 13 points are tested.
        for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
            for (int j = 1; j < path->data[i].header.length; j++) {
                if (!within(path->data[i + j].point.x, path->data[i + j].point.y))
                    return false;
            }
        }
        // The path holds only the sides. The four inner control points also shape the surface and
        // can lie far outside the sides, so they are tested apart.
        for (unsigned int point = 0; point < 4; point++) {
            double x, y;
            cairo_mesh_pattern_get_control_point(mesh, patch, point, &x, &y);
            if (!within(x, y))
                return false;
        }
    }
    return true;
}

} // namespace

// Returns false with ValueError set when a mesh must not be drawn, and true otherwise. It looks at
// the context's source and at mask, which may be null.
bool mesh_patterns_drawable(cairo_t *ctx, cairo_pattern_t *mask)
{
    auto is_mesh = [](cairo_pattern_t *pattern) {
        return pattern && cairo_pattern_get_type(pattern) == CAIRO_PATTERN_TYPE_MESH;
    };
    // Every drawing passes here: most have no mesh to look at.
    if (!is_mesh(cairo_get_source(ctx)) && !is_mesh(mask))
        return true;
    // Between a push and a pop of a group, drawing goes to the group's own surface, whose device
    // scale and offset can differ from those of the context's first target.
    cairo_surface_t *target = cairo_get_group_target(ctx);
    cairo_matrix_t device;
    double sx, sy, dx, dy;
    cairo_surface_get_device_scale(target, &sx, &sy);
    cairo_surface_get_device_offset(target, &dx, &dy);
    cairo_matrix_init(&device, sx, 0, 0, sy, dx, dy);
    cairo_matrix_t ctm;
    cairo_get_matrix(ctx, &ctm);
    for (cairo_pattern_t *pattern : {cairo_get_source(ctx), mask}) {
        // A pattern already in an error state is passed over, as is one whose matrix has no
        // inverse: neither gives a mapping to measure the patches with.
        if (!is_mesh(pattern) || cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS)
            continue;
        // Pattern space to user space to device space.
        cairo_matrix_t to_device, user_to_device;
        // The pattern matrix leads from user space to pattern space, so it is inverted to carry
        // patch points the other way.
        cairo_pattern_get_matrix(pattern, &to_device);
        if (cairo_matrix_invert(&to_device) != CAIRO_STATUS_SUCCESS)
            continue;
        // cairo_matrix_multiply() applies its first operand first, and the result may be one of
        // the operands. With an inverted pattern scale of 2, a transformation scale of 3 and a
        // device scale of 2, a patch point at 1 lands at 12.
        cairo_matrix_multiply(&user_to_device, &ctm, &device);
        cairo_matrix_multiply(&to_device, &to_device, &user_to_device);
        if (!patches_within_bound(pattern, to_device)) {
            PyErr_SetString(PyExc_ValueError, "mesh patch too large to draw");
            return false;
        }
    }
    return true;
}

PyTypeObject OstraMeshPattern_Type =
    pattern_kind_type("cairo.MeshPattern",
                      "MeshPattern()\n--\n\n"
                      "A pattern of Coons patches, each with four sides and a colour at\n"
                      "each corner, blended inside.",
                      &OstraPattern_Type, mesh_pattern_methods, mesh_pattern_new);
