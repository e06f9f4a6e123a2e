// cairo.Surface: the base of every surface wrapper, its kinds and factory.
#include "internal.hpp"

namespace {

OstraSurface *as_surface(PyObject *obj)
{
    return reinterpret_cast<OstraSurface *>(obj);
}

PyObject *surface_new(PyTypeObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, "The Surface type cannot be instantiated");
    return nullptr;
}

void surface_dealloc(PyObject *self)
{
    OstraSurface *o = as_surface(self);
    if (o->surface) {
        // A mapped image belongs to the surface it was mapped from.
        if (!cairo_surface_get_user_data(o->surface, &surface_is_mapped_image))
            cairo_surface_destroy(o->surface);
        o->surface = nullptr;
    }
    Py_CLEAR(o->base);
    Py_TYPE(self)->tp_free(self);
}

PyMethodDef surface_methods[] = {
    method_fast("write_to_png", surface_write_to_png),
    method_table_end,
};

} // namespace

const cairo_user_data_key_t surface_base_object_key{};
const cairo_user_data_key_t surface_buffer_view_key{};
const cairo_user_data_key_t surface_is_mapped_image{};

PyTypeObject OstraSurface_Type = [] {
    PyTypeObject t = static_type<OstraSurface>("cairo.Surface", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_dealloc = surface_dealloc;
    t.tp_hash = handle_hash<&OstraSurface::surface>;
    t.tp_richcompare = handle_richcompare<&OstraSurface::surface>;
    t.tp_methods = surface_methods;
    t.tp_new = surface_new;
    return t;
}();

PyTypeObject surface_kind_type(const char *name, PyTypeObject *base)
{
    PyTypeObject t = static_type<OstraSurface>(name);
    t.tp_base = base;
    return t;
}

PyTypeObject OstraImageSurface_Type = surface_kind_type("cairo.ImageSurface", &OstraSurface_Type);
PyTypeObject OstraPDFSurface_Type = surface_kind_type("cairo.PDFSurface", &OstraSurface_Type);
PyTypeObject OstraPSSurface_Type = surface_kind_type("cairo.PSSurface", &OstraSurface_Type);
PyTypeObject OstraSVGSurface_Type = surface_kind_type("cairo.SVGSurface", &OstraSurface_Type);
PyTypeObject OstraRecordingSurface_Type =
    surface_kind_type("cairo.RecordingSurface", &OstraSurface_Type);
PyTypeObject OstraScriptSurface_Type = surface_kind_type("cairo.ScriptSurface", &OstraSurface_Type);
PyTypeObject OstraTeeSurface_Type = surface_kind_type("cairo.TeeSurface", &OstraSurface_Type);
PyTypeObject OstraXCBSurface_Type = surface_kind_type("cairo.XCBSurface", &OstraSurface_Type);
PyTypeObject OstraXlibSurface_Type = surface_kind_type("cairo.XlibSurface", &OstraSurface_Type);

namespace {

// The Python type for each cairo surface kind; kinds not listed are plain
// cairo.Surface.
PyTypeObject *surface_type_for_kind(cairo_surface_type_t kind)
{
    switch (kind) {
    case CAIRO_SURFACE_TYPE_IMAGE: return &OstraImageSurface_Type;
    case CAIRO_SURFACE_TYPE_PDF: return &OstraPDFSurface_Type;
    case CAIRO_SURFACE_TYPE_PS: return &OstraPSSurface_Type;
    case CAIRO_SURFACE_TYPE_XLIB: return &OstraXlibSurface_Type;
    case CAIRO_SURFACE_TYPE_XCB: return &OstraXCBSurface_Type;
    case CAIRO_SURFACE_TYPE_SVG: return &OstraSVGSurface_Type;
    case CAIRO_SURFACE_TYPE_SCRIPT: return &OstraScriptSurface_Type;
    case CAIRO_SURFACE_TYPE_RECORDING: return &OstraRecordingSurface_Type;
    case CAIRO_SURFACE_TYPE_TEE: return &OstraTeeSurface_Type;
    default: return &OstraSurface_Type;
    }
}

} // namespace

PyObject *OstraSurface_FromSurface(cairo_surface_t *surface, PyObject *base)
{
    SurfaceHandle owned(surface);
    if (Ostra_Check_Status(cairo_surface_status(surface)))
        return nullptr;
    PyTypeObject *type = surface_type_for_kind(cairo_surface_get_type(surface));
    PyObject *obj = type->tp_alloc(type, 0);
    if (!obj)
        return nullptr;
    as_surface(obj)->surface = owned.release();
    as_surface(obj)->base = Py_XNewRef(base);
    return obj;
}
