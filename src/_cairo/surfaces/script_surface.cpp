// cairo.ScriptSurface: drawing written as cairo script through a script
// device, optionally drawn on a target as well.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "devices/device.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"
#include "surfaces/reach.hpp"
#include "surfaces/surface.hpp"
#include "surfaces/surface_life.hpp"

#include <cairo-script.h>

#include <initializer_list>
#include <optional>

namespace {

const cairo_user_data_key_t device_watch_key{};

// A script surface that goes may take with it the last way to release its
// device (its wrapper went while acquired): the acquires end then, or the
// device and its file object would be kept for good.
void script_surface_gone(void *device)
{
    CallbackScope scope;
    end_acquires_nobody_can_release(static_cast<cairo_device_t *>(device));
}

// The new surface made on device, watched as it goes; null with an
// exception set.
cairo_surface_t *watched(cairo_surface_t *made, cairo_device_t *device)
{
    if (!made || cairo_surface_status(made) != CAIRO_STATUS_SUCCESS)
        return made;
    cairo_status_t status =
        cairo_surface_set_user_data(made, &device_watch_key, device, script_surface_gone);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(made);
        raise_status(status);
        return nullptr;
    }
    return made;
}

cairo_device_t *script_device(PyObject *device)
{
    return reinterpret_cast<OstraDevice *>(device)->device;
}

// Runs make with the held objects, the device among them, settled as the
// device rule asks.
template <typename F>
cairo_surface_t *made_on_device(std::initializer_list<const void *> objects,
                                cairo_device_t *device, F &&make)
{
    std::optional<Held> held;
    if (!hold_with_device(held, {objects.begin(), objects.size()}, device))
        return nullptr;
    return make();
}

PyObject *script_surface_new(PyTypeObject *, PyObject *args, PyObject *)
{
    PyObject *device;
    int content;
    double width, height;
    if (!parse_tuple(args, "O!idd:ScriptSurface.__new__", &OstraScriptDevice_Type, &device,
                     &content, &width, &height) ||
        !content_known(content))
        return nullptr;
    cairo_device_t *script = script_device(device);
    cairo_surface_t *made = made_on_device({script}, script, [&] {
        return watched(cairo_script_surface_create(script, static_cast<cairo_content_t>(content),
                                                   width, height),
                       script);
    });
    return made ? OstraSurface_FromSurface(made, nullptr) : nullptr;
}

PyObject *script_surface_create_for_target(PyTypeObject *, PyObject *const *args,
                                           Py_ssize_t nargs)
{
    PyObject *device, *target;
    if (!parse_args(args, nargs, "O!O!:ScriptSurface.create_for_target", &OstraScriptDevice_Type,
                    &device, &OstraSurface_Type, &target))
        return nullptr;
    cairo_device_t *script = script_device(device);
    cairo_surface_t *drawn = reinterpret_cast<OstraSurface *>(target)->surface;
    cairo_surface_t *made = made_on_device({script, drawn}, script, [&]() -> cairo_surface_t * {
        if (surface_refused_as_finished(drawn))
            return nullptr;
        return watched(cairo_script_surface_create_for_target(script, drawn), script);
    });
    if (!made)
        return nullptr;
    SurfaceHandle surface(made);
    if (!remember_written_into(made, drawn))
        return nullptr;
    return OstraSurface_FromSurface(surface.release(), nullptr);
}

PyMethodDef script_surface_methods[] = {
    method_fast("create_for_target", script_surface_create_for_target,
                "create_for_target($type, script, target, /)\n--\n\n"
                "Return a ScriptSurface that writes its drawing as script to the\n"
                "ScriptDevice script and draws it on the Surface target as well.",
                METH_CLASS),
    method_table_end,
};

} // namespace

PyTypeObject OstraScriptSurface_Type = [] {
    PyTypeObject t = surface_kind_type("cairo.ScriptSurface");
    t.tp_doc = "ScriptSurface(script, content, width, height, /)\n--\n\n"
               "A surface of the given Content and size whose drawing the\n"
               "ScriptDevice script writes as cairo script.";
    t.tp_methods = script_surface_methods;
    t.tp_new = script_surface_new;
    return t;
}();
