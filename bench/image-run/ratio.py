#!/usr/bin/env python3
"""The speed of a packaged image under kavron-run against the same sources
on the host simulator, measured in one run.

Builds the kernel benchmark application (kernel_app.c) twice, for the host
simulator (host/, native and optimised) and as a packaged image (image/,
the module toolchain), runs one simulated hour of each, interleaved, and
prints the wall times (medians), their ratio, and the wall time of one
simulated day of the image under kavron-run (goal: under a minute).

Usage: ratio.py MODULE_BUILD [REPETITIONS]
MODULE_BUILD is a module build of this tree with kavron-run (build/module
after `cmake --workflow --preset module`): its crc packages the image and
its kavron-run starts it.
"""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")


def build(source, binary, *args):
    subprocess.run(["cmake", "-S", source, "-B", binary, "-G", "Ninja", *args], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", binary, "-j2"], check=True, stdout=subprocess.DEVNULL)


def timed(command):
    start = time.monotonic()
    run = subprocess.run(command, capture_output=True, text=True)
    took = time.monotonic() - start
    if run.returncode != 0 or "handled" not in run.stdout:
        sys.exit(f"{' '.join(command)}: status {run.returncode}\n{run.stdout}{run.stderr}")
    return took


def main():
    module = os.path.abspath(sys.argv[1])
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    kavron_run = os.path.join(module, "kavron-run")
    crc = os.path.join(module, "crc-host", "crc")
    for path in (kavron_run, crc):
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: build the module preset first")
    out = os.path.join(ROOT, "build")
    host_dir, image_dir = os.path.join(out, "bench-image-run-host"), os.path.join(out, "bench-image-run-image")
    build(os.path.join(HERE, "host"), host_dir, "-DCMAKE_BUILD_TYPE=Release")
    build(os.path.join(HERE, "image"), image_dir, "-DCMAKE_BUILD_TYPE=MinSizeRel",
          "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "arm-none-eabi.cmake"),
          "-DKAVRON_CRC_EXECUTABLE=" + crc)

    host_runs, image_runs = [], []
    for _ in range(reps):
        host_runs.append(timed([os.path.join(host_dir, "kernel_app_3600")]))
        image_runs.append(timed([kavron_run, os.path.join(image_dir, "kernel_app_3600.pkg")]))
    host, image = statistics.median(host_runs), statistics.median(image_runs)
    print(f"one simulated hour, host simulator (native): {host:.3f} s wall (median of {reps})")
    print(f"one simulated hour, packaged image under kavron-run: {image:.3f} s wall (median of {reps})")
    print(f"kavron-run takes {image / host:.1f}x the host simulator's wall time")
    day = timed([kavron_run, os.path.join(image_dir, "kernel_app_86400.pkg")])
    print(f"one simulated day of the image under kavron-run: {day:.1f} s wall "
          f"({'under' if day < 60 else 'over'} the goal of a minute)")


if __name__ == "__main__":
    main()
