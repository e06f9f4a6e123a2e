/* A native extension module that uses the cairo module's native interface
 * table the way a real binding does: it makes cairo objects, hands them to
 * Python through the factories and reads Python objects' records back. It
 * also makes X surfaces over pixmaps of a real X server. */
#define PY_SSIZE_T_CLEAN
#include <native_interface.h>

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>
#include <cairo-xcb.h>
#include <cairo-xlib.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

/* The slots this module names must be where the module's table has them. */
_Static_assert(sizeof(Ostra_CAPI) == 36 * sizeof(void *), "36 slots");
/* A slot's number is its position in the struct counted in pointers. Inserting or moving a slot
   ahead of one of these breaks the build here, instead of making a call go through the wrong
   pointer at run time. */
_Static_assert(offsetof(Ostra_CAPI, FontFace_FromFontFace) == 4 * sizeof(void *), "slot 4");
_Static_assert(offsetof(Ostra_CAPI, Matrix_FromMatrix) == 8 * sizeof(void *), "slot 8");
_Static_assert(offsetof(Ostra_CAPI, Pattern_FromPattern) == 17 * sizeof(void *), "slot 17");
_Static_assert(offsetof(Ostra_CAPI, unused_25) == 25 * sizeof(void *), "slot 25");
_Static_assert(offsetof(Ostra_CAPI, Surface_FromSurface) == 29 * sizeof(void *), "slot 29");
_Static_assert(offsetof(Ostra_CAPI, Check_Status) == 30 * sizeof(void *), "slot 30");
_Static_assert(offsetof(Ostra_CAPI, Region_FromRegion) == 34 * sizeof(void *), "slot 34");

/* Borrowed from the cairo module's capsule. consumer_exec sets it before Python can call a
   function of this module, so the functions use it without a check. */
static const Ostra_CAPI *api;

static int name_is(const char *name, const char *expected)
{
    return strcmp(name, expected) == 0;
}

/* Always returns NULL with ValueError set, so that callers can return its result directly. */
static PyObject *unknown(const char *name)
{
    PyErr_Format(PyExc_ValueError, "unknown kind %s", name);
    return NULL;
}

/* The context holds its own reference to the target, so the local one is dropped at once and
   destroying the context later frees both. */
static cairo_t *new_context(void)
{
    cairo_surface_t *target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t *ctx = cairo_create(target);
    cairo_surface_destroy(target);
    return ctx;
}

/* The calls must come in this order: path and corner colour calls are valid only between begin and
   end. Two lines give the sides (0, 0) to (4, 0) to (4, 4), and ending the patch closes it back to
   the start. Corner 0 is the starting point and becomes red. */
static cairo_pattern_t *new_mesh(void)
{
    cairo_pattern_t *mesh = cairo_pattern_create_mesh();
    cairo_mesh_pattern_begin_patch(mesh);
    cairo_mesh_pattern_move_to(mesh, 0, 0);
    cairo_mesh_pattern_line_to(mesh, 4, 0);
    cairo_mesh_pattern_line_to(mesh, 4, 4);
    cairo_mesh_pattern_set_corner_color_rgb(mesh, 0, 1, 0, 0);
    cairo_mesh_pattern_end_patch(mesh);
    return mesh;
}

/* NULL has two meanings, which make tells apart by PyErr_Occurred: without an exception the kind
   is not a pattern, with one the factory has failed. */
static PyObject *make_pattern(const char *kind)
{
    cairo_pattern_t *pattern;
    if (name_is(kind, "solid_pattern")) {
        pattern = cairo_pattern_create_rgba(0.25, 0.5, 0.75, 1);
    } else if (name_is(kind, "surface_pattern")) {
        cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 3);
        pattern = cairo_pattern_create_for_surface(image);
        /* The pattern keeps its own reference to the image, so only the local one ends here. */
        cairo_surface_destroy(image);
    } else if (name_is(kind, "linear_gradient")) {
        pattern = cairo_pattern_create_linear(0, 0, 10, 0);
    } else if (name_is(kind, "radial_gradient")) {
        pattern = cairo_pattern_create_radial(0, 0, 1, 0, 0, 5);
    } else if (name_is(kind, "mesh_pattern")) {
        pattern = new_mesh();
    } else if (name_is(kind, "raster_source_pattern")) {
        pattern = cairo_pattern_create_raster_source(NULL, CAIRO_CONTENT_COLOR_ALPHA, 4, 4);
    } else {
        return NULL;
    }
    /* One factory serves the six kinds, as the Python type is chosen from cairo's pattern type.
       NULL as base means that no other Python object has to be kept alive. */
    return api->Pattern_FromPattern(pattern, NULL);
}

