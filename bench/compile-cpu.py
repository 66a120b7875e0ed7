#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compiler time per build tree, from the trees' ninja logs.

Every build tree that Ninja built keeps a .ninja_log with each step's start
and end time. The compile steps are the ones whose output is an object file
(.o or .obj) or a precompiled header (.gch for GCC, .pch for clang); a step
that ran more than once (a rebuild) counts once, with its last run. The sum
of those durations is the compiler's time for the tree: on an otherwise idle
machine, the compiler CPU, independent of -j.

  bench/compile-cpu.py                    # build/*/.ninja_log
  bench/compile-cpu.py --build-root DIR   # DIR/*/.ninja_log
  bench/compile-cpu.py a/.ninja_log b.ninja_log
  bench/compile-cpu.py --top 10           # also the ten heaviest units

A log given as a file is named after its directory, or after the file itself
when it is named <tree>.ninja_log.
"""

import argparse
import pathlib
import sys

COMPILE_OUTPUT_SUFFIXES = (".o", ".obj", ".gch", ".pch")


def compile_steps(log_path):
    """Returns {output: seconds} for the last run of each compile step."""
    steps = {}
    with open(log_path, encoding="utf-8", errors="replace") as log:
        header = log.readline()
        if not header.startswith("# ninja log v"):
            raise ValueError(f"{log_path}: not a ninja log")
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 5:
                continue
            start_ms, end_ms, _, output = fields[:4]
            if output.endswith(COMPILE_OUTPUT_SUFFIXES):
                # Later lines are later runs of the same output.
                steps[output] = (int(end_ms) - int(start_ms)) / 1000.0
    return steps


def tree_name(log_path):
    if log_path.name == ".ninja_log":
        return log_path.parent.name
    return log_path.name.removesuffix(".ninja_log")


def main(argv):
    parser = argparse.ArgumentParser(
        description="Compiler seconds per build tree from the ninja logs.")
    parser.add_argument("logs", nargs="*", type=pathlib.Path,
                        help="ninja logs to read (default: BUILD_ROOT/*/.ninja_log)")
    parser.add_argument("--build-root", type=pathlib.Path, default=pathlib.Path("build"),
                        help="directory holding the build trees (default: build)")
    parser.add_argument("--top", type=int, default=0, metavar="N",
                        help="also list the N heaviest units of each tree")
    args = parser.parse_args(argv)

    logs = args.logs or sorted(args.build_root.glob("*/.ninja_log"))
    if not logs:
        print(f"no ninja logs under {args.build_root}/*/", file=sys.stderr)
        return 1

    total = 0.0
    total_units = 0
    print(f"{'tree':<24} {'units':>6} {'seconds':>9}")
    for log_path in logs:
        steps = compile_steps(log_path)
        seconds = sum(steps.values())
        total += seconds
        total_units += len(steps)
        print(f"{tree_name(log_path):<24} {len(steps):>6} {seconds:>9.1f}")
        heaviest = sorted(steps.items(), key=lambda step: step[1], reverse=True)
        for output, unit_seconds in heaviest[:args.top]:
            print(f"    {unit_seconds:>7.1f}  {output}")
    print(f"{'total':<24} {total_units:>6} {total:>9.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
