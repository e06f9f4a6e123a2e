"""The status check and cairo.Error."""

import pytest

import cairo
from isolated import run_isolated

check = cairo.Error._check_status


def raised(status):
    with pytest.raises(cairo.Error) as info:
        check(status)
    return info.value


def test_success_is_silent():
    assert check(0) is None


@pytest.mark.parametrize("status,builtin,name", [
    (cairo.Status.READ_ERROR, OSError, "cairo.IOError"),
    (cairo.Status.WRITE_ERROR, OSError, "cairo.IOError"),
    (cairo.Status.NO_MEMORY, MemoryError, "cairo.MemoryError"),
])
def test_per_raise_classes(status, builtin, name):
    first, second = raised(status), raised(status)
    for error in (first, second):
        assert isinstance(error, cairo.Error) and isinstance(error, builtin)
        assert type(error).__name__ == name
        assert type(error).__mro__[1:3] == (cairo.Error, builtin)
    assert type(first) is not type(second)
    with pytest.raises(builtin):
        check(status)
    assert not hasattr(cairo, "IOError") and not hasattr(cairo, "MemoryError")


def test_write_error_details():
    error = raised(cairo.Status.WRITE_ERROR)
    assert str(error) == "error while writing to output stream"
    assert error.args == ("error while writing to output stream", cairo.Status.WRITE_ERROR)
    assert type(error.status) is cairo.Status and error.status == cairo.Status.WRITE_ERROR
    assert isinstance(error, IOError)


@pytest.mark.parametrize("status,message", [
    (2, "Context.restore() without matching Context.save()"),
    (3, "Context.pop_group() without matching Context.push_group()"),
    (5, "invalid matrix (not invertible)"),
    (1000, "<unknown error status>"),
    (-3, "<unknown error status>"),
])
def test_plain_errors(status, message):
    error = raised(status)
    assert type(error) is cairo.Error
    assert str(error) == message
    assert type(error.status) is cairo.Status and error.status == status


def test_unknown_status_prints_as_number():
    assert repr(raised(1000).status) == "1000"
    assert repr(raised(5).status) == "cairo.Status.INVALID_MATRIX"


@pytest.mark.parametrize("args,status,text", [
    ((), None, ""),
    (("message",), None, "message"),
    (("message", 5), 5, "message"),
    (("message", 5, "more"), 5, "message"),
])
def test_constructing_errors(args, status, text):
    error = cairo.Error(*args)
    assert error.status == status and type(error.status) is type(status)
    assert str(error) == text
    assert error.args == args


def test_status_property():
    error = cairo.Error("m", 1)
    error.status = "anything"
    assert error.status == "anything"
    with pytest.raises(TypeError, match="^Cannot delete attribute$"):
        del error.status
    bare = cairo.Error.__new__(cairo.Error)
    with pytest.raises(AttributeError):
        bare.status


def test_str_needs_tuple_args():
    error = cairo.Error("m")
    error.args = ()
    assert str(error) == ""


def test_subclass_inherits_behaviour():
    class MyError(cairo.Error):
        pass

    error = MyError("text", cairo.Status.INVALID_DASH)
    assert error.status == cairo.Status.INVALID_DASH and str(error) == "text"
    with pytest.raises(cairo.Error):
        raise error


def test_the_status_attribute_name_is_interned_at_import():
    # Interned on first use instead, two threads raising their first errors
    # at once would intern it concurrently, which the interpreter does not
    # serialise. The module keeps what it interned at import: the name has
    # a reference beyond the variable's and the count's own argument.
    out = run_isolated("""
import sys
import cairo
name = sys.intern("".join(["__sta", "tus"]))
print(sys.getrefcount(name) > 2)
""")
    assert out.split() == ["True"]