/* Follows the convention of make_pattern: NULL without an exception means that the kind is unknown
   here. The PDF, PS and SVG surfaces get a NULL file name, so cairo writes no file for them. */
static PyObject *make_surface(const char *kind)
{
    cairo_surface_t *surface;
    if (name_is(kind, "image_surface"))
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 12, 7);
    else if (name_is(kind, "pdf_surface"))
        surface = cairo_pdf_surface_create(NULL, 12, 7);
    else if (name_is(kind, "ps_surface"))
        surface = cairo_ps_surface_create(NULL, 12, 7);
    else if (name_is(kind, "svg_surface"))
        surface = cairo_svg_surface_create(NULL, 12, 7);
    else if (name_is(kind, "recording_surface"))
        surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, NULL);
    else
        return NULL;
    return api->Surface_FromSurface(surface, NULL);
}

static cairo_font_face_t *new_toy_face(void)
{
    return cairo_toy_font_face_create("serif", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_BOLD);
}

/* make(kind): a new cairo object of that kind, handed over by its factory. */
static PyObject *make(PyObject *self, PyObject *arg)
{
    (void)self;
    const char *kind = PyUnicode_AsUTF8(arg);
    if (!kind)
        return NULL;
    if (name_is(kind, "context"))
        return api->Context_FromContext(new_context(), api->Context_Type, NULL);
    if (name_is(kind, "toy_font_face"))
        return api->FontFace_FromFontFace(new_toy_face());
    if (name_is(kind, "font_face"))
        return api->FontFace_FromFontFace(cairo_user_font_face_create());
    if (name_is(kind, "font_options")) {
        cairo_font_options_t *options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        /* The options are not destroyed here, because the factory takes over the pointer even if
           it fails. */
        return api->FontOptions_FromFontOptions(options);
    }
    if (name_is(kind, "matrix")) {
        cairo_matrix_t matrix;
        cairo_matrix_init(&matrix, 1, 2, 3, 4, 5, 6);
        PyObject *result = api->Matrix_FromMatrix(&matrix);
        /* The wrapper has its own copy. */
        cairo_matrix_init_identity(&matrix);
        return result;
    }
    if (name_is(kind, "path")) {
        cairo_t *ctx = new_context();
        cairo_move_to(ctx, 1, 2);
        cairo_line_to(ctx, 3, 4);
        cairo_close_path(ctx);
        /* The copy is independent of the context, so the context can go before the path is handed
           over. */
        cairo_path_t *path = cairo_copy_path(ctx);
        cairo_destroy(ctx);
        return api->Path_FromPath(path);
    }
    if (name_is(kind, "scaled_font")) {
        cairo_font_face_t *face = new_toy_face();
        cairo_matrix_t size, ctm;
        cairo_matrix_init_scale(&size, 12, 12);
        cairo_matrix_init_identity(&ctm);
        cairo_font_options_t *options = cairo_font_options_create();
        cairo_scaled_font_t *font = cairo_scaled_font_create(face, &size, &ctm, options);
        /* The scaled font keeps what it needs of the face and the options, so both local objects
           are released before the font is handed over. */
        cairo_font_options_destroy(options);
        cairo_font_face_destroy(face);
        return api->ScaledFont_FromScaledFont(font);
    }
    if (name_is(kind, "rectangle_int")) {
        cairo_rectangle_int_t rectangle = {1, -2, 30, 40};
        PyObject *result = api->RectangleInt_FromRectangleInt(&rectangle);
        /* Changes the local rectangle after the call: a wrapper with its own copy still reads x as
           1. */
        rectangle.x = 99;
        return result;
    }
    if (name_is(kind, "region")) {
        /* The boxes do not touch, so they stay separate and read reports 2 rectangles for this
           region. */
        cairo_rectangle_int_t boxes[] = {{0, 0, 2, 2}, {5, 5, 3, 3}};
        return api->Region_FromRegion(cairo_region_create_rectangles(boxes, 2));
    }
    /* The remaining names are tried as patterns and then as surfaces. The PyErr_Occurred tests
       stop a factory's exception from being taken for an unknown name and replaced. */
    PyObject *result = make_pattern(kind);
    if (!result && !PyErr_Occurred())
        result = make_surface(kind);
    if (!result && !PyErr_Occurred())
        return unknown(kind);
    return result;
}

