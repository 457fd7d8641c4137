#!/usr/bin/env python3
"""The simulator as an application developer gets it, by the README.

In a scratch directory laid out like the README assumes (the kit's checkout
with its build/sim, and a project my-app beside it), runs the README's
snippets as a reader copies them: installs the package into $HOME/kavron-sim,
builds the example application with the README's CMakeLists.txt, runs it and
compares its output, in C and saved as C++, and once more with the README's
--timeline command, whose file must be a well-formed timeline of its tasks; builds it once more with the
override file and checks the replaced service answers; builds and runs the
GoogleTest example; builds examples/sim-net as the README says and runs the
README's command in its build directory against an echo server; builds
examples/sim-telemetry as the README says and runs the README's commands
with it against a broker, a settings server and an SNTP answerer
(tests/sim/telemetry/run_telemetry.py); builds examples/sim-tracker as the
README says and runs its commands (tests/sim/tracker/run_tracker.py).

Usage: package_test.py <kit source dir> <sim build dir> <work dir> [runner...]
The runner (qemu-i386) starts the 32-bit example where the kernel cannot.
"""
import os
import re
import shutil
import subprocess
import sys

SOURCE, BUILD, WORK = sys.argv[1:4]
RUNNER = sys.argv[4:]
README = os.path.join(SOURCE, "README.md")
SNIPPET = os.path.join(SOURCE, "tests", "readme", "snippet.py")
sys.path.insert(0, os.path.join(SOURCE, "tests", "sim", "net"))
import run_example  # noqa: E402  (the echo server and the checks of the network example)
sys.path.insert(0, os.path.join(SOURCE, "tests", "sim"))
import timeline_check  # noqa: E402  (the reader of --timeline files)


