#!/usr/bin/env bash
# Builds the benchmarks in an optimised build of their own and runs each of them. Extra arguments go
# to every benchmark program (for example --benchmark_filter=Verify).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_BENCH=ON >/dev/null
targets=()
for src in bench/*.cpp; do
  targets+=("qm_bench_$(basename "${src%.cpp}")")
done
cmake --build build-bench --target "${targets[@]}"
for t in "${targets[@]}"; do
  echo "== $t"
  "build-bench/bench/$t" "$@"
done