/* read(obj): what the record of a Python object holds, read directly. */
static PyObject *read_record(PyObject *self, PyObject *obj)
{
    (void)self;
    /* Each branch tests against the family's base type in the table, so instances of subclasses
       are read too. The records are read without taking references, which is enough because the
       caller keeps obj alive during the call. */
    if (PyObject_TypeCheck(obj, api->Context_Type)) {
        cairo_t *ctx = ((OstraContext *)obj)->ctx;
        return Py_BuildValue("si", "context", cairo_surface_get_type(cairo_get_target(ctx)));
    }
    if (PyObject_TypeCheck(obj, api->Surface_Type))
        return Py_BuildValue("si", "surface",
                             cairo_surface_get_type(((OstraSurface *)obj)->surface));
    if (PyObject_TypeCheck(obj, api->Pattern_Type))
        return Py_BuildValue("si", "pattern",
                             cairo_pattern_get_type(((OstraPattern *)obj)->pattern));
    if (PyObject_TypeCheck(obj, api->FontFace_Type))
        return Py_BuildValue("si", "font_face",
                             cairo_font_face_get_type(((OstraFontFace *)obj)->font_face));
    if (PyObject_TypeCheck(obj, api->ScaledFont_Type))
        return Py_BuildValue(
            "si", "scaled_font",
            cairo_scaled_font_get_type(((OstraScaledFont *)obj)->scaled_font));
    if (PyObject_TypeCheck(obj, api->FontOptions_Type))
        return Py_BuildValue(
            "si", "font_options",
            cairo_font_options_get_antialias(((OstraFontOptions *)obj)->font_options));
    if (PyObject_TypeCheck(obj, api->Matrix_Type)) {
        const cairo_matrix_t *m = &((OstraMatrix *)obj)->matrix;
        /* The components are listed in the argument order of cairo_matrix_init, so the matrix from
           make reads back as 1, 2, 3, 4, 5, 6. */
        return Py_BuildValue("s(dddddd)", "matrix", m->xx, m->yx, m->xy, m->yy, m->x0, m->y0);
    }
    /* num_data counts array elements, not drawing steps: a move_to takes two, its header and one
       point. */
    if (PyObject_TypeCheck(obj, api->Path_Type))
        return Py_BuildValue("si", "path", ((OstraPath *)obj)->path->num_data);
    if (PyObject_TypeCheck(obj, api->RectangleInt_Type)) {
        const cairo_rectangle_int_t *r = &((OstraRectangleInt *)obj)->rectangle_int;
        return Py_BuildValue("s(iiii)", "rectangle_int", r->x, r->y, r->width, r->height);
    }
    if (PyObject_TypeCheck(obj, api->Region_Type))
        return Py_BuildValue("si", "region",
                             cairo_region_num_rectangles(((OstraRegion *)obj)->region));
    PyErr_SetString(PyExc_TypeError, "not a cairo object");
    return NULL;
}

/* slot_type(i): the type object in slot i, None for a null slot. */
static PyObject *slot_type(PyObject *self, PyObject *args)
{
    (void)self;
    Py_ssize_t i;
    if (!PyArg_ParseTuple(args, "n", &i))
        return NULL;
    if (i < 0 || i >= 36) {
        PyErr_SetString(PyExc_IndexError, "no such slot");
        return NULL;
    }
    /* Every slot is pointer-sized, so the table can be indexed like an array of pointers, with the
       same numbers the assertions at the top use. */
    void *slot = ((void *const *)api)[i];
    return slot ? Py_NewRef((PyObject *)slot) : Py_NewRef(Py_None);
}

/* type_checks(obj): the slots whose type obj passes PyObject_TypeCheck for. */
static PyObject *type_checks(PyObject *self, PyObject *obj)
{
    (void)self;
    /* The slots that hold type objects. The numbers left out are the factories, Check_Status at 30
       and the two unused slots, 25 and 26. */
    static const int type_slots[] = {0, 2, 3, 5, 7, 9, 11, 12, 13, 14, 15, 16, 18,
                                     20, 21, 22, 23, 24, 27, 28, 31, 33, 35};
    PyObject *result = PyList_New(0);
    if (!result)
        return NULL;
    for (size_t k = 0; k < sizeof type_slots / sizeof type_slots[0]; k++) {
        PyTypeObject *type = ((PyTypeObject *const *)api)[type_slots[k]];
        if (PyObject_TypeCheck(obj, type)) {
            PyObject *index = PyLong_FromLong(type_slots[k]);
            /* PyList_Append takes its own reference, so index is released on both paths; the
               failing path uses Py_XDECREF because index itself may be null. */
            if (!index || PyList_Append(result, index) < 0) {
                Py_XDECREF(index);
                Py_DECREF(result);
                return NULL;
            }
            Py_DECREF(index);
        }
    }
    return result;
}

/* check_status(status, pending=False): the slot's answer, called with a
 * RuntimeError already set when pending. */
