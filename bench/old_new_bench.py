#!/usr/bin/env python3
"""Old and new `trovane` side by side: time to the answer on the same
requests, and whether the answers agree.

    bench/old_new_bench.py OLD_BINARY NEW_BINARY [--sizes 1000,2000,10000]
                           [--repeats 1] [--big-size 100000] [--big-seconds 60]
                           [--big-scope solve] [--no-big] [--timeout 1800]

Deterministic rows: uniform points (a fixed point set per size), profile
`balanced`, `refined.runs` 1, every `kls_cooperation.limits` value 600000 (no
KLS time limit is hit), workers {run 1, batch 1, kls 0}, no `max_seconds`.
Both binaries must give the same answer apart from its timing fields (every
member named `*_seconds` or `timing_*`); the row shows the time to the
answer of each (the smallest of `--repeats` calls), new / old, and SAME or
DIFFERENT.

Budget row: the `fast` solve of `--big-size` uniform points with
`max_seconds` `--big-seconds` (scope `--big-scope`, the same workers); its
answers depend on the clock, so the row shows the refined engine's
`stats_iterations` reached by each binary and new / old, with the times, the
number of runs the budget stopped (`stats_wall_time_budget_hits`; 0 means
the search ended on its iteration limit first, and the times compare) and
the costs.

The binaries run one after the other, never at the same time, each call with
its own empty TMPDIR. Exit status 1 when a deterministic answer differs or a
call fails. Python 3 standard library only.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time

LIMITS = {key: 600000 for key in ("seed_ms", "scout_ms", "intensify_ms", "kick_ms", "final_polish_ms")}
WORKERS = {"run": 1, "batch": 1, "kls": 0}


def uniform_points(n, seed):
    """A fixed point set: n points in a square of side 1 000 000."""
    rng = random.Random(seed)
    return [[round(rng.uniform(0, 1000000), 3), round(rng.uniform(0, 1000000), 3)] for _ in range(n)]


def deterministic_request(n):
    return {
        "schema_version": 1, "job_id": f"u{n}_balanced",
        "problem": {"metric": "EXACT_2D", "points": uniform_points(n, n)},
        "profile": "balanced",
        "overrides": {"refined": {"runs": 1}, "kls_cooperation": {"limits": LIMITS}},
        "runtime": {"seed": 1, "workers": WORKERS},
    }


def budget_request(n, seconds, scope):
    return {
        "schema_version": 1, "job_id": f"u{n}_fast_{seconds:g}s",
        "problem": {"metric": "EXACT_2D", "points": uniform_points(n, n)},
        "profile": "fast",
        "runtime": {"seed": 1, "max_seconds": seconds, "wall_time_scope": scope, "workers": WORKERS},
    }


def without_timing(value):
    if isinstance(value, dict):
        return {key: without_timing(member) for key, member in value.items()
                if not (key.endswith("_seconds") or key.startswith("timing_"))}
    if isinstance(value, list):
        return [without_timing(member) for member in value]
    return value


def solve(binary, request_path, timeout):
    """Runs one solve; returns (exit code, answer document or None, seconds)."""
    with tempfile.TemporaryDirectory() as tmp, open(request_path, "rb") as request:
        start = time.monotonic()
        try:
            done = subprocess.run([binary, "solve-json"], stdin=request, capture_output=True, timeout=timeout,
                                  env={**os.environ, "TMPDIR": tmp})
        except subprocess.TimeoutExpired:
            return None, None, time.monotonic() - start
        seconds = time.monotonic() - start
    try:
        answer = json.loads(done.stdout)
    except ValueError:
        answer = None
    return done.returncode, answer, seconds


def best_of(binary, request_path, repeats, timeout):
    """The fastest of `repeats` calls; every call must give the same answer."""
    runs = [solve(binary, request_path, timeout) for _ in range(repeats)]
    answers = {json.dumps(without_timing(answer), sort_keys=True) for _, answer, _ in runs}
    steady = len(answers) == 1
    code, answer, _ = runs[0]
    return code, answer, min(seconds for _, _, seconds in runs), steady


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--sizes", default="1000,2000,10000")
    parser.add_argument("--repeats", type=int, default=1)
    parser.add_argument("--big-size", type=int, default=100000)
    parser.add_argument("--big-seconds", type=float, default=60.0)
    parser.add_argument("--big-scope", choices=["solve", "search"], default="solve")
    parser.add_argument("--no-big", action="store_true")
    parser.add_argument("--timeout", type=float, default=1800.0)
    args = parser.parse_args()

    failures = 0
    with tempfile.TemporaryDirectory() as work:
        request_path = os.path.join(work, "request.json")
        print(f"{'request':26s} {'old s':>9s} {'new s':>9s} {'new/old':>8s}  answers")
        for size in [int(text) for text in args.sizes.split(",") if text]:
            with open(request_path, "w") as out:
                json.dump(deterministic_request(size), out)
            old_code, old_answer, old_seconds, old_steady = best_of(args.old, request_path, args.repeats, args.timeout)
            new_code, new_answer, new_seconds, new_steady = best_of(args.new, request_path, args.repeats, args.timeout)
            answered = old_code == 0 and new_code == 0 and old_answer is not None and new_answer is not None
            same = answered and without_timing(old_answer) == without_timing(new_answer)
            verdict = "SAME" if same else ("DIFFERENT" if answered else f"FAILED (exit {old_code}/{new_code})")
            if not (old_steady and new_steady):
                verdict += " (repeated calls disagree)"
            failures += not (same and old_steady and new_steady)
            print(f"{'u' + str(size) + ' balanced':26s} {old_seconds:9.2f} {new_seconds:9.2f} "
                  f"{new_seconds / old_seconds:8.3f}  {verdict}", flush=True)

        if not args.no_big:
            with open(request_path, "w") as out:
                json.dump(budget_request(args.big_size, args.big_seconds, args.big_scope), out)
            rows = []
            for binary in (args.old, args.new):
                code, answer, seconds = solve(binary, request_path, args.timeout)
                if code != 0 or answer is None:
                    failures += 1
                    rows.append((seconds, None, None, None))
                    continue
                diagnostics = answer["diagnostics"]
                rows.append((seconds, diagnostics["stats_iterations"], answer["cost_scaled"],
                             diagnostics["stats_wall_time_budget_hits"]))
            (old_seconds, old_iterations, old_cost, old_hits), (new_seconds, new_iterations, new_cost, new_hits) = rows
            label = f"u{args.big_size} fast {args.big_seconds:g}s {args.big_scope}"
            if old_iterations is None or new_iterations is None:
                print(f"{label:26s} {old_seconds:9.2f} {new_seconds:9.2f}  FAILED")
            else:
                ratio = f"{new_iterations / old_iterations:.2f}" if old_iterations else "n/a"
                print(f"{label:26s} {old_seconds:9.2f} {new_seconds:9.2f} {new_seconds / old_seconds:8.3f}  "
                      f"iterations old {old_iterations} new {new_iterations} (new/old {ratio}); "
                      f"runs stopped by the budget old {old_hits} new {new_hits}; "
                      f"cost old {old_cost} new {new_cost}", flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
