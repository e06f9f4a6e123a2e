// cairo.ImageSurface: pixels in memory.
#include "internal.hpp"

namespace {

PyObject *image_surface_new(PyTypeObject *, PyObject *args, PyObject *)
{
    int format, width, height;
    if (!parse_tuple(args, "iii:ImageSurface.__new__", &format, &width, &height))
        return nullptr;
    return OstraSurface_FromSurface(
        cairo_image_surface_create(static_cast<cairo_format_t>(format), width, height), nullptr);
}

PyMethodDef image_surface_methods[] = {
    method_fast("create_from_png", image_surface_create_from_png, METH_CLASS),
    method_table_end,
};

} // namespace

// The type object itself is defined with the other surface kinds; this file
// fills in what belongs to images.
void prepare_image_surface_type(PyTypeObject *type)
{
    type->tp_methods = image_surface_methods;
    type->tp_new = image_surface_new;
}