static PyObject *check_status(PyObject *self, PyObject *args)
{
    (void)self;
    int status, pending = 0;
    if (!PyArg_ParseTuple(args, "i|p", &status, &pending))
        return NULL;
    /* Set just before the call, so that Check_Status meets an exception that is already there; by
       the table's rule it must then answer 1 even for a success status. */
    if (pending)
        PyErr_SetString(PyExc_RuntimeError, "pending");
    /* A nonzero answer promises that an exception is set, so returning NULL passes it on to the
       caller. */
    if (api->Check_Status((cairo_status_t)status))
        return NULL;
    return PyLong_FromLong(0);
}

/* The families whose factories take a handle. The first five count their
 * references, which lets the consumer keep an extra one and see what the
 * factory did with the one it was handed. */
typedef enum {
    /* The order matters twice: refcounted treats everything up to SCALED_FONT as counted, and
       family_names is indexed by these values. FAMILIES must stay last, as it is the number of
       families. */
    CONTEXT, SURFACE, PATTERN, FONT_FACE, SCALED_FONT, REGION, FONT_OPTIONS, PATH, FAMILIES
} Family;

/* Must stay in the order of Family, because family_of turns the index of a matching name into the
   enum value. */
static const char *const family_names[FAMILIES] = {
    "context", "surface", "pattern", "font_face", "scaled_font", "region", "font_options", "path",
};

/* Returns 1 with *family set, or 0 with ValueError set and *family untouched. */
static int family_of(const char *name, Family *family)
{
    for (int f = 0; f < FAMILIES; f++) {
        if (name_is(name, family_names[f])) {
            *family = (Family)f;
            return 1;
        }
    }
    unknown(name);
    return 0;
}

/* Returns a new object whose single reference belongs to the caller, ready to be handed over. */
static void *new_healthy(Family family)
{
    switch (family) {
    case CONTEXT: return new_context();
    case SURFACE: return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    case PATTERN: return cairo_pattern_create_rgb(1, 0, 0);
    case FONT_FACE: return new_toy_face();
    case SCALED_FONT: {
        cairo_t *ctx = new_context();
        /* cairo_get_scaled_font only lends the font. The extra reference keeps it alive once the
           context that owns it is destroyed. */
        cairo_scaled_font_t *font = cairo_scaled_font_reference(cairo_get_scaled_font(ctx));
        cairo_destroy(ctx);
        return font;
    }
    case REGION: return cairo_region_create();
    case FONT_OPTIONS: return cairo_font_options_create();
    case PATH: {
        cairo_t *ctx = new_context();
        cairo_rectangle(ctx, 0, 0, 1, 1);
        cairo_path_t *path = cairo_copy_path(ctx);
        cairo_destroy(ctx);
        return path;
    }
    default: return NULL;
    }
}

/* A real object (not one of cairo's static error objects) in an error
 * state, or null for families that cannot be put in one. */
static void *new_in_error(Family family)
{
    switch (family) {
    case CONTEXT: {
        cairo_t *ctx = new_context();
        /* A restore without a matching save puts the context in an error state that it cannot
           leave. */
        cairo_restore(ctx);
        return ctx;
    }
    case SURFACE: {
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
        cairo_surface_finish(surface);
        /* Finishing a surface is not an error by itself. Attaching data to the finished surface
           is, and that failure is recorded in the surface's status. */
        cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_PNG, NULL, 0, NULL, NULL);
        return surface;
    }
    case PATTERN: {
        cairo_pattern_t *pattern = cairo_pattern_create_rgb(1, 0, 0);
        cairo_matrix_t singular;
        cairo_matrix_init(&singular, 0, 0, 0, 0, 0, 0);
        /* An all-zero matrix has no inverse, so cairo refuses it and marks the pattern with an
           error. */
        cairo_pattern_set_matrix(pattern, &singular);
        return pattern;
    }
    default: return NULL;
    }
}

/* Relies on the order of Family: CONTEXT to SCALED_FONT are counted, while REGION, FONT_OPTIONS
   and PATH are not. */
static int refcounted(Family family)
{
    return family <= SCALED_FONT;
}

/* The void pointer must really be of the given family, since the switch alone decides which cairo
   function receives it. Families that are not refcounted fall through to default and are left
   alone. */
static void reference(Family family, void *h)
{
    switch (family) {
    case CONTEXT: cairo_reference(h); break;
    case SURFACE: cairo_surface_reference(h); break;
    case PATTERN: cairo_pattern_reference(h); break;
    case FONT_FACE: cairo_font_face_reference(h); break;
    case SCALED_FONT: cairo_scaled_font_reference(h); break;
    default: break;
    }
}

