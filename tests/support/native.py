"""A C consumer of the native interface table, built against the installed
package, and an X server for it to draw on."""

import importlib.util
import os
import select
import shlex
import subprocess
import sysconfig

import cairo

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "native_consumer", "consumer.c")


def loaded_cairo_pkgconfig():
    """The pkg-config folder of the libcairo the module has loaded, if any."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if "/libcairo.so" in path:
                folder = os.path.join(os.path.dirname(path), "pkgconfig")
                return folder if os.path.isdir(folder) else None
    return None


def pkg_config_env():
    """Finds the package's ostra.pc, and cairo's where the module found it."""
    env = dict(os.environ)
    folders = [os.path.join(cairo.get_include(), "pkgconfig"), loaded_cairo_pkgconfig(),
               env.get("PKG_CONFIG_PATH")]
    env["PKG_CONFIG_PATH"] = os.pathsep.join(f for f in folders if f)
    return env


def pkg_config(*args):
    result = subprocess.run(["pkg-config", *args], env=pkg_config_env(), capture_output=True,
                            text=True, check=True)
    return result.stdout.split()


def build_consumer(out_dir):
    """Compiles the consumer as the interpreter builds extensions; returns its path."""
    out = os.path.join(out_dir, "consumer" + sysconfig.get_config_var("EXT_SUFFIX"))
    flags = pkg_config("--cflags", "--libs", "ostra", "cairo-xcb", "cairo-xlib", "xcb", "x11")
    libdir = pkg_config("--variable=libdir", "cairo")[0]
    command = [*shlex.split(sysconfig.get_config_var("LDSHARED")),
               *shlex.split(sysconfig.get_config_var("CFLAGS")),
               *shlex.split(sysconfig.get_config_var("CCSHARED")),
               "-std=c11", "-Wextra", "-Werror",
               "-I" + sysconfig.get_paths()["include"], SOURCE, "-o", out, *flags,
               "-Wl,-rpath," + libdir]
    result = subprocess.run(command, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return out


def loading_consumer(path):
    """Lines that load the consumer built at path as `consumer`, for code run
    in a fresh interpreter."""
    return (f"import importlib.util\n"
            f"found = importlib.util.spec_from_file_location('consumer', {path!r})\n"
            f"consumer = importlib.util.module_from_spec(found)\n"
            f"found.loader.exec_module(consumer)\n")


def load_consumer(path):
    found = importlib.util.spec_from_file_location("consumer", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class XServer:
    """Xvfb on the first free display number, which it reports itself."""

    def __init__(self, timeout=30):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "320x240x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE)
        finally:
            os.close(write_end)
        try:
            number = b""
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], timeout)
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    self.stop()
                    raise RuntimeError("Xvfb did not start: " + self.process.stderr.read().decode())
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.process.stderr.close()
