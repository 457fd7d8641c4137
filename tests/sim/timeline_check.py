#!/usr/bin/env python3
"""Runs a program with --timeline into a fresh file and reads the file back:
well-formed Trace Event JSON, every event well formed, slices nested on each
track, and the tracks, slices, counters and instants the test expects.

Usage: timeline_check.py --status N [--task NAME]... [--slice TRACK:NAME]...
                         [--counter NAME]... [--instant TEXT]... [--end TEXT]
                         [--stderr-has TEXT]... -- PROGRAM [ARGS...]
TRACK is a thread's name ("platform", "main", "worker (boot 2)"); a slice NAME
ending in "*" matches names that start with the rest.  The program gets
"--timeline FILE" after its own arguments.
"""
import json
import os
import subprocess
import sys
import tempfile

from run_checks import options_and_command, report, stderr_problems

PHASES = {"X", "B", "E", "i", "I", "C", "M"}


def number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def check_events(events, problems):
    """Every event on its own, then each track's slices."""
    names = {}          # tid -> thread name
    process = None
    slices = {}         # tid -> [(ts, dur, cat, name)]
    open_b = {}         # tid -> [name] of B events not yet ended
    last_counter = {}   # counter name -> ts of its last value
    last_instant = None
    for n, e in enumerate(events):
        where = "event %d (%s)" % (n, json.dumps(e)[:120])
        if not isinstance(e, dict):
            problems.append(where + ": not an object")
            continue
        ph = e.get("ph")
        if ph not in PHASES:
            problems.append(where + ": bad ph")
            continue
        if not isinstance(e.get("pid"), int):
            problems.append(where + ": no pid")
        if ph != "E" and not isinstance(e.get("name"), str):
            problems.append(where + ": no name")
        if ph == "M":
            args = e.get("args")
            if not isinstance(args, dict):
                problems.append(where + ": metadata without args")
            elif e["name"] == "thread_name":
                names[e.get("tid")] = args.get("name")
            elif e["name"] == "process_name":
                process = args.get("name")
            continue
        ts = e.get("ts")
        if not number(ts) or ts < 0:
            problems.append(where + ": bad ts")
            continue
        tid = e.get("tid")
        if ph in ("X", "B", "E", "i", "I") and not isinstance(tid, int):
            problems.append(where + ": no tid")
            continue
        if ph == "X":
            if not number(e.get("dur")) or e["dur"] < 0:
                problems.append(where + ": bad dur")
                continue
            slices.setdefault(tid, []).append((ts, e["dur"], e.get("cat"), e["name"]))
        elif ph == "B":
            open_b.setdefault(tid, []).append((ts, e["name"]))
        elif ph == "E":
            stack = open_b.get(tid)
            if not stack:
                problems.append(where + ": E without B")
            elif stack[-1][0] > ts:
                problems.append(where + ": E before its B")
            else:
                stack.pop()
        elif ph in ("i", "I"):
            if e.get("s", "t") not in ("g", "p", "t"):
                problems.append(where + ": bad scope")
            if last_instant is not None and ts < last_instant:
                problems.append(where + ": instants out of time order")
            last_instant = ts
        elif ph == "C":
            args = e.get("args")
            if not isinstance(args, dict) or not args or not all(number(v) for v in args.values()):
                problems.append(where + ": counter without numeric args")
            if ts < last_counter.get(e["name"], 0):
                problems.append(where + ": counter goes back in time")
            last_counter[e["name"]] = ts
    for tid, stack in open_b.items():
        if stack:
            problems.append("track %s: B without E: %s" % (tid, stack))
    for tid in slices:
        if tid not in names:
            problems.append("track %s has slices but no thread_name" % tid)
    for tid, items in slices.items():
        check_track(names.get(tid, str(tid)), items, problems)
    return process, names, slices, last_counter