static unsigned reference_count(Family family, void *h)
{
    switch (family) {
    case CONTEXT: return cairo_get_reference_count(h);
    case SURFACE: return cairo_surface_get_reference_count(h);
    case PATTERN: return cairo_pattern_get_reference_count(h);
    case FONT_FACE: return cairo_font_face_get_reference_count(h);
    case SCALED_FONT: return cairo_scaled_font_get_reference_count(h);
    default: return 0;
    }
}

/* Drops one reference for the counted families only. It is meant for the extra reference that
   handoff keeps, not for releasing a region, font options or a path. */
static void destroy(Family family, void *h)
{
    switch (family) {
    case CONTEXT: cairo_destroy(h); break;
    case SURFACE: cairo_surface_destroy(h); break;
    case PATTERN: cairo_pattern_destroy(h); break;
    case FONT_FACE: cairo_font_face_destroy(h); break;
    case SCALED_FONT: cairo_scaled_font_destroy(h); break;
    default: break;
    }
}

/* Gives the caller's reference to the family's factory, so h may be used afterwards only through
   another reference. base matters only to surfaces and patterns here, and to contexts; the other
   factories have no such parameter. */
static PyObject *hand_over(Family family, void *h, PyObject *base)
{
    switch (family) {
    case CONTEXT: return api->Context_FromContext(h, api->Context_Type, base);
    case SURFACE: return api->Surface_FromSurface(h, base);
    case PATTERN: return api->Pattern_FromPattern(h, base);
    case FONT_FACE: return api->FontFace_FromFontFace(h);
    case SCALED_FONT: return api->ScaledFont_FromScaledFont(h);
    case REGION: return api->Region_FromRegion(h);
    case FONT_OPTIONS: return api->FontOptions_FromFontOptions(h);
    case PATH: return api->Path_FromPath(h);
    default: return NULL;
    }
}

/* The factory's result, or the exception it set, with how many references
 * the factory kept of the one it was handed: 1 when the wrapper owns it, 0
 * when it was destroyed (None when the family counts none). kept is the
 * consumer's own extra reference, counted before the call. */
static PyObject *outcome(PyObject *result, Family family, void *kept, unsigned before)
{
    PyObject *count = Py_None;
    /* Takes the exception out of the thread state, so it can be returned as an ordinary value
       while the call itself succeeds. */
    if (!result)
        result = PyErr_GetRaisedException();
    if (!result)
        return PyErr_Format(PyExc_AssertionError, "null result without an exception");
    if (kept) {
        /* With the extra reference, before is 2 for a new object. If the wrapper owns the handed
           one the count is still 2, giving 2 - 2 + 1 = 1; if it was destroyed the count is 1,
           giving 0. The casts to long keep 1 - 2 from wrapping around as unsigned. */
        count = PyLong_FromLong((long)reference_count(family, kept) - (long)before + 1);
        /* Only after counting, because this may be the last reference and free the object. */
        destroy(family, kept);
    }
    /* "N" passes the references of both values to the tuple, so they are not released here. */
    return Py_BuildValue("NN", result, count);
}

/* handoff(family, state, base=None): hands a healthy object, one in an error
 * state, a healthy one while an exception is set ("pending"), or null to the
 * family's factory. */
static PyObject *handoff(PyObject *self, PyObject *args)
{
    (void)self;
    const char *name, *state;
    PyObject *base = NULL;
    if (!PyArg_ParseTuple(args, "ss|O", &name, &state, &base))
        return NULL;
    Family family;
    if (!family_of(name, &family))
        return NULL;
    void *handle;
    if (name_is(state, "null"))
        handle = NULL;
    else if (name_is(state, "error"))
        handle = new_in_error(family);
    else if (name_is(state, "healthy") || name_is(state, "pending"))
        handle = new_healthy(family);
    else
        return unknown(state);
    /* new_in_error returns NULL for families without an error state, and this keeps that from
       being passed on as the "null" case. */
    if (!handle && !name_is(state, "null"))
        return unknown(name);
    void *kept = NULL;
    unsigned before = 0;
    /* The extra reference is taken before before is read, so the count includes it. For a null
       handle or an uncounted family kept stays NULL, and outcome reports None as the count. */
    if (handle && refcounted(family)) {
        reference(family, handle);
        kept = handle;
        before = reference_count(family, handle);
    }
    /* Set last, after the object has been made, so that the factory is the first to meet the
       exception. */
    if (name_is(state, "pending"))
        PyErr_SetString(PyExc_RuntimeError, "pending");
    return outcome(hand_over(family, handle, base), family, kept, before);
}

