"""The callable surface of the cairo module, found by introspection.

Every public class of the module and every public method of each (with the
special methods a program can reach by syntax) is found in the module
itself; the type stub installed beside it tells the parameters' types and
the result's, where it has the method. A method the stub lacks is still
called, with argument counts drawn at random.
"""

import ast
import enum
import inspect
import os
from dataclasses import dataclass, field

# Special methods a program reaches through syntax or builtins.
SPECIAL = ("__enter__", "__exit__", "__getitem__", "__iter__", "__eq__", "__hash__", "__mul__",
           "__rmul__", "__repr__")


@dataclass
class Signature:
    params: list  # (name, annotation or ""), in order
    required: int
    returns: str = ""


@dataclass
class Method:
    owner: str  # class name, or "" for a module function
    name: str
    kind: str  # "method", "class" (classmethod or staticmethod), "constructor", "function"
    signatures: list = field(default_factory=list)  # from the stub; empty when unknown


@dataclass
class Api:
    classes: dict  # name -> class, every public class that is not an enumeration or error
    enums: dict  # name -> enumeration class
    methods: dict  # class name (or "") -> list of Method

    def subclasses_of(self, name):
        base = self.classes[name]
        return [n for n, c in self.classes.items() if issubclass(c, base)]


def _stub_signatures(path):
    """{(class or "", name): [Signature]} from the stub file."""
    found = {}
    if not os.path.exists(path):
        return found
    tree = ast.parse(open(path).read())

    def add(owner, node):
        args = node.args
        params = args.posonlyargs + args.args
        if owner and params and not any(
                isinstance(d, ast.Name) and d.id == "staticmethod" for d in node.decorator_list):
            params = params[1:]
        annotations = [(p.arg, ast.unparse(p.annotation) if p.annotation else "")
                       for p in params]
        required = len(params) - len(args.defaults)
        returns = ast.unparse(node.returns) if node.returns else ""
        found.setdefault((owner, node.name), []).append(Signature(annotations, required, returns))

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            add("", node)
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    add(node.name, item)
    return found


def discover(module):
    stub = _stub_signatures(os.path.join(os.path.dirname(module.__file__), "__init__.pyi"))
    classes, enums = {}, {}
    for name, value in vars(module).items():
        if name.startswith("_") or not isinstance(value, type):
            continue
        if issubclass(value, BaseException):
            continue
        if issubclass(value, (int, enum.Enum)) and value is not bool:
            enums[name] = value
        else:
            classes[name] = value

    def stub_for(cls, name):
        for base in cls.__mro__:
            if (base.__name__, name) in stub:
                return stub[(base.__name__, name)]
        return []

    methods = {"": [Method("", name, "function", stub.get(("", name), []))
                    for name, value in vars(module).items()
                    if not name.startswith("_") and callable(value) and not isinstance(value, type)]}
    for name, cls in classes.items():
        listed = [Method(name, name, "constructor", stub_for(cls, "__new__"))]
        for attr in dir(cls):
            if attr.startswith("_") and attr not in SPECIAL:
                continue
            raw = inspect.getattr_static(cls, attr, None)
            if raw is None or not callable(getattr(cls, attr)):
                continue
            if attr in SPECIAL and getattr(cls, attr) is getattr(object, attr, None):
                continue
            kind = "class" if isinstance(raw, (classmethod, staticmethod)) or \
                type(raw).__name__ in ("classmethod_descriptor", "builtin_function_or_method") \
                else "method"
            listed.append(Method(name, attr, kind, stub_for(cls, attr)))
        methods[name] = listed
    return Api(classes, enums, methods)
