#!/usr/bin/env python3
"""A project written by kavron-new, built in its three presets with the kit's
README's commands (its snippets new-project, new-junit and new-coverage),
against the kit that CMake finds (installed under /usr, or a prefix named in
CMAKE_PREFIX_PATH).

Usage: template_check.py --kavron-new CMD --work DIR --version V [--full]
(CMD's directory goes first on the PATH, for the README's `kavron-new`.)

- module: build/module/<name>.pkg is the packaged image of <name>.bin (the
  header's length and checksum, zeros up to 262144 bytes);
- sim: the workflow passes (its test runs the application); the program
  prints the five beats, finishes at 5 s and gives the kit's --version;
- image: the kit's kavron-run (under CMAKE_PREFIX_PATH, or on the PATH)
  runs the module preset's package with the same output;
- test: the workflow passes, and ctest's JUnit report has the test, passed.
With --full (once per build of the kit; the install test leaves it out):
- coverage: the target's text report has src/app.c, and coverage.xml is a
  Cobertura report of src/app.c alone;
- failures: with the application replaced by one that never ends, then by
  one that waits for ever, the test fails, and the simulator's report (its
  last line) is in ctest's output and in the JUnit report.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "readme"))
from snippet import snippet  # noqa: E402

NAME = "blinky"
MAX_SIZE = 262144
ENV = dict(os.environ)

FOREVER = r'''#include "api.h"
#include "kavron_app.h"
#include "app.h"
int app_beats;
static void worker(void *arg) {
    (void)arg;
    for (;;) {
        kAPI_TaskSleep(200);
        ++app_beats;
    }
}
void app_main(void *service_table) {
    kTaskRef task;
    get_kAPI(service_table);
    kAPI_TaskCreate(&task, NULL, 4096, 100, "worker", worker, NULL);
}
'''

WAITS = r'''#include "api.h"
#include "kavron_app.h"
#include "app.h"
int app_beats;
void app_main(void *service_table) {
    kMsgQRef inbox;
    KAV_MSG_T msg;
    get_kAPI(service_table);
    kAPI_MsgQCreate(&inbox, "inbox", sizeof msg, 4, 0);
    kAPI_MsgQRecv(inbox, &msg, 0xFFFFFFFFu);
}
'''


def fail(text):
    print(f"FAIL: {text}")
    sys.exit(1)


def readme(name):
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        body = snippet(f.read(), name)
    if body is None:
        fail(f"README.md has no snippet {name}")
    return body


def run(command, cwd, what, expect=0, timeout=900):
    r = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=timeout,
                       stdin=subprocess.DEVNULL, env=ENV)
    if expect is not None and r.returncode != expect:
        fail(f"{what}: {' '.join(command)} exited {r.returncode}, expected {expect}\n{r.stdout[-6000:]}{r.stderr[-6000:]}")
    return r


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def check_module(project):
    build = os.path.join(project, "build", "module")
    with open(os.path.join(build, f"{NAME}.bin"), "rb") as f:
        payload = f.read()
    with open(os.path.join(build, f"{NAME}.pkg"), "rb") as f:
        package = f.read()
    header = len(payload).to_bytes(4, "little") + (~zlib.crc32(payload) & 0xFFFFFFFF).to_bytes(4, "little")
    expected = header + payload + bytes(MAX_SIZE - 8 - len(payload))
    if len(payload) < 64 or package != expected:
        fail(f"module: {NAME}.pkg ({len(package)} bytes) is not the packaged image of {NAME}.bin "
             f"({len(payload)} bytes) padded to {MAX_SIZE}")


def check_sim(project, version):
    build = os.path.join(project, "build", "sim")
    runner = cache_value(build, "KAVRON_SIM32_RUNNER")
    program = ([runner] if runner else []) + [os.path.join(build, NAME)]
    r = run(program + ["--time-limit", "60"], project, "the application on the simulator")
    lines = r.stdout.splitlines()
    if [line.split(" at tick")[0] for line in lines] != [f"{NAME}: beat {n}" for n in range(1, 6)]:
        fail(f"sim: the application printed\n{r.stdout}")
    if "kavron-sim: finished at 5.000 s" not in r.stderr:
        fail(f"sim: no end at 5 s:\n{r.stderr}")
    out = r.stdout
    r = run(program + ["--version"], project, "the simulator's --version")
    if r.stdout != f"kavron-sim {version}\n":
        fail(f"sim: --version printed {r.stdout!r}")
    return out


def check_image(project, sim_output):
    """The module preset's package under the kit's kavron-run prints what
    the sim preset's program printed."""
    prefixes = [p for p in ENV.get("CMAKE_PREFIX_PATH", "").split(os.pathsep) if p]
    found = [c for c in [os.path.join(p, "bin", "kavron-run") for p in prefixes] + [shutil.which("kavron-run")]
             if c and os.path.exists(c)]
    if not found:
        fail("kavron-run: not installed with the kit")
    kavron_run = found[0]
    r = run([kavron_run, os.path.join("build", "module", f"{NAME}.pkg"), "--time-limit", "60"], project,
            "the packaged image under kavron-run")
    if r.stdout != sim_output:
        fail(f"kavron-run: the image printed\n{r.stdout}\nthe simulator printed\n{sim_output}")