/* null_copy(kind): the copying factories handed a null pointer. */
static PyObject *null_copy(PyObject *self, PyObject *arg)
{
    (void)self;
    const char *kind = PyUnicode_AsUTF8(arg);
    if (!kind)
        return NULL;
    if (name_is(kind, "matrix"))
        return api->Matrix_FromMatrix(NULL);
    if (name_is(kind, "rectangle_int"))
        return api->RectangleInt_FromRectangleInt(NULL);
    return unknown(kind);
}

/* context_of_type(type or None): a new context made as that Python type. */
static PyObject *context_of_type(PyObject *self, PyObject *arg)
{
    (void)self;
    cairo_t *ctx = new_context();
    /* One reference goes to the factory and the other stays for outcome to count and release, so
       before is 2 as in handoff. */
    cairo_reference(ctx);
    unsigned before = cairo_get_reference_count(ctx);
    /* None becomes a null type, which lets a caller see how the factory answers a missing type. */
    PyTypeObject *type = arg == Py_None ? NULL : (PyTypeObject *)arg;
    return outcome(api->Context_FromContext(ctx, type, NULL), CONTEXT, ctx, before);
}

/* hand_filled(kind, target=None): a wrapper allocated with the type's allocator and its
 * record filled in directly, as some consumers do. */
static PyObject *hand_filled(PyObject *self, PyObject *args)
{
    (void)self;
    const char *kind;
    PyObject *target = NULL;
    if (!PyArg_ParseTuple(args, "s|O", &kind, &target))
        return NULL;
    if (name_is(kind, "image_surface")) {
        /* Optionally under another surface type than cairo's kind gives. */
        PyTypeObject *type = target ? (PyTypeObject *)target : api->ImageSurface_Type;
        /* PyType_Check comes first, because PyType_IsSubtype may be called only with a real type
           object. */
        if (!PyType_Check(type) || !PyType_IsSubtype(type, api->Surface_Type)) {
            PyErr_SetString(PyExc_TypeError, "not a surface type");
            return NULL;
        }
        /* tp_alloc returns zeroed memory, so base is already NULL and only the cairo pointer has
           to be set. */
        OstraSurface *obj = (OstraSurface *)type->tp_alloc(type, 0);
        if (obj)
            obj->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
        return (PyObject *)obj;
    }
    if (name_is(kind, "context")) {
        if (!target || !PyObject_TypeCheck(target, api->Surface_Type)) {
            PyErr_SetString(PyExc_TypeError, "a context needs a surface");
            return NULL;
        }
        PyTypeObject *type = api->Context_Type;
        OstraContext *obj = (OstraContext *)type->tp_alloc(type, 0);
        /* cairo_create takes its own reference to the target surface, so the context stays valid
           even though base is left NULL. */
        if (obj)
            obj->ctx = cairo_create(((OstraSurface *)target)->surface);
        return (PyObject *)obj;
    }
    return unknown(kind);
}

/* ------------------------------------------------------------------------
 * X surfaces over pixmaps of a real server, one connection of each kind. */

static xcb_connection_t *xcb;
/* Points into data owned by the XCB connection, as xcb_visual does, so both are usable only while
   xcb is open. new_x_surface checks xcb before using them. */
static xcb_screen_t *xcb_screen;
static xcb_visualtype_t *xcb_visual;
static Display *xlib;
/* cairo's devices of the two connections, finished before they close. */
static cairo_device_t *devices[2];
/* cairo identifies user data by the address of its key, so the contents do not matter; x_read must
   use this same object to find the pixmap again. */
static const cairo_user_data_key_t drawable_key;

/* The screen holds only the id of its root visual, while cairo needs the full description, so each
   depth's visuals are searched for that id. NULL means that none matched, which x_open treats as a
   failure. */
static xcb_visualtype_t *root_visual(xcb_screen_t *screen)
{
    xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screen);
    for (; depths.rem; xcb_depth_next(&depths)) {
        xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data);
        for (; visuals.rem; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual)
                return visuals.data;
        }
    }
    return NULL;
}

static PyObject *x_close(PyObject *self, PyObject *args)
{
    (void)self;
    (void)args;
    /* The devices go first, because finishing one may still use its connection. Entry 0 belongs to
       XCB and entry 1 to Xlib, and each pointer is cleared so that closing twice, or closing after
       a partial open, does nothing more. */
    for (int i = 0; i < 2; i++) {
        if (devices[i]) {
            cairo_device_finish(devices[i]);
            cairo_device_destroy(devices[i]);
            devices[i] = NULL;
        }
    }
    if (xcb) {
        xcb_disconnect(xcb);
        xcb = NULL;
    }
    if (xlib) {
        XCloseDisplay(xlib);
        xlib = NULL;
    }
    Py_RETURN_NONE;
}

