"""Random programs of calls into the cairo module, from a seed.

A program is a list of steps, each one statement that its program runs
inside try/except: any exception is fine, unless it is a fault (see
helpers.PRELUDE). Objects live in globals v0, v1, ... so that any step can
use what an earlier one made, and a step whose inputs are gone fails with a
NameError and changes nothing: any subset of a program's steps is a
program too, which is what shrinking relies on.

With threads, a few steps build shared objects, then each thread runs its
own steps (a few times over) on them and on what the others make.
"""

import ast
import inspect
import random
import re
from dataclasses import dataclass, field

from . import helpers

FLOATS_PLAIN = ["0", "1", "2", "0.5", "5", "10", "20", "25.5", "40", "-1", "-3.5", "100", "0.25",
                "1.5", "3.14159", "7"]
FLOATS_ODD = ["math.nan", "math.inf", "-math.inf", "-0.0", "1e308", "-1e308", "5e-324", "2.2e-308",
              "1e-300", "8.4e6", "-8.4e6", "1e7", "1e9", "-1e4", "-10000.0", "3e38", "2.0**53",
              "1e-9", "1e-5", "65536.5", "-2.5e5", "1e15"]
INTS_PLAIN = ["0", "1", "2", "3", "5", "10", "20", "40", "64"]
INTS_ODD = ["-1", "-2", "255", "256", "1000", "9999", "32767", "32768", "65535", "65536", "2**24",
            "2**31 - 1", "2**31", "-2**31", "-2**31 - 1", "2**32", "2**63 - 1", "2**63",
            "-2**63 - 1", "2**64", "10**30", "True", "False", "-32768", "16001"]
STRS = ["''", "'a'", "'DejaVu Sans'", "'a\\x00b'", "'\\ud800'", "'\\udfff x'",
        "'\\xe9\\u6f22\\U0001f642'", "'x' * 300", "'image/png'", "'image/jpeg'", "'text/x-uri'",
        "'application/x-cairo.jbig2-global-id'", "'application/x-cairo.jbig2'", "'Link'", "'a'",
        "\"uri='http://a.b'\"", "\"dest='d' page=2\"", "\"rect=[1 2 3 4] uri='x'\"", "\"dest='\"",
        "'%s%n%x'", "'serif'", "'monospace'", "'xx' * 5000", "'ab\\ncd'", "'Title'", "'Page'",
        "'wght=700'", "'@cairo:'", "'\\x00'"]
MIME_TYPES = ["'image/png'", "'image/jpeg'", "'image/jp2'", "'image/g3fax'", "'image/x-ccitt-params'",
              "'text/x-uri'", "'application/x-cairo.jbig2'", "'application/x-cairo.jbig2-global'",
              "'application/x-cairo.jbig2-global-id'", "'unique_id'", "'image/unknown'", "''",
              "'a\\x00b'", "'\\ud800'"]
TAGS = ["'Link'", "'Dest'", "'cairo.dest'", "'P'", "'Document'", "'H1'", "'a'", "''", "'\\ud800'",
        "'Figure'", "'Span'", "'Artifact'"]
ACTS = ["none", "none", "none", "raise", "drop", "collect", "finish", "flush", "acquire", "release",
        "paint", "png", "page", "break", "keep", "args"]
BUFFER_KINDS = ["bytearray", "bytes", "readonly", "strided", "misaligned", "small", "array", "empty",
                "words", "words_readonly", "words_strided", "doubles"]
DOCUMENTS = ["pdf", "ps", "svg"]
MATRICES = ["cairo.Matrix()", "cairo.Matrix(0, 0, 0, 0, 0, 0)",
            "cairo.Matrix(1e300, 0, 0, 1e300, 1e300, -1e300)", "cairo.Matrix(10, 0, 0, 5e-324)",
            "cairo.Matrix(14, 0, 3, 14)", "cairo.Matrix(2, 0, 0, 2, 5, 5)",
            "cairo.Matrix(math.nan, 0, 0, 1)", "cairo.Matrix(1e-300, 0, 0, 1e-300)",
            "cairo.Matrix(0, 1, -1, 0)", "cairo.Matrix(1, 0, 0, 1, 8e6, 0)",
            "cairo.Matrix(1e7, 0, 0, 1e7)", "cairo.Matrix(-1, 0, 0, 1)",
            "cairo.Matrix(1, 2, 2, 4)", "cairo.Matrix.init_rotate(1e20)"]