def check_track(track, items, problems):
    """Slices nest (a viewer draws them as a stack); on a task's track the
    running slices and the waits never overlap, and every call lies inside a
    running slice."""
    ordered = sorted(items, key=lambda s: (s[0], -s[1]))
    stack = []
    for ts, dur, cat, name in ordered:
        while stack and stack[-1][0] + stack[-1][1] <= ts:
            stack.pop()
        if stack and ts + dur > stack[-1][0] + stack[-1][1]:
            problems.append("track %s: %r [%s, %s] overlaps %r [%s, %s]" % (
                track, name, ts, ts + dur, stack[-1][3], stack[-1][0], stack[-1][0] + stack[-1][1]))
        stack.append((ts, dur, cat, name))
    if track == "platform":
        return
    states = sorted((s for s in items if s[2] in ("task", "wait")), key=lambda s: (s[0], s[1]))
    for a, b in zip(states, states[1:]):
        if a[0] + a[1] > b[0]:
            problems.append("track %s: %r and %r overlap" % (track, a[3], b[3]))
    running = [s for s in items if s[2] == "task"]
    for ts, dur, cat, name in items:
        if cat == "call" and not any(r[0] <= ts and ts + dur <= r[0] + r[1] for r in running):
            problems.append("track %s: call %r [%s, %s] outside every running slice" % (track, name, ts, ts + dur))


def check_doc(doc, tasks=(), want_slices=(), want_counters=(), want_instants=(), end=None):
    """The problems of a timeline already read (None: not JSON)."""
    problems = []
    if doc is None:
        return problems
    events = doc.get("traceEvents") if isinstance(doc, dict) else None
    if not isinstance(events, list):
        return problems + ["no traceEvents list"]
    process, names, slices, counters = check_events(events, problems)
    if not process:
        problems.append("the process has no name")
    if "platform" not in names.values():
        problems.append("no platform track")
    for task in tasks:
        if task not in names.values():
            problems.append("no track for task %r (tracks: %s)" % (task, sorted(set(names.values()))))
    for want in want_slices:
        track, _, name = want.partition(":")
        tids = [t for t, n in names.items() if n == track]
        found = any(s[3] == name or (name.endswith("*") and s[3].startswith(name[:-1]))
                    for t in tids for s in slices.get(t, []))
        if not found:
            problems.append("no slice %r on track %r" % (name, track))
    for name in want_counters:
        if name not in counters:
            problems.append("no counter %r (counters: %s)" % (name, sorted(counters)))
    instants = [e.get("name", "") for e in events if isinstance(e, dict) and e.get("ph") in ("i", "I")]
    for text in want_instants:
        if text not in instants:
            problems.append("no instant %r (instants: %s)" % (text, instants[:20]))
    if end is not None and not any(n.startswith("end of run: " + end) for n in instants):
        problems.append("no instant for the end of the run: %r" % end)
    return problems


def check_file(path, tasks=(), slices=(), counters=(), instants=(), end=None):
    """The problems of the timeline in a file."""
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError) as e:
        return ["the timeline is not JSON: %s" % e]
    return check_doc(doc, tasks, slices, counters, instants, end)


def add_options(p):
    p.add_argument("--task", action="append", default=[])
    p.add_argument("--slice", action="append", default=[])
    p.add_argument("--counter", action="append", default=[])
    p.add_argument("--instant", action="append", default=[])
    p.add_argument("--end")
    p.add_argument("--stderr-has", action="append", default=[])


def main():
    opts, program = options_and_command("timeline_check.py", add_options)
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "run.json")
        command = program + ["--timeline", path]
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        err = run.stderr.decode(errors="replace")
        if run.returncode != opts.status:
            problems.append("exit status %d, expected %d" % (run.returncode, opts.status))
        problems += stderr_problems(err, opts.stderr_has)
        try:
            with open(path, encoding="utf-8") as f:
                doc = json.load(f)
        except (OSError, ValueError) as e:
            doc = None
            problems.append("the timeline is not JSON: %s" % e)
    problems += check_doc(doc, opts.task, opts.slice, opts.counter, opts.instant, opts.end)
    return report(problems, command, err)


if __name__ == "__main__":
    sys.exit(main())
