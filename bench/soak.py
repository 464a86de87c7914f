#!/usr/bin/env python3
"""Soak run of `trovane solve-json`: many random small and medium requests,
every answer checked.

    bench/soak.py [--binary build/release/trovane] [--count 500] [--seed 1]
                  [--jobs 2] [--invalid 1] [--max-size 1500] [--in-process-only]
                  [--timeout 120] [--keep] [--verbose]

Each solve gets a random problem (2-D, 3-D or EXPLICIT, uniform, clustered
or degenerate points), profile, valid overrides, KLS settings, candidate-set
type, worker counts (KLS in process or in a pool of one or two workers),
solver mode and a small wall-clock budget. Every answer must be exactly one
line on standard output holding a JSON document whose exit code matches its
status and code; a success must carry a permutation of 0..n-1 as
`route_indices` whose cost, recomputed here from the request's problem the
way the program rounds it, equals `cost_scaled`. Each call runs with its own
empty TMPDIR, which must be empty again afterwards, and no `--kls-worker`
process started for it may outlive it. Invalid requests are fed as well and
must be answered with the right error document and exit code.

A call that does not answer within the timeout is ended with SIGTERM (SIGKILL
after 10 s more) and counts as a failure; its temporary files and workers
must still be gone.

Exit status 0 when every check passed, 1 otherwise. Python 3 standard library
only.
"""

import argparse
import ctypes
import ctypes.util
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

EXIT_CODES = {
    "invalid_json": 2,
    "invalid_input": 2,
    "invalid_settings": 2,
    "unsupported_problem": 3,
    "initialization_failure": 4,
    "kls_failure": 5,
    "search_failure": 6,
}
NOT_AVAILABLE = "not available in this build"
CANDIDATE_SET_TYPES = ["ALPHA", "DELAUNAY", "DELAUNAY PURE", "POPMUSIC", "QUADRANT"]
PROFILES = ["fast", "balanced", "heavy"]
PROFILE_SPELLINGS = {"fast": ["fast", "FAST", " fast "], "balanced": ["balanced", "normal", "Balanced"],
                     "heavy": ["heavy", "quality", " Heavy"]}
# Per-profile defaults needed to keep dependent overrides valid.
ITERATIONS = {"fast": 24, "balanced": 128, "heavy": 160}
BEAM_WIDTH = {"fast": 2, "balanced": 4, "heavy": 6}
NARROW = {"fast": 5, "balanced": 5, "heavy": 5}
WIDE = {"fast": 12, "balanced": 32, "heavy": 32}
FILL = {"fast": 6, "balanced": 16, "heavy": 16}

_libm = ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6")
_libm.hypot.restype = ctypes.c_double
_libm.hypot.argtypes = [ctypes.c_double, ctypes.c_double]
_libm.round.restype = ctypes.c_double
_libm.round.argtypes = [ctypes.c_double]

I64_MAX = 9223372036854775807


