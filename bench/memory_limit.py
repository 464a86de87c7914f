#!/usr/bin/env python3
"""`trovane solve-json` under a memory limit: every solve still answers.

    bench/memory_limit.py [--binary build/release/trovane] [--points 50000]
                          [--seconds 20] [--limits 250000,120000]
                          [--modes refined] [--timeout 600]

For each solver mode and each limit (KiB of address space, as `ulimit -v`
sets it; the KLS workers inherit it) one `balanced` request of uniform random
points in the plane is solved with the given `max_seconds`. Whatever the
limit lets the solve reach, the answer must be exactly one line on standard
output holding a JSON document whose exit code matches its status and code
(a success, or an error with a documented code such as `search_failure` or
`kls_failure`); the solve's own TMPDIR must be empty afterwards and no
process started for it may outlive it.

Run it on a release build: AddressSanitizer reserves far more address space
than any such limit allows. `hybrid_refined` may be given as a mode too; its
race's KLS setups of large problems are not bounded by `max_seconds`, so such
a run takes many minutes. A solve that does not answer within the timeout is
ended with SIGTERM (SIGKILL 10 s later) and counts as a failure. One JSON line per solve; exit status 0 when every
check passed, 1 otherwise. Python 3 standard library only.
"""

import argparse
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

# The exit code of each error code, as the soak checks them.
from soak import EXIT_CODES


def request_text(points, seconds, mode, seed):
    rng = random.Random(seed)
    coordinates = ",".join(
        "[%d,%d]" % (rng.randrange(1000000), rng.randrange(1000000)) for _ in range(points))
    return ('{"schema_version":1,"job_id":"memory-limit","problem":{"metric":"EXACT_2D","points":[%s]},'
            '"solver_mode":"%s","profile":"balanced","runtime":{"max_seconds":%s}}' % (coordinates, mode, seconds))


def processes_with_environment(entry):
    """Live processes whose environment holds `entry`."""
    found = []
    needle = b"\0" + entry.encode() + b"\0"
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                environment = b"\0" + f.read()
            with open("/proc/%s/stat" % name) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z" and needle in environment:
            found.append(int(name))
    return found


def check_answer(out, status):
    """The problems of one answer; empty when it is sound."""
    if status < 0:
        return ["ended by signal %d" % -status]
    if out.count(b"\n") != 1 or not out.endswith(b"\n"):
        return ["not exactly one line on standard output: %r" % out[:200]]
    try:
        document = json.loads(out)
    except ValueError as error:
        return ["not JSON: %s" % error]
    if document.get("status") == "success":
        return [] if status == 0 else ["success with exit code %d" % status]
    code = document.get("error", {}).get("code")
    if code not in EXIT_CODES:
        return ["unknown error code %r" % code]
    if EXIT_CODES[code] != status:
        return ["code %s with exit code %d" % (code, status)]
    return []


def run(binary, text, limit_kib, timeout):
    tmpdir = tempfile.mkdtemp(prefix="trovane_memory_limit_")
    entry = "TMPDIR=" + tmpdir
    environment = dict(os.environ, TMPDIR=tmpdir)

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_kib * 1024, limit_kib * 1024))

    started = time.monotonic()
    child = subprocess.Popen([binary, "solve-json"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=environment, preexec_fn=limit)
    try:
        out, _ = child.communicate(text.encode(), timeout=timeout)
        status = child.returncode
        problems = check_answer(out, status)
    except subprocess.TimeoutExpired:
        # Ended as a user would end it; it must still leave nothing behind.
        child.terminate()
        try:
            child.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
        out, status, problems = b"", None, ["no answer within %d s" % timeout]
    seconds = time.monotonic() - started
    left = sorted(os.listdir(tmpdir))
    processes = processes_with_environment(entry)
    if left:
        problems.append("TMPDIR left non-empty: %s" % left)
    if processes:
        problems.append("processes left: %s" % processes)
    shutil.rmtree(tmpdir, ignore_errors=True)
    try:
        document = json.loads(out)
    except ValueError:
        document = {}
    return {
        "limit_kib": limit_kib,
        "exit": status,
        "status": document.get("status"),
        "code": document.get("error", {}).get("code"),
        "message": document.get("error", {}).get("message"),
        "cost_scaled": document.get("cost_scaled"),
        "seconds": round(seconds, 1),
        "problems": problems,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/release/trovane")
    parser.add_argument("--points", type=int, default=50000)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--limits", default="250000,120000")
    parser.add_argument("--modes", default="refined")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=600)
    args = parser.parse_args()

    failed = False
    for mode in args.modes.split(","):
        text = request_text(args.points, args.seconds, mode, args.seed)
        for limit_kib in (int(value) for value in args.limits.split(",")):
            row = run(args.binary, text, limit_kib, args.timeout)
            row = dict({"mode": mode, "points": args.points}, **row)
            print(json.dumps(row), flush=True)
            failed = failed or bool(row["problems"])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