def snippet(name):
    out = subprocess.run([sys.executable, SNIPPET, README, name], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("README has no snippet %s" % name)
    return out.stdout


def sh(script, cwd, env, what):
    run = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=cwd, env=env,
                         capture_output=True, text=True, timeout=900)
    if run.returncode != 0:
        sys.exit("%s failed (%d):\n%s\n%s%s" % (what, run.returncode, script, run.stdout, run.stderr))
    return run


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    home = os.path.join(WORK, "home")
    checkout = os.path.join(WORK, "checkout")
    os.makedirs(os.path.join(checkout, "build"))
    os.makedirs(home)
    os.symlink(os.path.abspath(BUILD), os.path.join(checkout, "build", "sim"))
    env = dict(os.environ, HOME=home)

    app_dir = os.path.join(checkout, "my-app")
    write(os.path.join(app_dir, "CMakeLists.txt"), snippet("sim-cmake"))
    write(os.path.join(app_dir, "app.c"), snippet("sim-app"))
    sh(snippet("sim-build"), checkout, env, "install and build")

    run = subprocess.run(["bash", "-c", snippet("sim-run")], cwd=app_dir, env=env,
                         capture_output=True, text=True, timeout=300)
    expected = snippet("sim-output")
    if run.returncode != 0 or run.stdout != expected:
        sys.exit("run: status %d\n--- expected\n%s--- got\n%s--- stderr\n%s"
                 % (run.returncode, expected, run.stdout, run.stderr))
    if "kavron-sim: finished at 12.000 s" not in run.stderr:
        sys.exit("run: no last line:\n" + run.stderr)

    # The README's debugging commands: the 64-bit build under gdb shows each
    # task's thread by the task's name; the 32-bit one under qemu-i386's stub
    # stops in a task too.
    with open(os.path.join(app_dir, "CMakeLists.txt"), "a", encoding="utf-8") as f:
        f.write(snippet("sim-debug-cmake"))
    sh('cmake -S . -B build -DCMAKE_PREFIX_PATH="$HOME/kavron-sim"', app_dir, env, "configure with app64")
    gdb = subprocess.run(["bash", "-c", snippet("sim-debug-gdb")], cwd=app_dir, env=env,
                         capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    threads = [line for line in gdb.stdout.splitlines() if "Thread " in line]
    for name in ('"sensor"', '"main"', '"kavron-platform"'):
        if not any(name in line for line in threads):
            sys.exit("gdb: no thread %s in info threads:\n%s\n%s" % (name, gdb.stdout, gdb.stderr))
    if not re.search(r"Breakpoint 1, (0x[0-9a-f]+ in )?sensor ", gdb.stdout):
        sys.exit("gdb: the breakpoint in the task was not hit:\n" + gdb.stdout + gdb.stderr)
    qemu = subprocess.run(["bash", "-c", snippet("sim-debug-qemu") + "wait\n"], cwd=app_dir, env=env,
                          capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    if not re.search(r"#0 .* in sensor ", qemu.stdout):
        sys.exit("gdb over qemu-i386: no stop in the task:\n" + qemu.stdout + qemu.stderr)

    # The same run with the README's --timeline command.
    run = subprocess.run(["bash", "-c", snippet("sim-timeline")], cwd=app_dir, env=env,
                         capture_output=True, text=True, timeout=300)
    if run.returncode != 0 or run.stdout != expected:
        sys.exit("timeline run: status %d\n%s" % (run.returncode, run.stderr))
    problems = timeline_check.check_file(
        os.path.join(app_dir, "run.json"), tasks=["main", "sensor"],
        slices=["sensor:sleeps", "main:waits for queue 'samples'", "sensor:kAPI_MsgQSend"],
        counters=["queue 'samples'"], end="finished")
    if problems:
        sys.exit("timeline of the example:\n" + "\n".join(problems))

    # The same application saved as C++: app_main keeps C linkage.
    cxx_dir = os.path.join(checkout, "my-app-cxx")
    cmake = snippet("sim-cmake").replace("LANGUAGES C)", "LANGUAGES C CXX)").replace("app.c)", "app.cpp)")
    write(os.path.join(cxx_dir, "CMakeLists.txt"), cmake)
    write(os.path.join(cxx_dir, "app.cpp"), snippet("sim-app"))
    sh('cmake -S . -B build -DCMAKE_PREFIX_PATH="$HOME/kavron-sim" && cmake --build build', cxx_dir, env,
       "build as C++")
    run = subprocess.run(["bash", "-c", snippet("sim-run")], cwd=cxx_dir, env=env,
                         capture_output=True, text=True, timeout=300)
    if run.returncode != 0 or run.stdout != expected:
        sys.exit("run as C++: status %d\n--- expected\n%s--- got\n%s--- stderr\n%s"
                 % (run.returncode, expected, run.stdout, run.stderr))

    # The override file, added to add_executable.
    over_dir = os.path.join(checkout, "my-app-override")
    cmake = snippet("sim-cmake").replace("add_executable(app app.c)", "add_executable(app app.c override.c)")
    write(os.path.join(over_dir, "CMakeLists.txt"), cmake)
    write(os.path.join(over_dir, "app.c"),
          '#include "api.h"\n#include "kavron_app.h"\nvoid app_main(void *t) {\n    get_kAPI(t);\n'
          '    kAPI_Debug("gnss mode %d\\n", (int)kAPI_GnssModeGet());\n}\n')
    write(os.path.join(over_dir, "override.c"), snippet("sim-override"))
    sh('cmake -S . -B build -DCMAKE_PREFIX_PATH="$HOME/kavron-sim" && cmake --build build', over_dir, env,
       "override build")
    run = subprocess.run(["bash", "-c", snippet("sim-run")], cwd=over_dir, env=env,
                         capture_output=True, text=True, timeout=300)
    if run.returncode != 0 or run.stdout != "gnss mode 2\n" or "not simulated" in run.stderr:
        sys.exit("override: status %d\n%s%s" % (run.returncode, run.stdout, run.stderr))

    # The GoogleTest example (64-bit).
    test_dir = os.path.join(checkout, "my-app-tests")
    write(os.path.join(test_dir, "CMakeLists.txt"), snippet("sim-gtest-cmake"))
    write(os.path.join(test_dir, "watchdog_test.cpp"), snippet("sim-gtest"))
    sh('cmake -S . -B build -DCMAKE_PREFIX_PATH="$HOME/kavron-sim" && cmake --build build '
       '&& ctest --test-dir build --output-on-failure', test_dir, env, "GoogleTest example")

    # The network example, built and run as the README says: its build
    # directory holds the README's timeline and settings beside the program.
    os.symlink(os.path.join(os.path.abspath(SOURCE), "examples"), os.path.join(checkout, "examples"))
    sh(snippet("sim-net-build"), checkout, env, "network example build")
    net_dir = os.path.join(checkout, "build", "sim-net")
    for name, file in (("sim-net-script", "outage.net"), ("sim-net-modem", "modem.conf")):
        with open(os.path.join(net_dir, file), encoding="utf-8") as f:
            if f.read() != snippet(name):
                sys.exit("examples/sim-net/%s is not the README's %s" % (file, name))
    command = snippet("sim-net-run")
    if RUNNER:
        command = command.replace("./app", " ".join(RUNNER) + " ./app")
    result, received = run_example.with_server(lambda server_env: subprocess.run(
        ["bash", "-c", command], cwd=net_dir, env=dict(env, SERVER_PORT=server_env["SERVER_PORT"]),
        capture_output=True, text=True, timeout=300))
    if run_example.check(result, received, ("registered on Desk Telecom, signal 20\n",)) != 0:
        sys.exit("network example: not as the README says")

    # The telemetry example (64-bit: the internet services), built and run as
    # the README says against the servers of its test.
    sh(snippet("sim-telemetry-build"), checkout, env, "telemetry example build")
    tel_dir = os.path.join(checkout, "build", "sim-telemetry")
    for name, file in (("sim-telemetry-script", "outage.net"), ("sim-telemetry-conf", "telemetry.conf")):
        with open(os.path.join(tel_dir, file), encoding="utf-8") as f:
            if f.read() != snippet(name):
                sys.exit("examples/sim-telemetry/%s is not the README's %s" % (file, name))
    run = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "sim", "telemetry", "run_telemetry.py"),
                          "--readme", README, os.path.join(tel_dir, "app")], env=env, timeout=900)
    if run.returncode != 0:
        sys.exit("telemetry example: not as the README says")

    # The tracker example (64-bit: the download), built as the README says
    # and run with the README's commands (tests/sim/tracker/run_tracker.py).
    sh(snippet("sim-tracker-build"), checkout, env, "tracker example build")
    trk_dir = os.path.join(checkout, "build", "sim-tracker")
    for name, file in (("sim-tracker-script", "drive.net"), ("sim-tracker-modem", "modem.conf"),
                       ("sim-tracker-update-script", "update.net")):
        with open(os.path.join(trk_dir, file), encoding="utf-8") as f:
            if f.read() != snippet(name):
                sys.exit("examples/sim-tracker/%s is not the README's %s" % (file, name))
    run = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "sim", "tracker", "run_tracker.py"),
                          "readme", README, os.path.join(BUILD, "tools", "crc_set", "crc"),
                          os.path.join(trk_dir, "app")], env=env, timeout=900)
    if run.returncode != 0:
        sys.exit("tracker example: not as the README says")
    print("package, application (C and C++), override, GoogleTest, network, telemetry and tracker examples: "
          "as the README says")


if __name__ == "__main__":
    main()