class Rng:
    """xorshift64* (shifts 12, 25, 27), the program's own generator."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF or 0x9E3779B97F4A7C15

    def next(self):
        x = self.state
        x ^= x >> 12
        x ^= (x << 25) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 27
        self.state = x
        return (x * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        return self.next() % n

    def between(self, lo, hi):
        return lo + self.below(hi - lo + 1)

    def unit(self):
        return (self.next() >> 11) / float(1 << 53)

    def chance(self, p):
        return self.unit() < p

    def choice(self, items):
        return items[self.below(len(items))]


# ---------------------------------------------------------------- costs


def through_file(x):
    """A number as the request problem file writes it (17 decimals) and the reader takes it back."""
    return float("%.17f" % x)


def to_cost(v):
    if math.isnan(v):
        return 0
    if v >= 9223372036854775808.0:
        return I64_MAX
    return int(v)  # truncates toward zero; v >= 0.5 here


def edge_cost(problem, i, j):
    if i == j:
        return 0
    metric = problem["metric"]
    if metric == "EXACT_2D":
        (xi, yi), (xj, yj) = problem["_pts"][i], problem["_pts"][j]
        return to_cost(_libm.hypot(xi - xj, yi - yj) * 1000.0 + 0.5)
    if metric == "EXACT_3D":
        (xi, yi, zi), (xj, yj, zj) = problem["_pts"][i], problem["_pts"][j]
        dx, dy, dz = xi - xj, yi - yj, zi - zj
        return to_cost(math.sqrt((dx * dx + dy * dy) + dz * dz) * 1000.0 + 0.5)
    return problem["_matrix"][i][j]


def prepare_costs(problem):
    if problem["metric"] == "EXPLICIT":
        s = float(problem.get("scale", 1))
        problem["_matrix"] = [[int(_libm.round(through_file(x) * s)) for x in row] for row in problem["costs"]]
    else:
        problem["_pts"] = [tuple(through_file(c) for c in p) for p in problem["points"]]


def tour_cost(problem, route):
    n = len(route)
    total = 0
    for k in range(n):
        total += edge_cost(problem, route[k], route[(k + 1) % n])
    return total


# ---------------------------------------------------------------- requests


def random_coordinate_set(rng, n, dims):
    kind = rng.choice(["uniform", "uniform", "clustered", "integer_grid", "small", "large", "duplicates", "line",
                       "uniform", "clustered"])
    if kind == "large" and rng.chance(0.2):
        kind = "huge"
    pts = []
    if kind == "clustered":
        centres = [[rng.unit() * 1000.0 for _ in range(dims)] for _ in range(rng.between(1, 8))]
        for _ in range(n):
            c = rng.choice(centres)
            pts.append([c[d] + (rng.unit() - 0.5) * 20.0 for d in range(dims)])
    elif kind == "integer_grid":
        side = rng.between(2, 40)
        pts = [[float(rng.below(side)) for _ in range(dims)] for _ in range(n)]
    elif kind == "small":
        pts = [[rng.unit() * 0.01 for _ in range(dims)] for _ in range(n)]
    elif kind == "large":
        pts = [[(rng.unit() - 0.5) * 9.0e5 for _ in range(dims)] for _ in range(n)]
    elif kind == "huge":  # beyond KLS's 32-bit edge costs: refused with kls_failure
        pts = [[(rng.unit() - 0.5) * 2.0e9 for _ in range(dims)] for _ in range(n)]
    elif kind == "duplicates":
        base = [[rng.unit() * 100.0 for _ in range(dims)] for _ in range(max(1, n // 4))]
        pts = [list(rng.choice(base)) for _ in range(n)]
    elif kind == "line":
        pts = [[float(k) * 3.5] + [0.0] * (dims - 1) for k in range(n)]
        for k in range(n - 1, 0, -1):  # shuffle the order
            j = rng.below(k + 1)
            pts[k], pts[j] = pts[j], pts[k]
    else:
        pts = [[(rng.unit() - 0.5) * 20000.0 for _ in range(dims)] for _ in range(n)]
    # Integral values are written as JSON integers half of the time.
    as_int = rng.chance(0.5)
    return kind, [[int(c) if as_int and c == int(c) and abs(c) < 1e15 else c for c in p] for p in pts]


def random_problem(rng, max_size):
    n = rng.between(3, 40) if rng.chance(0.5) else rng.between(41, max_size)
    metric = rng.choice(["EXACT_2D", "EXACT_2D", "EXACT_3D", "EXPLICIT"])
    if metric != "EXPLICIT":
        kind, pts = random_coordinate_set(rng, n, 2 if metric == "EXACT_2D" else 3)
        return kind, {"metric": metric, "points": pts}
    n = min(n, 300)  # the matrix grows as n squared
    kind = rng.choice(["euclid", "random", "fractional", "zero"])
    if kind == "euclid":
        pts = [(rng.unit() * 1000.0, rng.unit() * 1000.0) for _ in range(n)]
        costs = [[int(math.hypot(a[0] - b[0], a[1] - b[1]) + 0.5) for b in pts] for a in pts]
    elif kind == "zero":
        costs = [[0] * n for _ in range(n)]
    else:
        costs = [[0] * n for _ in range(n)]
        for i in range(n):
            for j in range(i + 1, n):
                v = rng.between(0, 100000)
                costs[i][j] = costs[j][i] = v / 4.0 if kind == "fractional" else v
    problem = {"metric": "EXPLICIT", "costs": costs}
    if kind == "fractional":
        problem["scale"] = 4 * rng.between(1, 100)
    elif rng.chance(0.3):
        problem["scale"] = rng.between(1, 1000)
    return kind, problem


def random_overrides(rng, profile):
    o = {}
    if rng.chance(0.5):
        r = {}
        if rng.chance(0.3):
            r["runs"] = rng.between(1, 4)
        iterations = ITERATIONS[profile]
        if rng.chance(0.4):
            iterations = rng.between(1, 300)
            r["iterations"] = iterations
            r["no_improvement_limit"] = rng.between(1, iterations)
        elif rng.chance(0.3):
            r["no_improvement_limit"] = rng.between(1, iterations)
        width = BEAM_WIDTH[profile]
        if rng.chance(0.3):
            width = rng.between(1, 8)
            r["beam_width"] = width
            r["beam_elite_slots"] = rng.between(0, width - 1)
        for name, lo, hi in [("candidates_per_state", 1, 16), ("moves_per_candidate", 1, 16),
                             ("reorder_period", 1, 50), ("scout_budget", 1, 2000),
                             ("intensify_budget", 1, 5000), ("kick_strength", 1, 8),
                             ("recombination_candidate_limit", 0, 4)]:
            if rng.chance(0.25):
                r[name] = rng.between(lo, hi)
        if rng.chance(0.25):
            r["acceptance_tolerance"] = rng.choice([0, 0.0, 0.5, rng.unit() * 0.5])
        for name in ["adaptive_acceptance_enabled", "learning_enabled"]:
            if rng.chance(0.25):
                r[name] = rng.chance(0.5)
        o["refined"] = r
    if rng.chance(0.4):
        a = {}
        for name, lo, hi in [("guidance_width", 1, 64), ("generated_move_limit", 1, 128),
                             ("relocate_segment_limit", 1, 8), ("adaptive_core_pool_min_dimension", 3, 1000),
                             ("gpx2_min_dimension", 3, 1000), ("learned_edge_overlay_width", 0, 32),
                             ("advanced_guidance_min_dimension", 3, 1000)]:
            if rng.chance(0.3):
                a[name] = rng.between(lo, hi)
        for name in ["adaptive_core_pool", "gpx2_recombination"]:
            if rng.chance(0.3):
                a[name] = rng.chance(0.5)
        o["adapter"] = a
    if rng.chance(0.4):
        c = {}
        if rng.chance(0.3):
            c["budget_unit"] = rng.choice(["sweeps", "active_nodes"])
        if rng.chance(0.2):
            c["anchor_time_limit_ms"] = rng.between(0, 100000)
        for name in ["seed_search_mode", "scout_search_mode", "intensify_search_mode"]:
            if rng.chance(0.3):
                c[name] = rng.choice(["full", "two_opt", "three_opt"])
        for name, lo, hi in [("scout_period", 0, 20), ("scout_candidate_limit", 0, 8), ("scout_min_dimension", 3, 500),
                             ("intensify_period", 0, 40), ("intensify_candidate_limit", 0, 8),
                             ("full_stagnation_period", 0, 40)]:
            if rng.chance(0.3):
                c[name] = rng.between(lo, hi)
        if rng.chance(0.5):
            c["limits"] = {name: rng.between(1, 200) for name in
                           ["seed_ms", "scout_ms", "intensify_ms", "kick_ms", "final_polish_ms"]
                           if rng.chance(0.5)}
        o["kls_cooperation"] = c
    if rng.chance(0.3):
        narrow = rng.between(1, 10)
        wide = rng.between(narrow, 40)
        g = {"narrow_width": narrow, "wide_width": wide}
        if rng.chance(0.7):
            g["nearest_fill_width"] = rng.between(0, wide)
        elif FILL[profile] > wide:
            g["nearest_fill_width"] = wide
        o["candidate_graph"] = g
    return o


def random_solve_request(rng, index, processors, max_size, in_process_only):
    kind, problem = random_problem(rng, max_size)
    profile = rng.choice(PROFILES[:2] if in_process_only else PROFILES)
    request = {"schema_version": 1, "job_id": "soak-%d" % index, "problem": problem,
               "profile": rng.choice(PROFILE_SPELLINGS[profile])}
    if rng.chance(0.3) and not in_process_only:
        request["solver_mode"] = "hybrid_refined"
    elif rng.chance(0.3):
        request["solver_mode"] = "refined"
    if rng.chance(0.8):
        t = rng.choice(CANDIDATE_SET_TYPES)
        request["candidate_set_type"] = t.lower() if rng.chance(0.3) else t
    if rng.chance(0.5):
        kls = {}
        for name, lo, hi in [("move_type", 3, 5), ("patching_c", 0, 5), ("patching_a", 0, 5), ("runs", 1, 3),
                             ("max_trials", 1, 50), ("max_candidates", 1, 10), ("initial_period", 1, 200),
                             ("popmusic_solutions", 1, 60)]:
            if rng.chance(0.3):
                kls[name] = rng.between(lo, hi)
        request["kls"] = kls
    overrides = random_overrides(rng, profile)
    if overrides or rng.chance(0.2):
        request["overrides"] = overrides
    run = batch = 1
    if processors > 1 and rng.chance(0.3):
        run = rng.between(1, min(4, processors))
        batch = rng.between(1, max(1, processors // run))
    kls_workers = 0 if rng.chance(0.5) or in_process_only else rng.between(1, min(2, processors))
    workers = {"run": run, "batch": batch, "kls": kls_workers}
    if rng.chance(0.2):
        workers["run"] = "Auto"
        workers["batch"] = "auto"
        # the auto counts depend on the profile's runs; keep the product within the processors
    request["runtime"] = {
        "seed": rng.next() if rng.chance(0.5) else rng.between(0, 5),
        "max_seconds": rng.choice([0.05, 0.1, 0.2, 0.3, 0.5, 1]),
        "wall_time_scope": rng.choice(["search", "solve"]),
        "workers": workers,
    }
    if rng.chance(0.3):
        request["runtime"]["seed_count"] = rng.between(0, 8)
    return kind, request


def invalid_requests(rng, processors):
    """(label, stdin bytes, expected code, expected field or None; '*' means any field)."""

    def doc(**changes):
        base = {"schema_version": 1, "job_id": "bad", "profile": "fast",
                "problem": {"metric": "EXACT_2D", "points": [[0, 0], [3, 0], [3, 4], [0, 4]]},
                "runtime": {"workers": {"run": 1, "batch": 1, "kls": 0}, "max_seconds": 0.1}}
        for k, v in changes.items():
            if v is None:
                base.pop(k, None)
            else:
                base[k] = v
        return json.dumps(base).encode()

    rt = {"workers": {"run": 1, "batch": 1, "kls": 0}, "max_seconds": 0.1}
    cases = [
        ("empty input", b"", "invalid_json", None),
        ("blank input", b" \n\t", "invalid_json", None),
        ("not utf-8", b'{"schema_version":1,"job_id":"\xff\xfe"}', "invalid_json", None),
        ("truncated", doc()[:-7], "invalid_json", None),
        ("array request", b"[1,\"a\"]", "invalid_json", None),
        ("trailing garbage", doc() + b" x", "invalid_json", None),
        ("unknown member", doc(extra=1), "invalid_json", None),
        ("missing problem", doc(problem=None), "invalid_json", None),
        ("missing profile", doc(profile=None), "invalid_json", None),
        ("schema 2", doc(schema_version=2), "invalid_input", "schema_version"),
        ("negative schema", doc(schema_version=-1), "invalid_json", None),
        ("empty job id", doc(job_id=""), "invalid_input", "job_id"),
        ("long job id", doc(job_id="x" * 129), "invalid_input", "job_id"),
        ("control in job id", doc(job_id="a\tb"), "invalid_input", "job_id"),
        ("unknown profile", doc(profile="fastest"), "invalid_input", "profile"),
        ("bad mode", doc(solver_mode="Refined"), "invalid_json", None),
        ("bad candidate type", doc(candidate_set_type="VORONOI"), "invalid_input", "candidate_set_type"),
        ("kls move type", doc(kls={"move_type": 6}), "invalid_input", "kls.move_type"),
        ("kls runs zero", doc(kls={"runs": 0}), "invalid_input", "kls.runs"),
        ("kls float", doc(kls={"runs": 2.5}), "invalid_json", None),
        ("two points", doc(problem={"metric": "EXACT_2D", "points": [[0, 0], [1, 1]]}), "invalid_input", "problem"),
        ("point of 3 in 2-D", doc(problem={"metric": "EXACT_2D", "points": [[0, 0, 0], [1, 1, 1], [2, 2, 2]]}),
         "invalid_json", None),
        ("huge coordinate", doc(problem={"metric": "EXACT_2D", "points": [[0, 0], [1e300, 1], [2, 2]]}),
         "*", "*"),
        ("overflowing number", doc(problem={"metric": "EXACT_2D", "points": [[0, 0], [1, 1], [2, 2]]})
         .replace(b"[2, 2]", b"[1e999, 2]"), "*", "*"),
        ("asymmetric matrix", doc(problem={"metric": "EXPLICIT", "costs": [[0, 1, 2], [1, 0, 3], [2, 4, 0]]}),
         "invalid_input", "problem.costs[1][2]"),
        ("negative cost", doc(problem={"metric": "EXPLICIT", "costs": [[0, -1, 2], [-1, 0, 3], [2, 3, 0]]}),
         "invalid_input", "problem.costs[0][1]"),
        ("ragged matrix", doc(problem={"metric": "EXPLICIT", "costs": [[0, 1, 2], [1, 0], [2, 3, 0]]}),
         "invalid_input", "problem.costs[1]"),
        ("scale zero", doc(problem={"metric": "EXPLICIT", "scale": 0, "costs": [[0, 1, 2], [1, 0, 3], [2, 3, 0]]}),
         "invalid_input", "problem.scale"),
        ("cost too large", doc(problem={"metric": "EXPLICIT", "scale": 2,
                                        "costs": [[0, 2e9, 2], [2e9, 0, 3], [2, 3, 0]]}),
         "invalid_input", "problem.costs[0][1]"),
        ("diagonal", doc(problem={"metric": "EXPLICIT", "costs": [[0.5, 1, 2], [1, 0, 3], [2, 3, 0]]}),
         "invalid_input", "problem.costs[0][0]"),
        ("points with scale", doc(problem={"metric": "EXACT_2D", "scale": 10, "points": [[0, 0], [1, 0], [0, 1]]}),
         "invalid_json", None),
        ("metric lower case", doc(problem={"metric": "exact_2d", "points": [[0, 0], [1, 0], [0, 1]]}),
         "invalid_json", None),
        ("max_seconds zero", doc(runtime=dict(rt, max_seconds=0)), "invalid_settings", "runtime.max_seconds"),
        ("max_seconds large", doc(runtime=dict(rt, max_seconds=86400.5)), "invalid_settings", "runtime.max_seconds"),
        ("seed_count", doc(runtime=dict(rt, seed_count=1025)), "invalid_settings", "runtime.seed_count"),
        ("run zero", doc(runtime=dict(rt, workers={"run": 0, "batch": 1, "kls": 0})), "invalid_settings",
         "runtime.workers.run"),
        ("kls over processors", doc(runtime=dict(rt, workers={"run": 1, "batch": 1, "kls": processors + 1})),
         "invalid_settings", "runtime.workers.kls"),
        ("run over processors", doc(runtime=dict(rt, workers={"run": processors + 1, "batch": 1, "kls": 0})),
         "invalid_settings", "runtime.workers"),
        ("worker text", doc(runtime=dict(rt, workers={"run": "4", "batch": 1, "kls": 0})), "invalid_settings",
         "runtime.workers.run"),
        ("worker negative", doc(runtime=dict(rt, workers={"run": -1, "batch": 1, "kls": 0})), "invalid_json", None),
        ("beam elite", doc(overrides={"refined": {"beam_width": 1}}), "invalid_settings",
         "overrides.refined.beam_elite_slots"),
        ("iterations", doc(overrides={"refined": {"iterations": 5}}), "invalid_settings",
         "overrides.refined.no_improvement_limit"),
        ("tolerance", doc(overrides={"refined": {"acceptance_tolerance": 0.6}}), "invalid_settings",
         "overrides.refined.acceptance_tolerance"),
        ("gpx2 min", doc(overrides={"adapter": {"gpx2_min_dimension": 2}}), "invalid_settings",
         "overrides.adapter.gpx2_min_dimension"),
        ("limit zero", doc(overrides={"kls_cooperation": {"limits": {"kick_ms": 0}}}), "invalid_settings",
         "overrides.kls_cooperation.limits.kick_ms"),
        ("wide below narrow", doc(overrides={"candidate_graph": {"narrow_width": 20}}), "invalid_settings",
         "overrides.candidate_graph.wide_width"),
        ("bad search mode", doc(overrides={"kls_cooperation": {"seed_search_mode": "TWO_OPT"}}), "invalid_json", None),
        ("null overrides", doc(overrides=None).replace(b'"profile"', b'"overrides": null, "profile"'),
         "invalid_json", None),
        ("deep nesting", b'{"schema_version":1,"job_id":"d","profile":"fast","problem":' + b"[" * 5000 + b"]" * 5000
         + b"}", "invalid_json", None),
        ("crlf request", doc().replace(b", ", b",\r\n"), None, None),  # valid: must succeed
        ("cr request", doc().replace(b", ", b",\r"), None, None),
    ]
    # Random byte damage of a valid request: any answer but a crash, with a matching exit code.
    base = doc()
    for k in range(10):
        b = bytearray(base)
        for _ in range(rng.between(1, 4)):
            b[rng.below(len(b))] = rng.below(256)
        cases.append(("damaged %d" % k, bytes(b), "*", "*"))
    return cases


# ---------------------------------------------------------------- running and checking


def worker_processes_for(tmpdir, binary_real):
    """Live `--kls-worker` processes of our binary whose TMPDIR is `tmpdir` (or any, when None)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
            if b"--kls-worker" not in argv:
                continue
            if os.path.realpath("/proc/%s/exe" % pid) != binary_real:
                continue
            if tmpdir is not None:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    env = f.read().split(b"\0")
                if ("TMPDIR=" + tmpdir).encode() not in env:
                    continue
            found.append(int(pid))
        except OSError:
            continue
    return found


