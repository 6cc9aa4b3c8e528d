#!/usr/bin/env bash
# Builds and runs every benchmark; each prints "name: value unit" lines. The benchmarks of the
# large-file paths run at 10 000, 100 000 and 1 000 000 rows.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
sized="bench_register bench_statistics bench_refresh bench_record"
for b in build/bin/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  if [[ " $sized " == *" $name "* ]]; then
    for rows in 10000 100000 1000000; do
      echo "== $name $rows"
      QT_QPA_PLATFORM=offscreen "$b" "$rows"
    done
  else
    echo "== $name"
    QT_QPA_PLATFORM=offscreen "$b"
  fi
done