/* x_open(display): connects both ways to the X server. */
static PyObject *x_open(PyObject *self, PyObject *arg)
{
    const char *display = PyUnicode_AsUTF8(arg);
    if (!display)
        return NULL;
    /* Opening again replaces the earlier connections. x_close does not use its arguments, so NULL
       is enough. */
    x_close(self, NULL);
    xcb = xcb_connect(display, NULL);
    /* xcb_connect returns an object even when it fails, so the error has to be asked for, and the
       failed connection must still be passed to xcb_disconnect. */
    if (xcb_connection_has_error(xcb)) {
        xcb_disconnect(xcb);
        xcb = NULL;
        return PyErr_Format(PyExc_OSError, "cannot connect to %s", display);
    }
    xcb_screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
    xcb_visual = root_visual(xcb_screen);
    /* Python threads may draw on its surfaces at once. */
    XInitThreads();
    xlib = XOpenDisplay(display);
    /* On failure x_close undoes whatever was opened, so afterwards either both connections are
       open or neither is. new_x_surface depends on this when it tests xcb alone for both kinds. */
    if (!xlib || !xcb_visual) {
        x_close(self, NULL);
        return PyErr_Format(PyExc_OSError, "cannot open %s", display);
    }
    Py_RETURN_NONE;
}

static cairo_surface_t *new_x_surface(const char *kind, int width, int height)
{
    if (!xcb) {
        PyErr_SetString(PyExc_RuntimeError, "not connected");
        return NULL;
    }
    cairo_surface_t *surface;
    int index;
    /* The pixmap is always valid, so that cairo alone judges the size. */
    int pixmap_width = width > 0 && width < 4096 ? width : 1;
    /* A height of 4095 is used as given, while 0 or 4096 gives a pixmap 1 pixel high; the surface
       below is still created with the requested size. */
    int pixmap_height = height > 0 && height < 4096 ? height : 1;
    if (name_is(kind, "xcb")) {
        xcb_pixmap_t pixmap = xcb_generate_id(xcb);
        xcb_create_pixmap(xcb, xcb_screen->root_depth, pixmap, xcb_screen->root, pixmap_width,
                          pixmap_height);
        surface = cairo_xcb_surface_create(xcb, pixmap, xcb_visual, width, height);
        /* Stores the pixmap's id in the pointer itself, for x_read to get back. The NULL
           destructor means that nothing is done with the id when the surface goes away. */
        cairo_surface_set_user_data(surface, &drawable_key, (void *)(uintptr_t)pixmap, NULL);
        index = 0;
    } else if (name_is(kind, "xlib")) {
        int screen = DefaultScreen(xlib);
        Pixmap pixmap = XCreatePixmap(xlib, RootWindow(xlib, screen), pixmap_width,
                                      pixmap_height, DefaultDepth(xlib, screen));
        surface = cairo_xlib_surface_create(xlib, pixmap, DefaultVisual(xlib, screen), width,
                                            height);
        index = 1;
    } else {
        unknown(kind);
        return NULL;
    }
    /* The first surface of each kind supplies the device for x_close. cairo_surface_get_device
       only lends it, so a reference is taken to keep it beyond the life of that surface. */
    if (!devices[index] && cairo_surface_get_device(surface))
        devices[index] = cairo_device_reference(cairo_surface_get_device(surface));
    return surface;
}

/* x_surface(kind, width, height): a new XCB or Xlib surface over a pixmap. */
static PyObject *x_surface(PyObject *self, PyObject *args)
{
    (void)self;
    const char *kind;
    int width, height;
    if (!PyArg_ParseTuple(args, "sii", &kind, &width, &height))
        return NULL;
    cairo_surface_t *surface = new_x_surface(kind, width, height);
    /* A NULL surface already has its exception set. One in a cairo error state is still passed on,
       because the factory checks the status and releases it. */
    return surface ? api->Surface_FromSurface(surface, NULL) : NULL;
}

/* x_context(kind, width, height): a context drawing on a new X surface. */
static PyObject *x_context(PyObject *self, PyObject *args)
{
    (void)self;
    const char *kind;
    int width, height;
    if (!PyArg_ParseTuple(args, "sii", &kind, &width, &height))
        return NULL;
    cairo_surface_t *surface = new_x_surface(kind, width, height);
    if (!surface)
        return NULL;
    cairo_t *ctx = cairo_create(surface);
    /* The context now holds the surface, so dropping the local reference leaves the context as its
       only owner. */
    cairo_surface_destroy(surface);
    return api->Context_FromContext(ctx, api->Context_Type, NULL);
}

