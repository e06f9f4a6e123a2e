// The capsule cairo.CAPI.
#pragma once

#include "core/python.hpp"

// Native interface table

// Adds the capsule "cairo.CAPI" as the attribute CAPI.
int add_native_interface(PyObject *module);
