// cairo.Device and cairo.ScriptDevice.
#pragma once

#include "core/python.hpp"
#include "holding/hold_until_stable.hpp"
#include "holding/locks.hpp"

#include <optional>
#include <span>

// Devices, script and tee surfaces

struct OstraDevice {
    PyObject_HEAD
    cairo_device_t *device;
};

extern PyTypeObject OstraDevice_Type;
extern PyTypeObject OstraScriptDevice_Type;
// The key of a stream script device's file object; used by address.
extern const cairo_user_data_key_t device_base_object_key;

// Takes over the caller's reference to device in every outcome.
PyObject *OstraDevice_FromDevice(cairo_device_t *device);
// Surface's get_device, joined into its table by surface.cpp.
std::span<const PyMethodDef> surface_device_methods();

// As the caller lets go of one of device's references: when that and this
// thread's acquires from Python are all that keep the device, nobody can
// release them any more, so they end. May leave an exception set.
void end_acquires_nobody_can_release(cairo_device_t *device);

// The record of a script device writing to a Python file object.
struct ScriptStream;
// With device held: its record when device is a script device whose file
// object failed a write, else null.
ScriptStream *failed_stream(cairo_device_t *device);
// Raises that failure as cairo.IOError; the record lives as long as its
// device.
void raise_stream_failure(ScriptStream *stream);
// With device held: true when another thread has it acquired from Python.
bool device_acquired_elsewhere(cairo_device_t *device);
// With nothing held, waits until another thread's acquire of device from
// Python ends; false with RuntimeError inside a callback, where this thread
// holds objects and waiting could deadlock. device must be referenced.
bool device_wait_for_release(cairo_device_t *device);

// With held holding devices among other objects: done when no other thread
// has one of them acquired from Python; else lets held go, waits for that
// acquire to end and gives again, or failed with an exception set.
Settled devices_settle(std::optional<Held> &held, std::span<cairo_device_t *const> devices);
// Holds objects, device among them, once no other thread has device
// acquired from Python; false with an exception set and nothing held.
bool hold_with_device(std::optional<Held> &held, std::span<const void *const> objects,
                      cairo_device_t *device);
