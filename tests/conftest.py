"""Fixtures for every test.

Test files sit in folders by what they test; threads/ holds objects shared
between threads. The helpers they import by name (allocation, isolated,
native, pixels, sanitizers, threads) live in support/, which pyproject.toml
puts on sys.path.
"""

import pytest

import cairo
from sanitizers import SANITIZED


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "unsanitized(reason): cannot run under the sanitizers, skipped there")


def pytest_collection_modifyitems(config, items):
    if not SANITIZED:
        return
    for item in items:
        mark = item.get_closest_marker("unsanitized")
        if mark:
            item.add_marker(pytest.mark.skip(reason="under the sanitizers: " + mark.args[0]))


@pytest.fixture
def surface():
    """A small, cleared ARGB32 image."""
    return cairo.ImageSurface(cairo.Format.ARGB32, 20, 20)


@pytest.fixture
def ctx(surface):
    return cairo.Context(surface)


@pytest.fixture(scope="session")
def consumer_path(tmp_path_factory):
    """The C consumer of cairo.CAPI, built once for the session."""
    from backends import built_with
    from native import build_consumer
    if not (built_with("xcb") and built_with("xlib")):
        pytest.skip("the consumer is built against cairo's XCB and Xlib back-ends")
    return build_consumer(str(tmp_path_factory.mktemp("consumer")))


@pytest.fixture(scope="session")
def consumer(consumer_path):
    from native import load_consumer
    return load_consumer(consumer_path)


@pytest.fixture(scope="session")
def x_display():
    """The display name of an X server running for the session."""
    from native import XServer
    server = XServer()
    yield server.display
    server.stop()


@pytest.fixture(scope="session")
def x_consumer(consumer, x_display):
    """The consumer, connected to the session's X server."""
    consumer.x_open(x_display)
    yield consumer
    consumer.x_close()
