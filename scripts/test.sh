#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds the C++ test
# programs again with AddressSanitizer and UndefinedBehaviorSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR="$werror"
cmake --build build -j"$jobs"
if [ -f tests/page/package.json ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi
ctest --test-dir build --output-on-failure -j"$jobs"

# The sanitized build: -O1 with line tables keeps its compile time low and its reports readable.
# The window and the page are tested on the build above.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DQM_SANITIZE=ON -DQM_WERROR="$werror" -DQM_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs" --target qm_cpp_tests
ASAN_OPTIONS=detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
