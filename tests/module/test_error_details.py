"""Errors of calls on named files carry what OSError does, and errors pickle."""

import concurrent.futures
import errno
import multiprocessing
import os
import pathlib
import pickle

import pytest

import cairo


def image():
    return cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)


def raised(call, *args):
    with pytest.raises(cairo.Error) as info:
        call(*args)
    return info.value


def missing_dir(tmp_path):
    return tmp_path / "missing" / "out"


WRITES = {
    "write_to_png": lambda path: image().write_to_png(path),
    "pdf": lambda path: cairo.PDFSurface(path, 10, 10),
    "ps": lambda path: cairo.PSSurface(path, 10, 10),
    "svg": lambda path: cairo.SVGSurface(path, 10, 10),
}


@pytest.mark.parametrize("write", WRITES.values(), ids=WRITES.keys())
@pytest.mark.parametrize("where, number, builtin", [
    (missing_dir, errno.ENOENT, FileNotFoundError),
    (lambda tmp_path: tmp_path, errno.EISDIR, IsADirectoryError),
], ids=["missing-dir", "a-dir"])
def test_failed_open_for_writing(tmp_path, write, where, number, builtin):
    path = where(tmp_path)
    error = raised(write, path)
    assert type(error).__name__ == "cairo.IOError"
    assert type(error).__mro__[1:3] == (cairo.Error, builtin)
    assert error.status == cairo.Status.WRITE_ERROR
    assert (error.errno, error.strerror, error.filename) == (number, os.strerror(number), str(path))
    assert str(error) == (f"error while writing to output stream: [Errno {number}] "
                          f"{os.strerror(number)}: {str(path)!r}")
    assert error.args == (str(error), cairo.Status.WRITE_ERROR)


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_failed_write_after_open():
    error = raised(image().write_to_png, "/dev/full")
    assert isinstance(error, OSError) and error.status == cairo.Status.WRITE_ERROR
    assert (error.errno, error.filename) == (errno.ENOSPC, "/dev/full")


@pytest.mark.parametrize("as_path", [str, pathlib.Path, os.fsencode], ids=["str", "Path", "bytes"])
def test_missing_png(tmp_path, as_path):
    path = tmp_path / "missing.png"
    error = raised(cairo.ImageSurface.create_from_png, as_path(path))
    assert type(error).__name__ == "cairo.FileNotFoundError"
    assert type(error).__mro__[1:3] == (cairo.Error, FileNotFoundError)
    assert error.status == cairo.Status.FILE_NOT_FOUND
    assert (error.errno, error.filename) == (errno.ENOENT, str(path))
    assert str(error) == f"file not found: [Errno 2] No such file or directory: {str(path)!r}"


def test_unreadable_png(tmp_path):
    error = raised(cairo.ImageSurface.create_from_png, tmp_path)
    assert type(error).__name__ == "cairo.IOError"
    assert isinstance(error, IsADirectoryError) and error.status == cairo.Status.READ_ERROR
    assert (error.errno, error.filename) == (errno.EISDIR, str(tmp_path))


def test_script_device_open_failure(tmp_path):
    # cairo reports the failed open as NO_MEMORY; the error stays a MemoryError.
    path = missing_dir(tmp_path)
    error = raised(cairo.ScriptDevice, path)
    assert type(error).__name__ == "cairo.MemoryError"
    assert type(error).__mro__[1:4] == (cairo.Error, MemoryError, FileNotFoundError)
    assert error.status == cairo.Status.NO_MEMORY
    assert (error.errno, error.filename) == (errno.ENOENT, str(path))


def test_file_objects_and_other_statuses_name_no_file():
    assert raised(cairo.Error._check_status, cairo.Status.FILE_NOT_FOUND).__class__ is cairo.Error
    error = raised(cairo.Error._check_status, cairo.Status.WRITE_ERROR)
    assert error.filename is None and str(error) == "error while writing to output stream"


def each_error(tmp_path):
    check = cairo.Error._check_status
    return [
        raised(check, cairo.Status.WRITE_ERROR),
        raised(check, cairo.Status.NO_MEMORY),
        raised(check, cairo.Status.INVALID_MATRIX),
        raised(cairo.ImageSurface.create_from_png, tmp_path / "missing.png"),
        raised(image().write_to_png, tmp_path),
        raised(cairo.ScriptDevice, missing_dir(tmp_path)),
    ]


def assert_same_error(again, error):
    assert type(again).__name__ == type(error).__name__
    assert type(again).__mro__[1:-1] == type(error).__mro__[1:-1]
    assert again.args == error.args and str(again) == str(error)
    assert type(again.status) is cairo.Status and again.status == error.status
    for field in ("errno", "strerror", "filename"):
        assert getattr(again, field, None) == getattr(error, field, None)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_errors_pickle(tmp_path, protocol):
    for error in each_error(tmp_path):
        again = pickle.loads(pickle.dumps(error, protocol))
        assert_same_error(again, error)
        # A new class, as for every raise, but for cairo.Error itself.
        assert (type(again) is type(error)) == (type(error) is cairo.Error)


def test_subclass_pickles_by_name():
    error = pickle.loads(pickle.dumps(PickledError("m", cairo.Status.INVALID_DASH)))
    assert type(error) is PickledError and error.status == cairo.Status.INVALID_DASH


class PickledError(cairo.Error):
    pass


def test_error_from_a_worker_process(tmp_path):
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        missing = pool.submit(cairo.ImageSurface.create_from_png, str(tmp_path / "missing.png"))
        no_memory = pool.submit(cairo.Error._check_status, cairo.Status.NO_MEMORY)
        with pytest.raises(FileNotFoundError) as info:
            missing.result()
        assert_same_error(info.value, raised(cairo.ImageSurface.create_from_png, tmp_path / "missing.png"))
        with pytest.raises(cairo.Error) as info:
            no_memory.result()
        assert isinstance(info.value, MemoryError) and info.value.status == cairo.Status.NO_MEMORY


@pytest.mark.parametrize("names", [("print",), ("NoSuchName",)])
def test_unpickling_takes_only_builtin_exceptions(names):
    with pytest.raises(TypeError, match="is not a builtin exception class$"):
        cairo.Error._from_pickle("cairo.IOError", names, ("m", 10), True)


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("kind", ["PDFSurface", "PSSurface", "SVGSurface"])
def test_a_document_whose_later_writes_fail_names_its_file(kind):
    # The file opens; writing it fails only when pages or the end are written.
    surface = getattr(cairo, kind)("/dev/full", 100, 100)
    ctx = cairo.Context(surface)
    ctx.rectangle(0, 0, 50, 50)
    ctx.fill()
    with pytest.raises(cairo.Error) as raised:
        surface.show_page()
        surface.finish()
    error = raised.value
    assert type(error).__name__ == "cairo.IOError" and isinstance(error, OSError)
    assert error.status == cairo.Status.WRITE_ERROR
    assert error.errno == errno.ENOSPC and error.filename == "/dev/full"
    assert "/dev/full" in str(error)