/* x_read(surface, width, height): the drawable's pixels as the X server has
 * them, in a new RGB24 image. */
static PyObject *x_read(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *obj;
    int width, height;
    if (!PyArg_ParseTuple(args, "O!ii", api->Surface_Type, &obj, &width, &height))
        return NULL;
    cairo_surface_t *surface = ((OstraSurface *)obj)->surface;
    /* cairo may still hold back drawing; flushing sends it to the drawable, so that the image
       request below sees it. */
    cairo_surface_flush(surface);
    cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char *pixels = cairo_image_surface_get_data(image);
    int stride = cairo_image_surface_get_stride(image);
    const char *problem = NULL;
    if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_XCB) {
        xcb_drawable_t drawable =
            (xcb_drawable_t)(uintptr_t)cairo_surface_get_user_data(surface, &drawable_key);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            xcb,
            xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0, width, height, ~0u),
            NULL);
        /* Requires four bytes per pixel with no row padding, so a 10 by 5 image must be exactly
           200 bytes. The copy below depends on that layout. */
        if (!reply || xcb_get_image_data_length(reply) != width * height * 4) {
            problem = "unexpected image from the server";
        } else {
            /* The rows are copied one at a time because cairo's rows are stride bytes apart, while
               those of the reply are width * 4 apart. */
            for (int y = 0; y < height; y++)
                memcpy(pixels + y * stride, xcb_get_image_data(reply) + y * width * 4,
                       width * 4);
        }
        /* The reply is allocated by XCB and released by the caller; free accepts the NULL of a
           failed request. */
        free(reply);
    } else if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_XLIB) {
        XImage *x_image = XGetImage(xlib, cairo_xlib_surface_get_drawable(surface), 0, 0, width,
                                    height, AllPlanes, ZPixmap);
        /* The rows are copied unchanged, so the image must have 32-bit pixels with the lowest byte
           first. Its rows may be padded, which is why the copy steps by bytes_per_line. */
        if (!x_image || x_image->bits_per_pixel != 32 || x_image->byte_order != LSBFirst) {
            problem = "unexpected image from the server";
        } else {
            for (int y = 0; y < height; y++)
                memcpy(pixels + y * stride, x_image->data + y * x_image->bytes_per_line,
                       width * 4);
        }
        if (x_image)
            XDestroyImage(x_image);
    } else {
        problem = "not an X surface";
    }
    /* The three failures meet here after their X data has been released, so only the new image is
       left to free. */
    if (problem) {
        cairo_surface_destroy(image);
        PyErr_SetString(PyExc_ValueError, problem);
        return NULL;
    }
    /* The pixels were written behind cairo's back, so cairo must be told to drop anything it has
       remembered about the image. */
    cairo_surface_mark_dirty(image);
    return api->Surface_FromSurface(image, NULL);
}

static PyMethodDef consumer_methods[] = {
    {"make", make, METH_O, NULL},
    {"read", read_record, METH_O, NULL},
    {"slot_type", slot_type, METH_VARARGS, NULL},
    {"type_checks", type_checks, METH_O, NULL},
    {"check_status", check_status, METH_VARARGS, NULL},
    {"handoff", handoff, METH_VARARGS, NULL},
    {"null_copy", null_copy, METH_O, NULL},
    {"context_of_type", context_of_type, METH_O, NULL},
    {"hand_filled", hand_filled, METH_VARARGS, NULL},
    {"x_open", x_open, METH_O, NULL},
    {"x_close", x_close, METH_NOARGS, NULL},
    {"x_surface", x_surface, METH_VARARGS, NULL},
    {"x_context", x_context, METH_VARARGS, NULL},
    {"x_read", x_read, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL},
};

/* Runs when the module is imported and imports cairo too if need be. On failure PyCapsule_Import
   has set the exception, and -1 makes the import fail with it. */
static int consumer_exec(PyObject *module)
{
    (void)module;
    api = Ostra_Import_CAPI();
    return api ? 0 : -1;
}

/* Py_MOD_GIL_NOT_USED lets a free-threaded interpreter import the module without turning the GIL
   back on. */
static PyModuleDef_Slot consumer_slots[] = {
    {Py_mod_exec, (void *)consumer_exec},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, NULL},
};

static PyModuleDef consumer_module = {
    PyModuleDef_HEAD_INIT, "consumer", NULL, 0, consumer_methods, consumer_slots, NULL, NULL, NULL,
};

/* Returns only the definition; the interpreter then creates the module and runs consumer_exec from
   the slots. */
PyMODINIT_FUNC PyInit_consumer(void)
{
    return PyModuleDef_Init(&consumer_module);
}
