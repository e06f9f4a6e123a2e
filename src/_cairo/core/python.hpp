// The interpreter's and cairo's headers, included first by every file.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cairo.h>

#include "native_interface.h"
