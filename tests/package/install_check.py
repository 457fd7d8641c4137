#!/usr/bin/env python3
"""The kit's Debian packages installed as a user installs them, used, and
removed again, leaving the machine as it was.  Root only: as another user it
says why and is skipped (status 77).

Usage: install_check.py <dir with the packages> <work dir> <kit version>

  apt-get install ./build/package/kavron-sdk_*.deb ./build/package/kavron-sim_*.deb

(the README's snippet package-install, with <dir> for build/package and -y)
must bring nothing else (their dependencies are what scripts/deps installs;
anything more and the test stops before installing).  Then crc and
kavron-new are on the PATH with the kit's version, the manual page is there,
and a project written by the installed kavron-new builds and passes in its
three presets with nothing telling CMake where the kit is
(template_check.py).  At the end, whatever happened, apt-get purge takes both
packages away, and the installed packages and /usr are checked to be as
before.
"""
import glob
import os
import shutil
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "readme"))
from snippet import snippet  # noqa: E402
OUT, WORK, VERSION = sys.argv[1:4]
PACKAGES = ["kavron-sdk", "kavron-sim"]
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]
ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
ENV.pop("CMAKE_PREFIX_PATH", None)


def sh(command, timeout=1200):
    return subprocess.run(command, capture_output=True, text=True, env=ENV, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def installed():
    r = sh(["dpkg-query", "-W", "-f", "${Package}:${Architecture} ${Version} ${db:Status-Abbrev}\n"])
    return set(r.stdout.splitlines())


def kit_paths():
    return [p for p in ("/usr/bin/crc", "/usr/bin/kavron-new", "/usr/include/kavron", "/usr/lib/cmake/kavron_api",
                        "/usr/lib/cmake/kavron_sim", "/usr/lib/kavron_sim", "/usr/share/kavron")
            if os.path.lexists(p)]


def purge():
    r = sh(APT + ["purge"] + PACKAGES)
    if r.returncode != 0:
        # Half-installed or not there at all: dpkg alone.
        r2 = sh(["dpkg", "--purge"] + PACKAGES)
        return f"apt-get purge: {r.stdout}{r.stderr}\ndpkg --purge: {r2.stdout}{r2.stderr}" if r2.returncode else ""
    return ""


def main():
    if os.geteuid() != 0:
        print("skipped: installing the packages needs root (as in CI); run the package tests as root to include it")
        return 77
    debs = [os.path.join(OUT, f"{p}_{VERSION}_{sh(['dpkg', '--print-architecture']).stdout.strip()}.deb")
            for p in PACKAGES]
    for deb in debs:
        if not os.path.isfile(deb):
            print(f"FAIL: {deb} missing (made by package_debs)")
            return 1
    already = [p for p in PACKAGES if sh(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", p]).stdout.startswith("i")]
    if already or kit_paths():
        print(f"skipped: the kit is installed on this machine already ({already or kit_paths()}); "
              "the test would replace it")
        return 77

    # The README's command, on these packages.
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        command = snippet(f.read(), "package-install") or ""
    if not command.startswith("apt-get install ./build/package/"):
        print(f"FAIL: the README's package-install is not an apt-get install of build/package: {command!r}")
        return 1
    command = command.replace("./build/package/", os.path.abspath(OUT) + "/")

    def apt_install(*options):
        return sh(["bash", "-euo", "pipefail", "-c",
                   command.replace("apt-get install", " ".join(APT + ["install"] + list(options)))])

    # What apt-get would do: these two packages and nothing more.
    r = apt_install("-s")
    extra = sorted({line.split()[1] for line in r.stdout.splitlines() if line.startswith("Inst ")} - set(PACKAGES))
    if r.returncode != 0 or extra:
        print(f"FAIL: installing the packages would also install {extra or '?'} (run scripts/deps first)\n"
              f"{r.stdout[-4000:]}{r.stderr[-4000:]}")
        return 1

    before = installed()
    problems = []
    # ctest stops a test with SIGTERM: the packages are removed all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    try:
        r = apt_install()
        if r.returncode != 0:
            problems.append(f"apt-get install exited {r.returncode}:\n{r.stdout[-4000:]}{r.stderr[-4000:]}")
            return 1
        for command, expected in ((["crc", "--version"], f"crc (kavron) {VERSION}\n"),
                                  (["kavron-new", "--version"], f"kavron-new (kavron) {VERSION}\n")):
            if shutil.which(command[0]) != f"/usr/bin/{command[0]}":
                problems.append(f"{command[0]} is not /usr/bin/{command[0]} on the PATH")
            elif sh(command).stdout != expected:
                problems.append(f"{' '.join(command)} printed {sh(command).stdout!r}, expected {expected!r}")
        if not os.path.isfile("/usr/share/man/man1/crc.1.gz"):
            problems.append("no manual page crc(1)")
        if not problems:
            t = subprocess.run([sys.executable, os.path.join(HERE, "template_check.py"),
                                "--kavron-new", "kavron-new", "--work", WORK, "--version", VERSION],
                               env=ENV, stdin=subprocess.DEVNULL, timeout=1500)
            if t.returncode != 0:
                problems.append("the project written by the installed kavron-new failed (above)")
    finally:
        text = purge()
        if text:
            problems.append(text)
        after = installed()
        if after != before:
            problems.append(f"installed packages differ after the purge: gone {sorted(before - after)}, "
                            f"new {sorted(after - before)}")
        if kit_paths():
            problems.append(f"left after the purge: {kit_paths()}")
        for p in problems:
            print("FAIL: " + p)
    if problems:
        return 1
    print(f"installed {', '.join(os.path.basename(d) for d in debs)}, built the template from them, purged them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
