"""cairo's optional back-ends: each is in the module exactly where the
libcairo it loaded has it, with its constant, types and capsule slot."""

import ctypes

import pytest

import cairo
from backends import BACKENDS, built_with, cairo_has

# The capsule's slots for back-end types, by index.
TYPE_SLOTS = {22: "pdf", 23: "ps", 24: "svg", 27: "xcb", 28: "xlib"}


@pytest.mark.parametrize("name", BACKENDS)
def test_backend_is_built_where_cairo_has_it(name):
    constant, types, _ = BACKENDS[name]
    has = cairo_has(name)
    value = getattr(cairo, constant)
    assert value == int(has) and type(value) is int
    for type_name in types:
        assert hasattr(cairo, type_name) == has, type_name


def test_capsule_slots_follow_the_backends():
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    table = (ctypes.c_void_p * 36).from_address(get_pointer(cairo.CAPI, b"cairo.CAPI"))
    for index, name in TYPE_SLOTS.items():
        if built_with(name):
            assert table[index] == id(getattr(cairo, BACKENDS[name][1][0])), name
        else:
            assert table[index] is None, name
