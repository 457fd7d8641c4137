#!/bin/sh
# The whole packaging command on a 512 MiB image held in the page cache,
# against the floor of the same I/O done by the system's own tools: cp of the
# image plus two cat of it to /dev/null, measured in the same hyperfine run.
#
#   bench/crc/command.sh <crc binary> [directory, default a new one in /dev/shm]
#
# Prints the mean times and the ratio crc / floor.  Use an optimized build
# without sanitizers (see CMakeLists.txt here).
set -eu

crc=${1:?usage: command.sh <crc binary> [directory]}
dir=${2:-}
if [ -z "$dir" ]; then
  dir=$(mktemp -d /dev/shm/crc-bench.XXXXXX)
  trap 'rm -rf "$dir"' EXIT
fi

image="$dir/image.bin"
if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne 536870912 ]; then
  head -c 536870912 /dev/urandom > "$image"
fi
cat "$image" > /dev/null

hyperfine --warmup 2 --runs "${RUNS:-15}" --export-json "$dir/command.json" \
  -n crc "$crc '$image' '$dir/packed.bin'" \
  -n "cp + 2x cat" "cp '$image' '$dir/copy.bin' && cat '$image' > /dev/null && cat '$image' > /dev/null"

python3 - "$dir/command.json" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
crc, floor = runs["crc"], runs["cp + 2x cat"]
print(f"crc          mean {crc['mean']*1e3:8.1f} ms  median {crc['median']*1e3:8.1f} ms")
print(f"cp + 2x cat  mean {floor['mean']*1e3:8.1f} ms  median {floor['median']*1e3:8.1f} ms")
print(f"ratio crc / floor: mean {crc['mean']/floor['mean']:.2f}, median {crc['median']/floor['median']:.2f}")
PY
