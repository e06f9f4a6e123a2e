"""python -m fuzz: runs random programs against the cairo module.

Run with tests/ on sys.path, as scripts/fuzz does."""

import argparse
import sys

import cairo

from . import api as api_module
from .campaign import campaign
from .generate import generate


def main(argv=None):
    parser = argparse.ArgumentParser(prog="scripts/fuzz", description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=5.0, help="how long to run (default 5)")
    parser.add_argument("--programs", type=int, help="how many programs to run instead")
    parser.add_argument("--threads", default="1,8",
                        help="threads per program, a comma-separated list the programs cycle through "
                             "(default 1,8)")
    parser.add_argument("--seed", default="0", help="the seed of program 0; program i has seed SEED:i:THREADS")
    parser.add_argument("--jobs", type=int, default=2, help="programs run at a time (default 2)")
    parser.add_argument("--timeout", type=float, default=20.0,
                        help="seconds of processor time, or of waiting with none used, after which "
                             "a program hangs (default 20)")
    parser.add_argument("--out", default="build/fuzz", help="where reproducers are written")
    parser.add_argument("--show", metavar="SEED:I:THREADS", help="print that program and exit")
    args = parser.parse_args(argv)
    if args.show:
        seed, _, threads = args.show.rpartition(":")
        print(generate(api_module.discover(cairo), args.show, int(threads)).source(), end="")
        return 0
    threads = tuple(int(t) for t in args.threads.split(","))
    tally = campaign(sys.executable, args.seed, threads, args.jobs,
                     programs=args.programs, minutes=None if args.programs else args.minutes,
                     timeout=args.timeout, out=args.out, log=lambda m: print(m, flush=True))
    print("fuzz: " + tally.summary(tally.wall), flush=True)
    return 1 if tally.found else 0


if __name__ == "__main__":
    sys.exit(main())
