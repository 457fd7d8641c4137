"""What the simulator's benchmark scripts share: running a Google Benchmark
program and taking each benchmark's median over the repetitions."""
import json
import subprocess


def medians(binary, repetitions):
    """Runs `binary` with that many repetitions; returns its benchmarks by
    name (the part before any '/'), each the median's record (a single
    repetition has no aggregates: its own record)."""
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=%s" % repetitions,
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True)
    return {b["run_name"].split("/")[0]: b for b in json.loads(out.stdout)["benchmarks"]
            if b.get("aggregate_name", "median") == "median"}
