"""Every public type, method, function and attribute documents itself.

Methods and constructors carry their signature in the first line of their
docstring, as inspect.signature reads it. The signature's count of
positional parameters is checked against what the method itself accepts:
called with one argument too many, and one too few where some are
required, the interpreter's parser names the count given.
"""

import inspect
import io
import pydoc
import subprocess
import types

import pytest

import cairo

CALLABLE_KINDS = (
    types.MethodDescriptorType,
    types.ClassMethodDescriptorType,
    types.BuiltinFunctionType,
)
ATTRIBUTE_KINDS = (types.GetSetDescriptorType, types.MemberDescriptorType)


def public_types():
    found = {}
    for name in dir(cairo):
        obj = getattr(cairo, name)
        if not name.startswith("_") and isinstance(obj, type):
            found.setdefault(obj.__name__, obj)
    return sorted(found.values(), key=lambda t: t.__name__)


def own_members(kinds):
    return [
        pytest.param(cls, name, id=f"{cls.__name__}.{name}")
        for cls in public_types()
        for name, value in vars(cls).items()
        if isinstance(value, kinds)
    ]


def module_functions():
    return [
        pytest.param(name, id=name)
        for name in dir(cairo)
        if not name.startswith("_") and isinstance(getattr(cairo, name), types.BuiltinFunctionType)
    ]


def font_file():
    """The file of the system's DejaVu Sans."""
    return subprocess.run(["fc-match", "--format=%{file}", "DejaVu Sans"], capture_output=True,
                          text=True, check=True).stdout


def samples():
    """One object of every type that can be made without a display."""
    image = cairo.ImageSurface(cairo.FORMAT_ARGB32, 4, 4)
    ctx = cairo.Context(image)
    ctx.rectangle(0, 0, 1, 1)
    device = cairo.ScriptDevice(io.BytesIO())
    return [
        image,
        ctx,
        ctx.copy_path(),
        ctx.get_scaled_font(),
        cairo.ToyFontFace("sans"),
        cairo.FTFontFace(font_file()),
        cairo.UserFontFace(),
        cairo.FontOptions(),
        cairo.Matrix(),
        cairo.Region(),
        cairo.RectangleInt(),
        cairo.Glyph(0, 0, 0),
        cairo.Rectangle(0, 0, 1, 1),
        cairo.TextCluster(1, 1),
        cairo.TextExtents(0, 0, 0, 0, 0, 0),
        cairo.SolidPattern(0, 0, 0),
        cairo.SurfacePattern(image),
        cairo.LinearGradient(0, 0, 1, 1),
        cairo.RadialGradient(0, 0, 1, 0, 0, 2),
        cairo.MeshPattern(),
        cairo.RasterSourcePattern(cairo.CONTENT_COLOR_ALPHA, 4, 4),
        cairo.RecordingSurface(cairo.CONTENT_COLOR_ALPHA, None),
        cairo.PDFSurface(io.BytesIO(), 10, 10),
        cairo.PSSurface(io.BytesIO(), 10, 10),
        cairo.SVGSurface(io.BytesIO(), 10, 10),
        device,
        cairo.ScriptSurface(device, cairo.CONTENT_COLOR_ALPHA, 4, 4),
        cairo.TeeSurface(image),
        cairo.Error("message", cairo.STATUS_NO_MEMORY),
        cairo.FORMAT_ARGB32,
    ]


@pytest.fixture(scope="module")
def sample_objects():
    return samples()


def positional_counts(signature):
    """(required, accepted) positional arguments; accepted is None for *args."""
    kinds = (inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD)
    params = list(signature.parameters.values())
    positional = [p for p in params if p.kind in kinds]
    required = sum(p.default is inspect.Parameter.empty for p in positional)
    if any(p.kind is inspect.Parameter.VAR_POSITIONAL for p in params):
        return required, None
    return required, len(positional)


# Region's one argument is optional though no value passed stands for its
# absence, so the signature shows it without a default; and its own message
# for a wrong call names what it takes instead of counting.
IRREGULAR = {"Region"}


def check_counts(call, signature, name):
    if name in IRREGULAR:
        return
    required, accepted = positional_counts(signature)
    if accepted is not None:
        with pytest.raises(TypeError, match=rf"\({accepted + 1} given\)"):
            call(*[None] * (accepted + 1))
    params = list(signature.parameters.values())
    if all(p.kind is inspect.Parameter.POSITIONAL_ONLY for p in params):
        if required:
            # The interpreter's parser counts positional arguments first.
            with pytest.raises(TypeError, match=rf"\({required - 1} given\)"):
                call(*[None] * (required - 1))
        return
    # Keyword arguments are parsed by name: every name given must be known.
    keywords = {p.name: None for p in params if p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD}
    if not keywords:
        return
    with pytest.raises(TypeError) as raised:
        call(**keywords)
    assert "keyword" not in str(raised.value)


@pytest.mark.parametrize("cls", public_types(), ids=lambda t: t.__name__)
def test_type_documented(cls):
    assert cls.__doc__ and cls.__doc__.strip()
    # A text signature the interpreter did not recognise stays in __doc__.
    assert not cls.__doc__.startswith(cls.__name__ + "(")


def refuses_construction(cls):
    """Whether cls refuses every call alike, whatever the arguments."""
    messages = set()
    for count in (0, 20):
        try:
            cls(*[None] * count)
        except TypeError as e:
            messages.add(str(e))
        else:
            return False
    return len(messages) == 1


@pytest.mark.parametrize("cls", public_types(), ids=lambda t: t.__name__)
def test_constructor_signature(cls):
    if refuses_construction(cls):
        assert cls.__text_signature__ is None
        return
    assert cls.__text_signature__, f"{cls.__name__} is constructible but has no signature"
    check_counts(cls, inspect.signature(cls), cls.__name__)


@pytest.mark.parametrize(("cls", "name"), own_members(ATTRIBUTE_KINDS))
def test_attribute_documented(cls, name):
    doc = vars(cls)[name].__doc__
    assert doc and doc.strip()


@pytest.mark.parametrize(("cls", "name"), own_members(CALLABLE_KINDS))
def test_method_signature(cls, name, sample_objects):
    descriptor = vars(cls)[name]
    assert descriptor.__doc__ and descriptor.__doc__.strip()
    assert descriptor.__text_signature__, f"{name} has no signature line"
    method = getattr(cls, name)
    if isinstance(descriptor, types.MethodDescriptorType):
        owner = next((o for o in sample_objects if isinstance(o, cls)), None)
        if owner is None:
            pytest.skip(f"no {cls.__name__} can be made here")
        method = getattr(owner, name)
    check_counts(method, inspect.signature(method), f"{cls.__name__}.{name}")


@pytest.mark.parametrize("name", module_functions())
def test_function_signature(name):
    function = getattr(cairo, name)
    assert function.__doc__ and function.__doc__.strip()
    check_counts(function, inspect.signature(function), name)


def test_arc_signature():
    signature = inspect.signature(cairo.Context.arc)
    assert list(signature.parameters) == ["self", "xc", "yc", "radius", "angle1", "angle2"]


def test_defaults_are_values():
    assert inspect.signature(cairo.Context.set_source_rgba).parameters["alpha"].default == 1.0
    assert inspect.signature(cairo.Matrix).parameters["xx"].default == 1.0


def test_help_lists_methods():
    text = pydoc.render_doc(cairo.Context, renderer=pydoc.plaintext)
    assert "move_to(self, x, y, /)" in text
    assert "Begin a new sub-path" in text
    for name, value in vars(cairo.Context).items():
        if isinstance(value, types.MethodDescriptorType):
            assert f"{name}(self" in text
