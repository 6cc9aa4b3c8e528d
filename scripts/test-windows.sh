#!/usr/bin/env bash
# Cross-builds the window-free layers (core without the web service client, files) with their
# tests for Windows and runs them under Wine, in a Wine prefix of their own in the build folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="$root/build-windows"

packages=(g++-mingw-w64-x86-64-posix mingw-w64 wine64 googletest cmake ninja-build nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  echo "test-windows: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=${TELVA_JOBS:-$(nproc)}
cmake -S tests/windows -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" -j"$jobs"

wine=/usr/lib/wine/wine64
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko prompts in a fresh prefix
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: creating the Wine prefix"
  "$wine" wineboot --init >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi

failed=()
passed=0
while read -r test; do
  [ -n "$test" ] || continue
  echo "test-windows: $test"
  if (cd "$build" && "$wine" "bin/$test.exe" --gtest_brief=1); then
    passed=$((passed + 1))
  else
    failed+=("$test")
  fi
done < "$build/tests.txt"

[ ${#failed[@]} -eq 0 ] || echo "test-windows: FAILED: ${failed[*]}"
# A closing line counting the test programs.
echo "windows: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