# Names of parameters in the stub that say more than their annotations.
COORDINATE_NAMES = {"x", "y", "x0", "y0", "x1", "y1", "x2", "y2", "x3", "y3", "dx", "dy", "dx1",
                    "dy1", "dx2", "dy2", "dx3", "dy3", "xc", "yc", "cx0", "cy0", "cx1", "cy1",
                    "tx", "ty", "width", "height", "x_offset", "y_offset"}
COLOUR_NAMES = {"red", "green", "blue", "alpha", "offset"}
INDEX_NAMES = {"index", "nth", "patch_num", "corner_num", "point_num", "parent_id", "palette_index",
               "num_glyphs"}
TEXT_NAMES = {"utf8", "text", "comment", "family", "value", "name", "variations"}

# The cairo types a program builds itself, with the steps that build one:
# {annotation} marks a value drawn for that annotation, {Type} an object of
# the program of that type (built first if there is none).
BUILDERS = {
    "ImageSurface": [
        (4, "cairo.ImageSurface(cairo.Format.ARGB32, 40, 40)"),
        (2, "cairo.ImageSurface({Format | int}, {size}, {size})"),
        (2, "cairo.ImageSurface.create_for_data(buf('{buffer_kind}', 6400), cairo.Format.ARGB32, 40, 40)"),
        (1, "cairo.ImageSurface.create_for_data(buf('{buffer_kind}', {size}), {Format | int}, {size}, "
            "{size}, {int})"),
        (1, "cairo.ImageSurface.create_from_png({reader})"),
        (2, "{Surface}.map_to_image(None)"),
        (1, "{Surface}.map_to_image(cairo.RectangleInt({int}, {int}, {size}, {size}))"),
        (1, "{Surface}.create_similar_image({Format | int}, {size}, {size})"),
        (2, "drawn(cairo.ImageSurface(cairo.Format.{image_format}, 30, 30))"),
    ],
    "PDFSurface": [(3, "document('pdf', {file})"), (1, "drawn(document('pdf'))"),
                   (1, "cairo.PDFSurface({file}, {float}, {float})")],
    "PSSurface": [(3, "document('ps', {file})"), (1, "drawn(document('ps'))"),
                  (1, "cairo.PSSurface({file}, {float}, {float})")],
    "SVGSurface": [(3, "document('svg', {file})"), (1, "drawn(document('svg'))"),
                   (1, "cairo.SVGSurface({file}, {float}, {float})")],
    "RecordingSurface": [
        (3, "cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, (0, 0, 50, 50))"),
        (2, "cairo.RecordingSurface({Content | int}, None)"),
        (1, "cairo.RecordingSurface({Content | int}, ({float}, {float}, {float}, {float}))"),
        (2, "drawn(cairo.RecordingSurface(cairo.Content.COLOR_ALPHA, None))"),
    ],
    "ScriptSurface": [
        (2, "script()"), (2, "script({Content | int}, {file})"),
        (2, "script_for({Surface})"), (1, "script_for({Surface}, {file})"),
        (1, "cairo.ScriptSurface({ScriptDevice}, {Content | int}, {float}, {float})"),
        (2, "cairo.ScriptSurface.create_for_target({ScriptDevice}, {Surface})"),
        (1, "drawn(script())"),
    ],
    "ScriptDevice": [(2, "cairo.ScriptDevice({file})"), (2, "cairo.ScriptDevice(io.BytesIO())")],
    "TeeSurface": [(2, "tee({Surface})"), (3, "tee({Surface}, {Surface})"),
                   (1, "tee({Surface}, {Surface}, {Surface})"), (1, "drawn(tee({Surface}, {Surface}))")],
    "Surface": [
        (4, "{Surface}.create_for_rectangle({coordinate}, {coordinate}, {coordinate}, {coordinate})"),
        (2, "{Surface}.create_for_rectangle(0, 0, 20, 20)"),
        (1, "{Surface}.create_similar({Content | int}, {size}, {size})"),
        (2, "finished({Surface})"), (1, "{Context}.get_target()"), (1, "{Context}.get_group_target()"),
        (1, "{SurfacePattern}.get_surface()"), (1, "{TeeSurface}.index({int})"),
        (1, "drawn({Surface})"),
    ],
    "Context": [(8, "cairo.Context({Surface})"), (2, "broken_context({Surface})")],
    "SurfacePattern": [(3, "cairo.SurfacePattern({Surface})"),
                       (1, "broken_pattern(cairo.SurfacePattern({Surface}))")],
    "RasterSourcePattern": [
        (2, "raster(Act({act_what}, cairo.ImageSurface(cairo.Format.ARGB32, 20, 20), {target}), "
            "Act({act_what}, None, {target}))"),
        (1, "raster({_Acquire | None}, {_Release | None}, {Content | int}, {size}, {size})"),
    ],
    "MeshPattern": [(1, "mesh(0)"), (2, "mesh(1)"), (1, "mesh(3)")],
    "Pattern": [(1, "{Context}.pop_group()"), (1, "{Context}.get_source()"),
                (1, "cairo.LinearGradient(0, 0, 40, 40)"), (1, "cairo.SolidPattern(1, 0, 0, 0.5)"),
                (1, "cairo.RadialGradient(10, 10, {float}, 20, 20, {float})"),
                (1, "broken_pattern({Pattern})")],
    "Matrix": [(1, "{Matrix}")],
    "FontFace": [(2, "cairo.ToyFontFace({str})"), (1, "cairo.ToyFontFace('DejaVu Sans')"),
                 (1, "cairo.FTFontFace(font_file())"), (1, "cairo.FTFontFace(font_bytes())"),
                 (1, "cairo.FTFontFace(buf('{buffer_kind}', 100))"),
                 (2, "user_font({_UserInit | None}, {_UserRenderGlyph | None}, "
                     "{_UserUnicodeToGlyph | None}, {_UserTextToGlyphs | None}, {_UserRenderGlyph | None})"),
                 (1, "{Context}.get_font_face()")],
    "ScaledFont": [(2, "cairo.ScaledFont({FontFace}, {Matrix}, {Matrix}, {FontOptions})"),
                   (1, "{Context}.get_scaled_font()")],
    "FontOptions": [(1, "cairo.FontOptions()"), (1, "{Context}.get_font_options()")],
    "Path": [(2, "{Context}.copy_path()"), (1, "{Context}.copy_path_flat()"),
             (1, "{MeshPattern}.get_path(0)")],
    "Region": [(1, "cairo.Region()"), (1, "cairo.Region(cairo.RectangleInt(0, 0, 10, 10))"),
               (1, "cairo.Region([cairo.RectangleInt({int}, {int}, {int}, {int}), cairo.RectangleInt(5, 5, 9, 9)])")],
    "Device": [(1, "{Surface}.get_device()")],
    "agent": [(3, "Act({act_what}, {ret}, {target})"), (3, "Writer({act_what}, {writer_ret}, {target}, {at})"),
              (1, "Reader({act_what}, {reader_give}, {target}, {at})"), (1, "Num({num_what}, {target})"),
              (1, "Fspath({act_what}, {fspath_ret}, {target})")],
}

