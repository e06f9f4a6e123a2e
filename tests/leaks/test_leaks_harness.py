"""The leak checks themselves: each kind of leak fails them."""

import ctypes

import pytest

from leaks import check

kept = []
_libc = ctypes.CDLL(None)
_libc.malloc.restype = ctypes.c_void_p


def keeps_objects():
    kept.append([])


def keeps_blocks():
    kept.append(bytearray(8))


def keeps_native_blocks():
    kept.append(_libc.malloc(64))


held = object()


def keeps_references():
    kept.append(held)


@pytest.mark.parametrize("operation", [keeps_objects, keeps_blocks, keeps_native_blocks,
                                       keeps_references])
def test_each_kind_of_leak_fails_the_check(operation):
    try:
        with pytest.raises(AssertionError):
            check(operation, held=[held])
    finally:
        kept.clear()
