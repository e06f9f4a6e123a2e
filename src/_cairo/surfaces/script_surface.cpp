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

#include <mutex>
#include <new>
#include <unordered_map>
#include <initializer_list>
#include <optional>

namespace {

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
                     &content, &width, &height))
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
    method_fast("create_for_target", script_surface_create_for_target, METH_CLASS),
    method_table_end,
};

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

bool script_settings_valid(cairo_t *ctx, cairo_pattern_t *mask)
{
    if (!pattern_settings_valid(cairo_get_source(ctx)) || !pattern_settings_valid(mask))
        return false;
    // Read into one block per thread: recordings check every drawing.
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

PyTypeObject OstraScriptSurface_Type = [] {
    PyTypeObject t = surface_kind_type("cairo.ScriptSurface");
    t.tp_methods = script_surface_methods;
    t.tp_new = script_surface_new;
    return t;
}();
