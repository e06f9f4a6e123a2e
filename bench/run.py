"""Benchmarks: nanoseconds per call, against math.copysign(1.5, 2.5) timed in
the same run, so figures from different machines compare.

    .venv/bin/python -P bench/run.py [substring ...]
"""

import math
import sys
import timeit

import cairo

# (name, setup, statement): the setup runs once per case.
CASES = [
    ("Matrix()", "", "Matrix()"),
    ("Matrix.transform_point(1.0, 2.0)", "m = Matrix()", "m.transform_point(1.0, 2.0)"),
    ("Matrix.multiply", "m = Matrix(); n = Matrix(2, 0, 0, 2)", "m.multiply(n)"),
    ("m * m", "m = Matrix(2, 0, 0, 2)", "m * m"),
]

BASELINE = ("math.copysign(1.5, 2.5)", "", "copysign(1.5, 2.5)")


def per_call_ns(setup, stmt, rounds=7):
    namespace = {"copysign": math.copysign, "cairo": cairo, **vars(cairo)}
    timer = timeit.Timer(stmt, setup, globals=namespace)
    number, _ = timer.autorange()
    best = min(timer.repeat(rounds, number))
    return best / number * 1e9


def main(selected):
    base = per_call_ns(*BASELINE[1:])
    print(f"{'case':<44}{'ns/call':>10}{'ratio':>8}")
    print(f"{BASELINE[0]:<44}{base:>10.1f}{1.0:>8.2f}")
    for name, setup, stmt in CASES:
        if selected and not any(s in name for s in selected):
            continue
        ns = per_call_ns(setup, stmt)
        print(f"{name:<44}{ns:>10.1f}{ns / base:>8.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