def junit_cases(path):
    root = ET.parse(path).getroot()
    return {case.get("name"): case for case in root.iter("testcase")}


def check_junit_passed(project):
    build = os.path.join(project, "build", "test")
    run(["bash", "-euo", "pipefail", "-c", readme("new-junit")], project, "the README's new-junit")
    cases = junit_cases(os.path.join(build, "junit.xml"))
    name = "App.WorkerBeatsFiveTimesThenTheApplicationFinishes"
    if name not in cases or cases[name].get("status") != "run" or cases[name].find("failure") is not None:
        fail(f"JUnit report: {name} not passed: {sorted(cases)}")


def check_coverage(project):
    build = os.path.join(project, "build", "test")
    r = run(["bash", "-euo", "pipefail", "-c", readme("new-coverage")], project, "the README's new-coverage")
    rows = [line.split() for line in r.stdout.splitlines() if line.startswith("src/")]
    percents = [cell for row in rows for cell in row if cell.endswith("%")]
    if [row[0] for row in rows] != ["src/app.c"] or len(percents) != 1:
        fail(f"coverage: the text report has no line for src/app.c alone:\n{r.stdout}")
    covered = int(percents[0].rstrip("%"))
    if covered < 50:
        fail(f"coverage: src/app.c only {covered}% covered by the test:\n{r.stdout}")
    root = ET.parse(os.path.join(build, "coverage.xml")).getroot()
    files = sorted(c.get("filename") for c in root.iter("class"))
    if root.tag != "coverage" or files != ["src/app.c"] or root.get("line-rate") is None:
        fail(f"coverage.xml: a Cobertura report of src/app.c expected, got <{root.tag}> of {files}")


def check_failure(project, what, source, report):
    with open(os.path.join(project, "src", "app.c"), "w", encoding="utf-8") as f:
        f.write(source)
    build = os.path.join(project, "build", "test")
    run(["cmake", "--build", "--preset", "test"], project, f"{what}: build")
    r = run(["bash", "-euo", "pipefail", "-c", readme("new-junit")], project, f"{what}: ctest", expect=None)
    if r.returncode == 0:
        fail(f"{what}: the test passed")
    for text in report:
        if text not in r.stdout:
            fail(f"{what}: ctest's output lacks {text!r}:\n{r.stdout}")
    cases = junit_cases(os.path.join(build, "junit.xml"))
    case = cases.get("App.WorkerBeatsFiveTimesThenTheApplicationFinishes")
    if case is None or case.get("status") != "fail":
        fail(f"{what}: the JUnit report does not have the test failed")
    out = "".join(case.find("system-out").itertext()) if case.find("system-out") is not None else ""
    for text in report:
        if text not in out:
            fail(f"{what}: the JUnit report lacks {text!r}:\n{out}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kavron-new", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--full", action="store_true")
    args = p.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    project = os.path.join(args.work, NAME)
    command = os.path.abspath(args.kavron_new) if os.sep in args.kavron_new else shutil.which(args.kavron_new)
    ENV["PATH"] = os.path.dirname(command) + os.pathsep + ENV.get("PATH", "")
    script = readme("new-project")
    if not re.search(rf"^kavron-new {NAME}\b", script, re.M):
        fail(f"the README's new-project does not start the project {NAME}")
    run(["bash", "-euo", "pipefail", "-c", script], args.work, "the README's new-project")
    check_module(project)
    check_image(project, check_sim(project, args.version))
    check_junit_passed(project)
    print("template: module, sim and test presets built and passed")

    if args.full:
        check_coverage(project)
        print("template: coverage of src/app.c in text and Cobertura XML")
        check_failure(project, "time limit", FOREVER, [
            "the simulated session did not finish (status 4)",
            "kavron-sim: time limit of 60 s reached at 60.000 s"])
        check_failure(project, "deadlock", WAITS, [
            "the simulated session did not finish (status 3)",
            "kavron-sim:   task 'main' (priority 100) waits for queue 'inbox'",
            "kavron-sim: deadlock at 0.000 s"])
        print("template: a session ended by the time limit or a deadlock fails the test, with the simulator's report")


if __name__ == "__main__":
    main()
