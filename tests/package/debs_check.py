#!/usr/bin/env python3
"""The packages of the kit, made by CPack from the package build: the two
Debian packages and the two archives, what each holds, the Debian fields.

Usage: debs_check.py <package build dir> <out dir> <kit version>

Makes kavron-sdk_<version>_<arch>.deb, kavron-sim_<version>_<arch>.deb and
kavron-{sdk,sim}-<version>-linux-<processor>.tar.gz in <out dir> (the
install test and lintian take them from there), then checks:
- the fields: names, version, architecture, the dependencies (the ARM
  toolchain and newlib for the SDK, crc's shared libraries found by
  dpkg-shlibdeps; the SDK of the same version and the 32-bit libraries for
  the simulator);
- the files: the SDK's library built for ARM, start-up objects, linker
  script, toolchain files, package config, crc (for this machine, stripped)
  with its manual page, kavron-new and its template; the simulator's
  libraries for 32-bit and 64-bit programs, kavron_sim.h, its package
  config, kavron-run and its program for ARM Linux; no file in both
  packages; under /usr;
- the archives hold the same files, relative to the directory they are
  unpacked in (both into one), and no installed CMake file names the place
  it was built or staged.
"""
import glob
import io
import os
import platform
import re
import subprocess
import sys
import tarfile

BUILD, OUT, VERSION = sys.argv[1:4]
problems = []


def check(condition, text):
    if not condition:
        problems.append(text)
    return condition