# How often each type is built, relative to the others.
BUILD_WEIGHTS = {"ImageSurface": 6, "PDFSurface": 3, "PSSurface": 2, "SVGSurface": 3,
                 "RecordingSurface": 5, "ScriptSurface": 4, "ScriptDevice": 1, "TeeSurface": 4,
                 "Surface": 6, "Context": 9, "SurfacePattern": 4, "RasterSourcePattern": 2,
                 "MeshPattern": 1, "Pattern": 2, "Matrix": 1, "FontFace": 2, "ScaledFont": 1,
                 "FontOptions": 1, "Path": 1, "Region": 1, "Device": 1, "agent": 4}

# What a call on an object of each type is, relative to others: drawing
# and ending surfaces are where back-ends meet.
CALL_WEIGHTS = {"Context": 8, "ImageSurface": 2, "PDFSurface": 2, "PSSurface": 2, "SVGSurface": 2,
                "RecordingSurface": 2, "ScriptSurface": 2, "TeeSurface": 2, "Surface": 2}
HOT_METHODS = {"paint": 6, "fill": 4, "stroke": 4, "mask": 3, "mask_surface": 4, "set_source": 4,
               "set_source_surface": 6, "show_text": 3, "show_glyphs": 2, "finish": 3,
               "write_to_png": 2, "show_page": 2, "rectangle": 4, "clip": 2, "push_group": 2,
               "pop_group_to_source": 2, "map_to_image": 2, "unmap_image": 2, "set_matrix": 2,
               "paint_with_alpha": 2, "from_recording_surface": 3, "add": 3, "ink_extents": 2,
               "fill_extents": 2, "arc": 2, "line_to": 2, "move_to": 2, "show_text_glyphs": 2,
               "get_data": 2, "set_mime_data": 2, "acquire": 2, "release": 2, "set_acquire": 2}


@dataclass
class Program:
    setup: list = field(default_factory=list)  # step source lines
    threads: list = field(default_factory=list)  # a list of steps per thread
    repeat: int = 1  # how many times each thread runs its steps

    def steps(self):
        return len(self.setup) + sum(map(len, self.threads)) * self.repeat

    def source(self):
        return render(self)[0]


