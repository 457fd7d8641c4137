#!/usr/bin/env python3
"""The SDK as an application developer gets it.

Installs the module build into a fresh prefix, configures and builds the
example application as a project of its own against that prefix, and checks:
- the build packaged the image with the installed crc;
- the packaged image's header holds the binary's length and the complement
  of zlib's CRC-32 of it, followed by the binary and zero padding up to
  MAX_SIZE;
- a MAX_SIZE the image does not fit fails the build and names the overflow
  in bytes; an exact fit passes with no headroom.

Usage: outside_project.py <sdk source dir> <module build dir> <work dir>
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def configure_and_build(source, prefix, build, max_size):
    toolchain = os.path.join(prefix, "lib", "cmake", "kavron_api", "arm-none-eabi.cmake")
    conf = run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", f"-DCMAKE_PREFIX_PATH={prefix}",
                f"-DEXAMPLE_MAX_SIZE={max_size}"])
    if conf.returncode != 0:
        sys.exit(f"configure failed:\n{conf.stdout}{conf.stderr}")
    return run(["cmake", "--build", build])


def readme_snippet(sdk_source, name):
    sys.path.insert(0, os.path.join(sdk_source, "tests", "readme"))
    import snippet
    with open(os.path.join(sdk_source, "README.md"), encoding="utf-8") as f:
        body = snippet.snippet(f.read(), name)
    if body is None:
        sys.exit(f"README.md has no snippet '{name}'")
    return body


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        m = re.search(rf"^{name}:[A-Z]+=(.*)$", f.read(), re.M)
    return m.group(1) if m else None


def readme_application(sdk_source, prefix, work, source_name, qemu, loader):
    """Builds the README's application as <source_name> and runs its package;
    returns a list of problems."""
    project = os.path.join(work, "readme-" + source_name.replace(".", "-"))
    os.makedirs(project)
    cmakelists = readme_snippet(sdk_source, "sdk-project")
    if source_name != "app.cpp":
        cmakelists = cmakelists.replace("add_executable(app app.cpp)", f"add_executable(app {source_name})")
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write(cmakelists)
    with open(os.path.join(project, source_name), "w") as f:
        f.write(readme_snippet(sdk_source, "app-source"))
    commands = readme_snippet(sdk_source, "sdk-build").replace("/opt/kavron", prefix)
    built = run(["bash", "-euo", "pipefail", "-c", commands], cwd=project)
    if built.returncode != 0:
        return [f"{source_name}: the README's build failed:\n{built.stdout}{built.stderr}"]
    build = os.path.join(project, "build")
    language = "C" if source_name.endswith(".c") else "CXX"
    if not os.path.exists(os.path.join(build, "CMakeFiles", "app.dir", source_name + ".obj")):
        return [f"{source_name}: not compiled as {language}"]
    addresses = [cache_value(build, v) for v in ("KAVRON_APP_ADDRESS", "KAVRON_RAM_ADDRESS", "KAVRON_RAM_SIZE")]
    ran = run([qemu, loader, os.path.join(build, "app.pkg"), *addresses])
    expected = ["debug: app: started at tick 1000", "debug: app: running", "platform: the start routine returned"]
    missing = [line for line in expected if line not in ran.stdout.splitlines()]
    if ran.returncode != 0 or missing:
        return [f"{source_name}: the packaged image ran with exit {ran.returncode}, missing {missing}:\n"
                f"{ran.stdout}{ran.stderr}"]
    print(f"{source_name}: built from the README and started by the loader:\n{ran.stdout}")
    return []


def main():
    sdk_source, module_build, work, qemu, loader = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    prefix = os.path.join(work, "prefix")
    inst = run(["cmake", "--install", module_build, "--prefix", prefix])
    if inst.returncode != 0:
        sys.exit(f"install failed:\n{inst.stdout}{inst.stderr}")
    crc = os.path.join(prefix, "bin", "crc")
    app_source = os.path.join(sdk_source, "examples", "app")
    build = os.path.join(work, "app")

    max_size = 256 * 1024
    built = configure_and_build(app_source, prefix, build, max_size)
    if built.returncode != 0:
        sys.exit(f"build failed:\n{built.stdout}{built.stderr}")
    if f"(packaged by {crc})" not in built.stdout:
        sys.exit(f"the build did not package with the installed crc:\n{built.stdout}")

    with open(os.path.join(build, "example.bin"), "rb") as f:
        image = f.read()
    with open(os.path.join(build, "example.pkg"), "rb") as f:
        packaged = f.read()
    length, checksum = struct.unpack("<II", packaged[:8])
    expected_crc = zlib.crc32(image) ^ 0xFFFFFFFF
    problems = []
    if length != len(image):
        problems.append(f"header length {length}, binary is {len(image)} bytes")
    if checksum != expected_crc:
        problems.append(f"header checksum {checksum:#010x}, expected {expected_crc:#010x}")
    if len(packaged) != max_size:
        problems.append(f"packaged image is {len(packaged)} bytes, MAX_SIZE is {max_size}")
    if packaged[8:8 + len(image)] != image:
        problems.append("the payload differs from the binary")
    if packaged[8 + len(image):].count(0) != max_size - 8 - len(image):
        problems.append("the padding is not all zero bytes")
    summary = (f"example: image {len(image)} bytes, packaged {max_size} bytes, crc 0x{checksum:x}, "
               f"headroom {max_size - 8 - len(image)} of {max_size} bytes")
    if summary not in built.stdout:
        problems.append(f"no summary line '{summary}' in:\n{built.stdout}")

    # 100 bytes too small: the build fails and says by how much.
    too_small = len(image) + 8 - 100
    failed = configure_and_build(app_source, prefix, build, too_small)
    if failed.returncode == 0:
        problems.append(f"MAX_SIZE {too_small} did not fail the build")
    elif "100 bytes over" not in failed.stdout + failed.stderr:
        problems.append(f"the failed build does not name the overflow:\n{failed.stdout}{failed.stderr}")

    # An exact fit passes with no headroom.
    exact = len(image) + 8
    fits = configure_and_build(app_source, prefix, build, exact)
    if fits.returncode != 0 or f"headroom 0 of {exact} bytes" not in fits.stdout:
        problems.append(f"MAX_SIZE {exact} (an exact fit) did not pass:\n{fits.stdout}{fits.stderr}")

    for source_name in ("app.cpp", "app.c"):
        problems += readme_application(sdk_source, prefix, work, source_name, qemu, loader)

    for p in problems:
        print(p)
    if problems:
        return 1
    print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
