#!/usr/bin/env python3
"""The simulator as an application developer gets it, by the README.

In a scratch directory laid out like the README assumes (the kit's checkout
with its build/sim, and a project my-app beside it), runs the README's
snippets as a reader copies them: installs the package into $HOME/kavron-sim,
builds the example application with the README's CMakeLists.txt, runs it and
compares its output; builds it once more with the override file and checks
the replaced service answers; builds and runs the GoogleTest example.

Usage: package_test.py <kit source dir> <sim build dir> <work dir>
"""
import os
import shutil
import subprocess
import sys

SOURCE, BUILD, WORK = sys.argv[1:4]
README = os.path.join(SOURCE, "README.md")
SNIPPET = os.path.join(SOURCE, "tests", "readme", "snippet.py")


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

    # The override file, added to add_executable.
    over_dir = os.path.join(checkout, "my-app-override")
    cmake = snippet("sim-cmake").replace("add_executable(app app.c)", "add_executable(app app.c override.c)")
    write(os.path.join(over_dir, "CMakeLists.txt"), cmake)
    write(os.path.join(over_dir, "app.c"),
          '#include "api.h"\nvoid app_main(void *t) {\n    get_kAPI(t);\n'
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
    print("package, application, override and GoogleTest example: as the README says")


if __name__ == "__main__":
    main()