def _guarded(step, indent):
    return [f"{indent}try: {step}", f"{indent}except Exception as e: check(e)"]


def render(program):
    """The program's source, and the line of each setup step (for finding
    the step a crash happened in)."""
    used = " ".join(program.setup) + " " + " ".join(s for t in program.threads for s in t)
    lines = [helpers.PRELUDE.rstrip("\n"), ""]
    lines += [HELPER_SOURCES[name] + "\n"
              for name in helpers_used(used + (" start_together" if program.threads else ""))]
    lines.append("")
    setup_lines = []
    for step in program.setup:
        setup_lines.append(len(lines) + 1)
        lines += _guarded(step, "")
    names = sorted(set(re.findall(r"\bv\d+\b", used)), key=lambda n: int(n[1:]))
    for i, steps in enumerate(program.threads):
        lines.append(f"def t{i}():")
        if names:
            lines.append("    global " + ", ".join(names))
        if program.repeat > 1:
            lines.append(f"    for _ in range({program.repeat}):")
            indent = "        "
        else:
            indent = "    "
        for step in steps:
            lines += _guarded(step, indent)
        if not steps:
            lines.append(indent + "pass")
    if program.threads:
        lines.append("start_together(" + ", ".join(f"t{i}" for i in range(len(program.threads))) + ")")
    lines.append("gc.collect()")
    return "\n".join(lines) + "\n", setup_lines


def _helper_sources():
    tree = ast.parse(inspect.getsource(helpers))
    source = inspect.getsource(helpers)
    found = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            found[node.name] = ast.get_source_segment(source, node)
        elif isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name):
            name = node.targets[0].id
            if name != "PRELUDE":
                found[name] = ast.get_source_segment(source, node)
    return found


HELPER_SOURCES = _helper_sources()


def helpers_used(text):
    """The helpers text names, with those they name, in the file's order."""
    wanted = set()
    pending = set(re.findall(r"\b\w+\b", text)) & HELPER_SOURCES.keys()
    while pending:
        name = pending.pop()
        wanted.add(name)
        pending |= (set(re.findall(r"\b\w+\b", HELPER_SOURCES[name])) & HELPER_SOURCES.keys()) - wanted
    return [name for name in HELPER_SOURCES if name in wanted]


def split_union(annotation):
    parts, depth, current = [], 0, ""
    for ch in annotation:
        if ch == "[":
            depth += 1
        elif ch == "]":
            depth -= 1
        if ch == "|" and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    parts.append(current.strip())
    return [p for p in parts if p]