def sh(*command):
    r = subprocess.run(command, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{' '.join(command)} exited {r.returncode}:\n{r.stdout[-5000:]}{r.stderr[-5000:]}")
    return r.stdout


def deb_files(deb):
    """Regular files and symbolic links (not directories), as /usr/... paths."""
    files = {}
    for line in sh("dpkg-deb", "-c", deb).splitlines():
        fields = line.split()
        mode, path = fields[0], fields[5]
        if mode.startswith("d"):
            continue
        files[path[1:]] = mode
    return files


def ar_members(data):
    """(name, bytes) of each member of an ar archive."""
    assert data[:8] == b"!<arch>\n", "not an ar archive"
    pos, members = 8, []
    while pos + 60 <= len(data):
        name = data[pos:pos + 16].decode().strip()
        size = int(data[pos + 48:pos + 58].decode().strip())
        members.append((name, data[pos + 60:pos + 60 + size]))
        pos += 60 + size + (size & 1)
    return members


def elf_kind(data):
    """(class 32 or 64, machine number) of an ELF file."""
    if data[:4] != b"\x7fELF":
        return None
    return (32 if data[4] == 1 else 64, int.from_bytes(data[18:20], "little"))


def deb_file_data(deb, path):
    """The contents of one file of a package."""
    fsys = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(fsys)) as t:
        return t.extractfile("." + path).read()


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in glob.glob(os.path.join(OUT, "kavron-*")):
        os.remove(old)
    sh("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB;TGZ", "-B", OUT)

    arch = sh("dpkg", "--print-architecture").strip()
    processor = platform.machine()
    debs = {c: os.path.join(OUT, f"kavron-{c}_{VERSION}_{arch}.deb") for c in ("sdk", "sim")}
    tars = {c: os.path.join(OUT, f"kavron-{c}-{VERSION}-linux-{processor}.tar.gz") for c in ("sdk", "sim")}
    for path in list(debs.values()) + list(tars.values()):
        if not check(os.path.isfile(path), f"{os.path.basename(path)} not made"):
            print(f"made: {sorted(os.listdir(OUT))}")
            return 1

    # The fields.
    fields = {c: dict(re.findall(r"^ ?([A-Za-z-]+): (.*)$", sh("dpkg-deb", "-I", debs[c]), re.M))
              for c in debs}
    for c, f in fields.items():
        check(f.get("Package") == f"kavron-{c}", f"{c}: Package {f.get('Package')}")
        check(f.get("Version") == VERSION, f"{c}: Version {f.get('Version')}, expected {VERSION}")
        check(f.get("Architecture") == arch, f"{c}: Architecture {f.get('Architecture')}")
        check(f.get("Maintainer"), f"{c}: no Maintainer")
        check(f.get("Section") == "devel", f"{c}: Section {f.get('Section')}")
    depends = {c: [d.strip() for d in fields[c].get("Depends", "").split(",")] for c in fields}
    names = {c: {re.split(r"[ (]", d)[0] for d in depends[c]} for c in depends}
    for c, needed in (("sdk", {"gcc-arm-none-eabi", "libnewlib-arm-none-eabi", "libstdc++-arm-none-eabi-newlib",
                               "cmake", "python3", "libc6"}),
                      ("sim", {"kavron-sdk", "g++", "libc6-dev-i386"})):
        check(needed <= names[c], f"{c}: Depends lacks {sorted(needed - names[c])}: {fields[c].get('Depends')}")
    check(f"kavron-sdk (= {VERSION})" in depends["sim"], f"sim: not tied to the SDK of its version: {depends['sim']}")
    check(any(re.fullmatch(r"lib32stdc\+\+-\d+-dev", n) for n in names["sim"]),
          f"sim: no 32-bit C++ library in Depends: {depends['sim']}")

    # The files.
    files = {c: deb_files(debs[c]) for c in debs}
    expected = {
        "sdk": ["/usr/bin/crc", "/usr/bin/kavron-new", "/usr/include/kavron/api.h", "/usr/include/kavron/os.h",
                "/usr/include/kavron/kavron_app.h", "/usr/lib/libkavron_api.a",
                "/usr/lib/cmake/kavron_api/kavron_apiConfig.cmake",
                "/usr/lib/cmake/kavron_api/kavron_apiConfigVersion.cmake",
                "/usr/lib/cmake/kavron_api/kavron_apiTargets.cmake",
                "/usr/lib/cmake/kavron_api/arm-none-eabi.cmake", "/usr/lib/cmake/kavron_api/arm-none-eabi-clang.cmake",
                "/usr/lib/cmake/kavron_api/KavronApplication.cmake", "/usr/lib/cmake/kavron_api/kavron_app.ld.in",
                "/usr/share/man/man1/crc.1.gz", "/usr/share/man/man1/kavron-new.1.gz",
                "/usr/share/kavron/template/CMakeLists.txt.in", "/usr/share/kavron/template/src/app.c.in",
                "/usr/share/doc/kavron-sdk/copyright", "/usr/share/doc/kavron-sdk/changelog.gz"],
        "sim": ["/usr/include/kavron/kavron_sim.h", "/usr/lib/kavron_sim/libkavron_sim.a",
                "/usr/lib/kavron_sim/libkavron_sim32.a", "/usr/lib/kavron_sim/libkavron_sim_main.a",
                "/usr/lib/kavron_sim/libkavron_sim32_main.a", "/usr/lib/kavron_sim/libkavron_sim_api.a",
                "/usr/lib/kavron_sim/libkavron_sim32_api.a", "/usr/lib/cmake/kavron_sim/kavron_simConfig.cmake",
                "/usr/bin/kavron-run", "/usr/lib/kavron_sim/kavron-run-arm",
                "/usr/lib/cmake/kavron_sim/kavron_simConfigVersion.cmake",
                "/usr/share/doc/kavron-sim/copyright", "/usr/share/doc/kavron-sim/changelog.gz"],
    }
    for c, paths in expected.items():
        for path in paths:
            check(path in files[c], f"{c}: no {path}")
        for path in files[c]:
            check(path.startswith("/usr/"), f"{c}: {path} outside /usr")
    check(any(p.startswith("/usr/lib/kavron_syscalls/") and p.endswith((".o", ".obj")) for p in files["sdk"]),
          "sdk: no system-call objects under /usr/lib/kavron_syscalls")
    both = sorted(set(files["sdk"]) & set(files["sim"]))
    check(not both, f"files in both packages: {both}")
    check(not [p for p in files["sim"] if p.startswith("/usr/include/kavron/") and p != "/usr/include/kavron/kavron_sim.h"],
          "sim: holds the SDK's headers")

    # What the binaries are built for: the module's library for ARM (EM_ARM
    # 40), the simulator for this machine in both widths, crc for this machine.
    host_machine = elf_kind(open(sys.executable, "rb").read(64))[1]
    for c, path, kind in (("sdk", "/usr/lib/libkavron_api.a", (32, 40)),
                          ("sim", "/usr/lib/kavron_sim/libkavron_sim.a", (64, host_machine)),
                          ("sim", "/usr/lib/kavron_sim/libkavron_sim32.a", (32, 3))):
        if path in files[c]:
            kinds = {elf_kind(m) for _, m in ar_members(deb_file_data(debs[c], path)) if elf_kind(m)}
            check(kinds == {kind}, f"{c}: {path} holds objects of (class, machine) {sorted(kinds)}, expected {kind}")
    if "/usr/bin/crc" in files["sdk"]:
        crc = deb_file_data(debs["sdk"], "/usr/bin/crc")
        check(elf_kind(crc) == (64, host_machine), "sdk: crc is not a program for this machine")
        check(b".symtab" not in crc, "sdk: crc is not stripped")
        check(files["sdk"]["/usr/bin/crc"].startswith("-rwxr-xr-x"), "sdk: crc not executable")
    check(files["sdk"].get("/usr/bin/kavron-new", "").startswith("-rwxr-xr-x"), "sdk: kavron-new not executable")
    # kavron-run: a script, and the program it starts under qemu-arm (ARM Linux).
    for path in ("/usr/bin/kavron-run", "/usr/lib/kavron_sim/kavron-run-arm"):
        check(files["sim"].get(path, "").startswith("-rwxr-xr-x"), f"sim: {path} not executable")
    if "/usr/lib/kavron_sim/kavron-run-arm" in files["sim"]:
        check(elf_kind(deb_file_data(debs["sim"], "/usr/lib/kavron_sim/kavron-run-arm")) == (32, 40),
              "sim: kavron-run-arm is not an ARM program")

    # The archives: the same files, relocatable.
    for c in tars:
        with tarfile.open(tars[c]) as t:
            members = [m for m in t.getmembers() if not m.isdir()]
            in_tar = {"/usr/" + os.path.normpath(m.name) for m in members}
            check(all(not os.path.isabs(m.name) and ".." not in m.name.split("/") for m in members),
                  f"{c}: archive entries outside the directory it is unpacked in")
            check(in_tar == set(files[c]),
                  f"{c}: archive and package differ: {sorted(in_tar ^ set(files[c]))}")
            for m in members:
                if m.name.endswith(".cmake"):
                    text = t.extractfile(m).read().decode()
                    for place in (os.path.abspath(BUILD), "_CPack_Packages", "/usr/lib", "/usr/include"):
                        check(place not in text, f"{c}: {m.name} names {place}: not relocatable")

    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("packages: " + ", ".join(os.path.basename(p) for p in list(debs.values()) + list(tars.values())))
        for c in debs:
            print(f"  kavron-{c} Depends: {fields[c].get('Depends')}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