def run_call(binary, stdin_bytes, root, label, timeout):
    tmpdir = tempfile.mkdtemp(prefix="call-", dir=root)
    env = dict(os.environ, TMPDIR=tmpdir)
    start = time.monotonic()
    proc = subprocess.Popen([binary, "solve-json"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    try:
        out, err = proc.communicate(stdin_bytes, timeout=timeout)
        code = proc.returncode
    except subprocess.TimeoutExpired:
        # A hung call is ended as a user would end it, with SIGTERM, so the
        # left-behind check below still tests the program's own clean-up;
        # SIGKILL only when it does not end within the grace period.
        proc.terminate()
        try:
            out, err = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        code = None
    elapsed = time.monotonic() - start
    left = []
    for dirpath, dirnames, filenames in os.walk(tmpdir):
        left += [os.path.join(dirpath, x) for x in dirnames + filenames]
    return {"label": label, "exit": code, "stdout": out, "stderr": err, "elapsed": elapsed, "tmpdir": tmpdir,
            "left": left}


def parse_answer(res, faults):
    out = res["stdout"]
    if res["exit"] is None:
        faults.append("no answer within the timeout")
        return None
    if res["exit"] < 0:
        faults.append("killed by signal %d" % -res["exit"])
        return None
    if not out.endswith(b"\n") or out.count(b"\n") != 1:
        faults.append("stdout is not exactly one line (%d bytes, %d line feeds)" % (len(out), out.count(b"\n")))
        return None
    try:
        answer = json.loads(out.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        faults.append("stdout is not JSON: %s" % e)
        return None
    if not isinstance(answer, dict) or answer.get("schema_version") != 1:
        faults.append("answer without schema_version 1")
        return None
    status = answer.get("status")
    if status == "success":
        if res["exit"] != 0:
            faults.append("success answered with exit code %d" % res["exit"])
    elif status == "error":
        err = answer.get("error")
        code = err.get("code") if isinstance(err, dict) else None
        if code not in EXIT_CODES:
            faults.append("unknown error code %r" % (code,))
        elif EXIT_CODES[code] != res["exit"]:
            faults.append("code %s answered with exit code %d (expected %d)" % (code, res["exit"], EXIT_CODES[code]))
        if not isinstance(err, dict) or not isinstance(err.get("message"), str) or not err["message"]:
            faults.append("error without a message")
    else:
        faults.append("status %r" % (status,))
    return answer


def check_success(request, answer, faults):
    problem = request["problem"]
    n = len(problem["points"]) if "points" in problem else len(problem["costs"])
    if answer.get("job_id") != request["job_id"]:
        faults.append("job_id %r echoed as %r" % (request["job_id"], answer.get("job_id")))
    route = answer.get("route_indices")
    if not isinstance(route, list) or sorted(route) != list(range(n)):
        faults.append("route_indices is not a permutation of 0..%d" % (n - 1))
        return
    expected_scale = 1000 if problem["metric"] != "EXPLICIT" else problem.get("scale", 1)
    if answer.get("scale") != expected_scale:
        faults.append("scale %r, expected %r" % (answer.get("scale"), expected_scale))
    if "_pts" not in problem and "_matrix" not in problem:
        prepare_costs(problem)
    cost = tour_cost(problem, route)
    if answer.get("cost_scaled") != cost:
        faults.append("cost_scaled %r, recomputed %d" % (answer.get("cost_scaled"), cost))
    diagnostics = answer.get("diagnostics") or {}
    floor = diagnostics.get("lower_bound_floor")
    if isinstance(floor, int):
        if floor > cost:
            faults.append("lower_bound_floor %d above the tour cost %d" % (floor, cost))
        gap = diagnostics.get("lower_bound_gap")
        if isinstance(gap, int) and gap != cost - floor:
            faults.append("lower_bound_gap %d, expected %d" % (gap, cost - floor))


KLS_MAX_EDGE_COST = 1717986919  # the program keeps room for the ascent's node penalties


def kls_cost_bound(problem):
    """The largest edge cost KLS could meet: bounding-box diagonal or largest matrix entry."""
    if "_pts" not in problem and "_matrix" not in problem:
        prepare_costs(problem)
    if problem["metric"] == "EXPLICIT":
        return max(max(row) for row in problem["_matrix"])
    pts = problem["_pts"]
    diag = math.sqrt(sum((max(p[d] for p in pts) - min(p[d] for p in pts)) ** 2 for d in range(len(pts[0]))))
    return to_cost(diag * 1000.0 + 0.5)


def expected_refusal(request, answer):
    """A valid request that the program must refuse, named, or None."""
    err = answer.get("error") or {}
    if request["problem"]["metric"] == "EXPLICIT" and \
            request.get("candidate_set_type", "").strip().upper() == "QUADRANT":
        # KLS builds quadrant candidates from coordinates only.
        if err.get("code") == "kls_failure" and \
                "Illegal EDGE_WEIGHT_TYPE for CANDIDATE_SET_TYPE = QUADRANT" in err.get("message", ""):
            return "QUADRANT candidates on an EXPLICIT matrix"
        return None
    bound = kls_cost_bound(request["problem"])
    if bound > KLS_MAX_EDGE_COST and err.get("code") == "kls_failure" and \
            "exceeds KLS's 32-bit edge-cost range" in err.get("message", ""):
        return "edge costs beyond KLS's 32-bit range"
    return None


def is_not_available(answer):
    err = answer.get("error") if answer else None
    return isinstance(err, dict) and NOT_AVAILABLE in str(err.get("message"))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description="Soak run of trovane solve-json")
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "release", "trovane"))
    ap.add_argument("count", nargs="?", type=int, default=500, help="number of valid solve requests")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2, help="calls run at the same time")
    ap.add_argument("--invalid", type=int, default=1, help="rounds of the invalid-request set (0: none)")
    ap.add_argument("--max-size", type=int, default=1500, help="largest number of nodes (matrices: 300)")
    ap.add_argument("--in-process-only", action="store_true",
                    help="only KLS in process, refined mode, fast and balanced profiles")
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds before a call counts as hung")
    ap.add_argument("--keep", action="store_true", help="keep the failing requests in the run directory")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    binary = os.path.abspath(args.binary)
    binary_real = os.path.realpath(binary)
    caps = json.loads(subprocess.run([binary, "settings-json"], capture_output=True, check=True).stdout)
    processors = int(caps["capabilities"]["available_processors"])
    rng = Rng(args.seed)
    root = tempfile.mkdtemp(prefix="trovane-soak-")
    print("soak: binary %s, %d solves, seed %d, %d processors, run directory %s" %
          (binary, args.count, args.seed, processors, root), flush=True)

    jobs = []  # (label, request or None, stdin bytes, expected code, expected field)
    for i in range(args.count):
        kind, request = random_solve_request(rng, i, processors, args.max_size, args.in_process_only)
        jobs.append(("solve %d (%s %s)" % (i, request["problem"]["metric"], kind), request,
                     json.dumps(request).encode(), None, None))
    for _ in range(args.invalid):
        for label, data, code, field in invalid_requests(rng, processors):
            jobs.append(("invalid: " + label, None, data, code, field))

    lock = threading.Lock()
    stats = {"success": 0, "not_available": {}, "failed": 0, "invalid_ok": 0, "max_overrun": 0.0,
             "by_metric": {}, "elapsed": 0.0}
    failures = []

    def one(job):
        label, request, data, want_code, want_field = job
        res = run_call(binary, data, root, label, args.timeout)
        faults = []
        answer = parse_answer(res, faults)
        if res["exit"] is None:
            # Workers notice their parent's end within a fraction of a second.
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and (worker_processes_for(res["tmpdir"], binary_real)
                                                   or os.listdir(res["tmpdir"])):
                time.sleep(0.1)
            res["left"] = [os.path.join(res["tmpdir"], x) for x in os.listdir(res["tmpdir"])]
        if res["left"]:
            faults.append("left in TMPDIR: %s" % ", ".join(os.path.basename(p) for p in res["left"][:5]))
        stray = worker_processes_for(res["tmpdir"], binary_real)
        if stray:
            faults.append("kls worker processes left alive: %s" % stray)
        note = None
        if answer is not None:
            status = answer.get("status")
            if request is not None:
                if status == "success" and kls_cost_bound(request["problem"]) > KLS_MAX_EDGE_COST:
                    faults.append("solved a problem whose edge costs exceed KLS's range")
                elif status == "success":
                    check_success(request, answer, faults)
                    rt = request["runtime"]
                    if rt.get("wall_time_scope") == "solve":
                        note = res["elapsed"] - rt["max_seconds"]
                elif status == "error" and expected_refusal(request, answer):
                    note = "na:" + answer["error"]["code"] + ": " + expected_refusal(request, answer)
                elif is_not_available(answer):
                    note = "na:" + answer["error"]["code"] + ": " + answer["error"]["message"]
                else:
                    faults.append("valid request refused: %s" % json.dumps(answer.get("error")))
            else:
                err = answer.get("error") or {}
                if want_code is None:
                    if status != "success":
                        faults.append("valid request refused: %s" % json.dumps(err))
                elif status != "error":
                    faults.append("invalid request answered with success")
                elif want_code != "*" and err.get("code") != want_code:
                    faults.append("code %r, expected %r (%s)" % (err.get("code"), want_code, err.get("message")))
                elif want_field not in ("*", err.get("field")):
                    faults.append("field %r, expected %r (%s)" % (err.get("field"), want_field, err.get("message")))
        with lock:
            stats["elapsed"] += res["elapsed"]
            if faults:
                stats["failed"] += 1
                path = None
                if args.keep:
                    path = os.path.join(root, "failed-%d.json" % len(failures))
                    with open(path, "wb") as f:
                        f.write(data)
                failures.append((label, faults, res, path))
                print("FAIL %s: %s%s" % (label, "; ".join(faults), " [%s]" % path if path else ""), flush=True)
                if res["stderr"]:
                    print("     stderr: %s" % res["stderr"][:300].decode("utf-8", "replace"), flush=True)
            else:
                if request is None:
                    stats["invalid_ok"] += 1
                elif isinstance(note, str):
                    stats["not_available"][note[3:]] = stats["not_available"].get(note[3:], 0) + 1
                else:
                    stats["success"] += 1
                    m = request["problem"]["metric"]
                    stats["by_metric"][m] = stats["by_metric"].get(m, 0) + 1
                    if note is not None and note > stats["max_overrun"]:
                        stats["max_overrun"] = note
                        stats["max_overrun_label"] = "%s, n %d, max_seconds %g" % (
                            label, len(request["problem"].get("points") or request["problem"]["costs"]),
                            request["runtime"]["max_seconds"])
                if args.verbose:
                    print("ok   %s (%.2f s)" % (label, res["elapsed"]), flush=True)
        if not faults:
            shutil.rmtree(res["tmpdir"], ignore_errors=True)

    started = time.monotonic()
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for k, _ in enumerate(pool.map(one, jobs), 1):
            if k % 50 == 0:
                print("... %d/%d calls, %d failed" % (k, len(jobs), stats["failed"]), flush=True)
    wall = time.monotonic() - started

    leftover = worker_processes_for(None, binary_real)
    if leftover:
        failures.append(("end of run", ["kls worker processes alive after the run: %s" % leftover], None, None))
    print("soak: %d calls in %.1f s (%.1f s of calls)" % (len(jobs), wall, stats["elapsed"]))
    print("  solved and checked: %d (%s)" % (stats["success"], ", ".join(
        "%s %d" % kv for kv in sorted(stats["by_metric"].items()))))
    for message, count in sorted(stats["not_available"].items()):
        print("  refused as expected: %d x %s" % (count, message))
    print("  invalid requests answered as expected: %d" % stats["invalid_ok"])
    print("  largest overrun past max_seconds (scope solve): %.3f s (%s)" %
          (stats["max_overrun"], stats.get("max_overrun_label", "-")))
    print("  failures: %d" % len(failures))
    if failures:
        print("  run directory kept: %s" % root)
        return 1
    shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