class Generator:
    def __init__(self, api, seed, threads=1, steps=None):
        self.api = api
        self.rng = random.Random(seed)
        self.threads = threads
        self.steps = steps
        self.vars = []  # (name, type name or "agent" or "any")
        self.receiver = None  # the variable whose method the step calls
        self.out = None  # where steps go
        self.depth = 0  # builds in progress
        self.made = 0  # variables made
        self.wild_rate = self.rng.choice([0.03, 0.1, 0.2])
        self.odd_rate = self.rng.choice([0.1, 0.2, 0.4])

    # Programs

    def program(self):
        rng = self.rng
        program = Program()
        self.out = program.setup
        if self.threads <= 1:
            for _ in range(self.steps or rng.randint(400, 1200)):
                self.step()
            return program
        for _ in range(rng.randint(10, 30)):
            self.build()
        program.repeat = rng.choice([1, 3, 10])
        for _ in range(self.threads):
            steps = []
            self.out = steps
            for _ in range(self.steps or rng.randint(10, 40)):
                self.step()
            program.threads.append(steps)
        return program

    def step(self):
        r = self.rng.random()
        if r < 0.3 or not self.vars:
            self.build()
        elif r < 0.88:
            self.call()
        elif r < 0.92:
            self.arm()
        elif r < 0.97:
            self.drop()
        else:
            self.emit(self.rng.choice(["touch_kept()", "gc.collect()", f"touch({self.any_var()})"]))

    def emit(self, code):
        self.out.append(code)

    def new_var(self, kind):
        name = f"v{self.made}"
        self.made += 1
        self.vars.append((name, kind))
        return name

    def arm(self):
        """Points an agent of the program at another object (or name)."""
        agents = self.vars_of("agent")
        if not agents:
            return self.build("agent")
        self.emit(f"{self.rng.choice(agents)}.target = {self.target()}")


    def drop(self):
        if not self.vars:
            return
        name = self.any_var()
        # Later steps use what is left: the object may live on in others.
        self.vars = [(n, k) for n, k in self.vars if n != name]
        self.emit(self.rng.choice([f"del {name}", f"{name} = None", f"del {name}; gc.collect()"]))

    # Objects of the program

    def vars_of(self, type_name):
        if type_name not in self.api.classes:
            return [n for n, k in self.vars if k == type_name]
        base = self.api.classes[type_name]
        return [n for n, k in self.vars
                if k in self.api.classes and issubclass(self.api.classes[k], base)]

    def any_var(self):
        recent = self.vars[-30:]
        return self.rng.choice(recent)[0] if recent else "None"

    def object_of(self, type_name):
        """A variable of type_name (or a subclass), made now if none is."""
        found = self.vars_of(type_name)
        if found and self.rng.random() < 0.85:
            # Recent objects more often: they nest what came before.
            return found[-1 - min(int(self.rng.expovariate(0.5)), len(found) - 1)]
        if type_name in BUILDERS:
            return self.build(type_name)
        subclasses = [n for n in self.api.subclasses_of(type_name) if n in BUILDERS]
        if subclasses:
            return self.build(self.rng.choice(subclasses))
        return found[-1] if found else "None"

    def build(self, type_name=None):
        rng = self.rng
        if type_name is None:
            names = list(BUILD_WEIGHTS)
            type_name = rng.choices(names, [BUILD_WEIGHTS[n] for n in names])[0]
        builders = BUILDERS[type_name]
        if self.depth >= 3:
            # Deep enough: build from nothing more.
            kinds = self.api.subclasses_of(type_name) if type_name in self.api.classes else [type_name]
            builders = [(w, t) for kind in kinds for w, t in BUILDERS.get(kind, ())
                        if not re.search(r"\{[A-Z]", t)]
            if not builders:
                return "None"
        template = rng.choices([t for _, t in builders], [w for w, _ in builders])[0]
        self.depth += 1
        try:
            code = self.fill(template)
        finally:
            self.depth -= 1
        # A sub-surface or similar surface has a wrapper of its parent's kind
        # or a plain Surface; the generator needs only to know it is one.
        name = self.new_var(type_name)
        self.emit(f"{name} = {code}")
        return name

    def fill(self, template):
        """template with each {annotation} replaced by a value: only plain
        values may be wild there, so that what the template builds is
        built."""
        return re.sub(r"\{([^{}]+)\}",
                      lambda m: self.value(m.group(1), wild=m.group(1) in WILD_IN_TEMPLATES and
                                           self.rng.random() < 0.25),
                      template)

    # Calls

    def call(self):
        rng = self.rng
        r = rng.random()
        if r < 0.08:
            owner = rng.choice([n for n in self.api.methods if n])
            choices = [m for m in self.api.methods[owner] if m.kind in ("constructor", "class")]
            receiver = "cairo" if owner == "" else f"cairo.{owner}"
            self.receiver = None
        elif r < 0.1:
            owner = ""
            choices = self.api.methods[""]
            receiver = "cairo"
            self.receiver = None
        else:
            typed = [(n, k) for n, k in self.vars if k in self.api.methods]
            if not typed:
                return self.build()
            weights = [CALL_WEIGHTS.get(k, 1) for _, k in typed]
            # Recent objects are called more often.
            weights = [w * (1 + 3 * (i >= len(typed) - 12)) for i, w in enumerate(weights)]
            receiver, owner = rng.choices(typed, weights)[0]
            choices = [m for m in self.api.methods[owner] if m.kind in ("method", "class")]
            # An object's own kind may be narrower than the generator knows:
            # a sub-surface of a document is a PDFSurface, say.
            self.receiver = receiver
        if not choices:
            return
        method = rng.choices(choices, [HOT_METHODS.get(m.name, 1) for m in choices])[0]
        values = self.arguments(method)
        args = ", ".join(values)
        first = values[0] if values else "0"
        if method.kind == "constructor":
            call = f"{receiver}({args})"
        elif method.name == "__getitem__":
            call = f"{receiver}[{first}]"
        elif method.name == "__iter__":
            call = f"list({receiver})"
        elif method.name == "__mul__":
            call = f"{receiver} * ({first})"
        elif method.name in ("acquire", "__enter__") and issubclass(self.api.classes.get(owner, object),
                                                                  self.api.classes["Device"]):
            # Threads release at their end what they acquired: others wait.
            call = f"acquire({receiver})"
        else:
            call = f"{receiver}.{method.name}({args})"
        result = self.result_type(method)
        if result:
            self.emit(f"{self.new_var(result)} = {call}")
        else:
            self.emit(call)
        self.receiver = None

    def result_type(self, method):
        if method.kind == "constructor":
            return method.owner
        for signature in method.signatures:
            for part in split_union(signature.returns):
                part = re.sub(r"\[.*", "", part)
                if part == "_TargetT":
                    return "Surface"
                if part in self.api.classes:
                    return part
                if part == "Self":
                    return method.owner
        if method.name in ("get_data", "get_mime_data", "__enter__"):
            return "any"
        return None

    def arguments(self, method):
        rng = self.rng
        if method.signatures:
            signature = rng.choice(method.signatures)
            params = signature.params
            count = rng.randint(signature.required, len(params))
        else:
            params = []
            count = rng.randint(0, 4)
        if rng.random() < 0.03:
            count = max(0, count + rng.choice([-1, 1, 2]))
        values = []
        for i in range(count):
            name, annotation = params[i] if i < len(params) else ("", "")
            values.append(self.value(annotation, name))
        return values

    # Values

    def value(self, annotation, name="", wild=True):
        rng = self.rng
        if wild and annotation and rng.random() < self.wild_rate:
            return self.wild()
        alternatives = split_union(annotation) or [""]
        # An enumeration or int: enum() draws values outside it often enough.
        kind = rng.choice([a for a in alternatives if a in self.api.enums] or alternatives)
        handler = SPECIAL_VALUES.get(kind)
        if handler:
            return handler(self, name)
        if kind in self.api.enums:
            return self.enum(kind)
        if kind in self.api.classes:
            if kind == "Matrix" and rng.random() < 0.5:
                return rng.choice(MATRICES)
            if kind == "RectangleInt" and rng.random() < 0.7:
                return f"cairo.RectangleInt({self.int_()}, {self.int_()}, {self.size()}, {self.size()})"
            return self.object_of(kind)
        if kind.startswith("Sequence[") or kind.startswith("list["):
            inner = kind[kind.index("[") + 1:-1]
            return "[" + ", ".join(self.value(inner, name) for _ in range(rng.choice([0, 1, 2, 3, 8]))) + "]"
        if kind.startswith("tuple["):
            inner = split_union(kind[6:-1].replace(",", "|"))
            return "(" + ", ".join(self.value(p, name) for p in inner) + ",)"
        if kind.startswith("Literal["):
            return kind[8:-1]
        return self.wild()

    def wild(self):
        rng = self.rng
        r = rng.randrange(14)
        if r == 0:
            return rng.choice(FLOATS_ODD + FLOATS_PLAIN)
        if r == 1:
            return rng.choice(INTS_ODD + INTS_PLAIN)
        if r == 2:
            return rng.choice(STRS)
        if r == 3:
            return f"buf('{rng.choice(BUFFER_KINDS)}', {rng.choice([0, 4, 100, 6400])})"
        if r == 4:
            return "None"
        if r in (5, 6, 7):
            return self.any_var()
        if r == 8:
            return self.num()
        if r == 9:
            return rng.choice(["[]", "()", "[1, 2]", "[(1, 2, 3)]", "{}", "[None]", "object()",
                               "cairo", "(1, 2.5)", "[math.nan] * 4", "range(5)"])
        if r == 10:
            return self.enum(rng.choice(list(self.api.enums)))
        if r == 11:
            return self.agent()
        if r == 12:
            return rng.choice(MATRICES)
        return rng.choice(["b''", "b'\\x00' * 7", "bytes(range(256))", "'1.5'", "1j", "Boom",
                           "print", "lambda *a: None"])

    def num(self):
        what = self.rng.choice(["raise", "wrong", "float", "big"] + ACTS)
        return f"Num({what!r}, {self.target()})"

    def float_(self, name=""):
        rng = self.rng
        if rng.random() < 0.03:
            return self.num()
        if name in COLOUR_NAMES and rng.random() < 0.8:
            return rng.choice(["0", "0.2", "0.5", "1", "0.8"])
        if rng.random() < self.odd_rate:
            return rng.choice(FLOATS_ODD)
        return rng.choice(FLOATS_PLAIN)

    def int_(self, name=""):
        rng = self.rng
        if rng.random() < 0.03:
            return self.num()
        if name in INDEX_NAMES and rng.random() < 0.7:
            return rng.choice(["0", "1", "2", "3", "4", "-1", "5"])
        if rng.random() < self.odd_rate:
            return rng.choice(INTS_ODD)
        return rng.choice(INTS_PLAIN)

    def size(self, name=""):
        rng = self.rng
        if rng.random() < self.odd_rate / 3:
            return rng.choice(["0", "-1", "1", "32767", "32768", "2**31", "10**30", "65536"])
        return rng.choice(["1", "2", "5", "10", "20", "40", "64", "100", "3"])

    def coordinate(self, name=""):
        if self.rng.random() < self.odd_rate:
            return self.rng.choice(FLOATS_ODD)
        return self.rng.choice(["0", "1", "5", "10", "20", "-5", "2.5", "30", "45", "100"])

    def str_(self, name=""):
        rng = self.rng
        if name == "mime_type":
            return rng.choice(MIME_TYPES)
        if name == "tag_name":
            return rng.choice(TAGS)
        return rng.choice(STRS)

    def enum(self, name):
        rng = self.rng
        members = list(self.api.enums[name].__members__) if hasattr(self.api.enums[name], "__members__") \
            else [n for n in dir(self.api.enums[name]) if n.isupper()]
        if members and rng.random() > self.odd_rate:
            return f"cairo.{name}.{rng.choice(members)}"
        return rng.choice(["-1", "99", "2**31", "-2**31 - 1", "1000", "7", "16", "2**63"])

    def target(self):
        """What an agent acts on: the object in use, another, or a name."""
        rng = self.rng
        r = rng.random()
        if self.receiver and r < 0.5:
            return self.receiver
        if r < 0.6 and self.vars:
            return repr(self.any_var())
        return self.any_var()

    def agent(self):
        return self.fill(self.rng.choice([t for _, t in BUILDERS["agent"]]))

    def callback(self, kind):
        rng = self.rng
        if rng.random() < 0.15:
            return "None"
        returns = {
            "_Acquire": ["cairo.ImageSurface(cairo.Format.ARGB32, 20, 20)", "None",
                         "cairo.ImageSurface(cairo.Format.A8, 3, 3)",
                         "finished(cairo.ImageSurface(cairo.Format.ARGB32, 20, 20))",
                         "{ImageSurface}", "{Surface}"],
            "_Release": ["None", "None", "1"],
            "_UserInit": ["None", "(0.8, 0.2, 1.0, 0.6, 0.0)", "(math.nan,) * 5", "'x'", "(1, 2)"],
            "_UserRenderGlyph": ["0.5", "None", "math.inf", "'x'", "-1e308",
                                 "cairo.TextExtents(0, 0, 1, 1, 1, 0)"],
            "_UserUnicodeToGlyph": ["1", "0", "-1", "2**64", "None", "'a'"],
            "_UserTextToGlyphs": ["glyphs(3)", "[]", "(glyphs(2), [(1, 1), (1, 1)], 0)",
                                  "(glyphs(2), [(-1, 5)], 1)", "(glyphs(3), [(2, 2)], 7)",
                                  "[(0, math.nan, 1e308)]", "None"],
        }[kind]
        ret = self.fill(rng.choice(returns)) if rng.random() > self.wild_rate else self.wild()
        what = rng.choice(ACTS) if rng.random() < 0.5 else "none"
        return f"Act({what!r}, {ret}, {self.target()})"

    def file(self, name=""):
        rng = self.rng
        r = rng.randrange(10)
        if r < 3:
            return "None"
        if r < 5:
            return "io.BytesIO()"
        if r < 7:
            return self.fill("Writer({act_what}, {writer_ret}, {target}, {at})")
        if r == 7:
            return f"path('out.{rng.choice(['pdf', 'ps', 'svg', 'png', 'cairo'])}')"
        if r == 8:
            return rng.choice(["closed_file()", "'/nonexistent/dir/x'", "'a\\x00b'", "path('x').encode()",
                               "'\\ud800'", "''", "object()"])
        return f"Fspath({rng.choice(ACTS)!r}, {self.value('fspath_ret', wild=False)}, {self.target()})"

    def reader(self, name=""):
        rng = self.rng
        if rng.random() < 0.2:
            return rng.choice(["path('missing.png')", "io.BytesIO(png_bytes())", "io.BytesIO(b'junk')",
                               "Fspath()", "closed_file()"])
        return self.fill("Reader({act_what}, {reader_give}, {target}, {at})")

    def buffer(self, name=""):
        rng = self.rng
        if name == "data" and rng.random() < 0.5:
            return f"mime({rng.choice(['png', 'jpeg', 'mutable', 'junk', 'empty'])!r})"
        if name == "file":
            return rng.choice(["font_bytes()", f"buf('{rng.choice(BUFFER_KINDS)}', 100)", "font_file()"])
        return f"buf('{rng.choice(BUFFER_KINDS)}', {rng.choice(['0', '4', '100', '1600', '6400'])})"

    def glyph_list(self, name=""):
        rng = self.rng
        return rng.choice(["glyphs(3)", "glyphs(1)", "[]", f"glyphs({rng.choice([10, 60, 200])})",
                           "glyphs(5, 1e7)", "glyphs(4, 3.0, -1)", "glyphs(3, 3.0, 2**40)",
                           "[(1, math.nan, 0)]", "[cairo.Glyph(1, 2, 3)]", "[(1, 2)]", "[None]",
                           f"glyphs(3, {self.float_()})"])

    def clusters(self, name=""):
        return self.rng.choice(["[(1, 1)] * 3", "[(1, 1)]", "[]", "[(3, 3)]", "[(1, 2**27), (1, 16001 - 2**27)]",
                                "[(-1, 2), (4, 1)]", "[(0, 0)]", "[(2**40, 1)]", "[cairo.TextCluster(1, 1)] * 3"])


WILD_IN_TEMPLATES = {"float", "int", "size", "coordinate", "str", "ret", "Format | int", "Content | int"}

SPECIAL_VALUES = {
    "float": lambda g, name: g.coordinate(name) if name in COORDINATE_NAMES else g.float_(name),
    "int": lambda g, name: g.size(name) if name in ("width", "height") else g.int_(name),
    "bool": lambda g, name: g.rng.choice(["True", "False", "0", "1", "None", "2"]),
    "str": lambda g, name: g.str_(name),
    "None": lambda g, name: "None",
    "object": lambda g, name: g.wild(),
    "Buffer": lambda g, name: g.buffer(name),
    "_StrPath": lambda g, name: g.file(name),
    "_Writer": lambda g, name: g.file(name),
    "_Reader": lambda g, name: g.reader(name),
    "_Glyphs": lambda g, name: g.glyph_list(name),
    "Sequence[Glyph]": lambda g, name: g.glyph_list(name),
    "Sequence[TextCluster]": lambda g, name: g.clusters(name),
    "Sequence[float]": lambda g, name: g.rng.choice(["[1, 2]", "[]", "[0]", "[0, 0]", "[-1]", "[math.nan]",
                                                     "[1e-300]", "[5] * 100", "[1, math.inf]", "[0.5, 1e308]",
                                                     "(3,)", "[Num('raise')]"]),
    "Rectangle": lambda g, name: g.fill("({coordinate}, {coordinate}, {coordinate}, {coordinate})"),
    "type[BaseException]": lambda g, name: g.rng.choice(["None", "Boom", "ValueError"]),
    "BaseException": lambda g, name: g.rng.choice(["None", "Boom()"]),
    "TracebackType": lambda g, name: "None",
    "file": lambda g, name: g.file(name),
    "reader": lambda g, name: g.reader(name),
    "size": lambda g, name: g.size(name),
    "coordinate": lambda g, name: g.coordinate(name),
    "target": lambda g, name: g.target(),
    "ret": lambda g, name: g.wild() if g.rng.random() < 0.3 else g.any_var(),
    "act_what": lambda g, name: repr(g.rng.choice(ACTS)),
    "at": lambda g, name: g.rng.choice(["1", "1", "2", "5", "20"]),
    "num_what": lambda g, name: repr(g.rng.choice(["raise", "wrong", "float", "big"] + ACTS)),
    "writer_ret": lambda g, name: repr(g.rng.choice(["len"] * 4 + ["none", "wrong", "big", "negative"])),
    "reader_give": lambda g, name: repr(g.rng.choice(["png"] * 3 + ["short", "long", "str", "none"])),
    "fspath_ret": lambda g, name: repr(g.rng.choice(["file", "file", "nul", "bytes", "int"])),
    "buffer_kind": lambda g, name: g.rng.choice(BUFFER_KINDS),
    "image_format": lambda g, name: g.rng.choice(["ARGB32", "RGB24", "A8", "A1", "RGB16_565", "RGB30",
                                                  "RGB96F", "RGBA128F"]),
    "_Acquire": lambda g, name: g.callback("_Acquire"),
    "_Release": lambda g, name: g.callback("_Release"),
    "_UserInit": lambda g, name: g.callback("_UserInit"),
    "_UserRenderGlyph": lambda g, name: g.callback("_UserRenderGlyph"),
    "_UserUnicodeToGlyph": lambda g, name: g.callback("_UserUnicodeToGlyph"),
    "_UserTextToGlyphs": lambda g, name: g.callback("_UserTextToGlyphs"),
}


def generate(api, seed, threads=1, steps=None):
    return Generator(api, seed, threads, steps).program()
