#!/usr/bin/env bash
# Snapshot benchmarks on a 1920x1080 Xvfb screen: the encoder against cjpeg
# and the whole snapshot path natively, then the same under Wine.
# Usage: bench/snapshot/run.sh [ITERATIONS]
#   LINUX_BUILD   native build folder (default build/linux)
#   WINDOWS_BUILD Windows build folder (default build/win32 where 32-bit code
#                 runs, else build/win64); both need the target snapshot_bench.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
iterations=${1:-15}

linux_build=${LINUX_BUILD:-build/linux}
if [ -z "${WINDOWS_BUILD:-}" ]; then
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then WINDOWS_BUILD=build/win32; else WINDOWS_BUILD=build/win64; fi
fi

unset DISPLAY
export TAVIX_SCREEN=1920x1080x24
source scripts/lib/xvfb.sh
start_xvfb

native=$linux_build/bench/snapshot/snapshot_bench
if [ -x "$native" ]; then
  echo "== native ($native)"
  "$native" encode "$iterations" cjpeg
  "$native" path "$iterations"
else
  echo "== native: $native not built (cmake --build $linux_build --target snapshot_bench)"
fi

windows=$WINDOWS_BUILD/bench/snapshot/snapshot_bench.exe
if [ -f "$windows" ]; then
  echo "== Wine ($windows)"
  # The mingw cjpeg of the same libjpeg-turbo build; its times include Wine's process start.
  case "$WINDOWS_BUILD" in *64*) deps=build/deps/libjpeg-turbo-mingw64 ;; *) deps=build/deps/libjpeg-turbo-mingw ;; esac
  if [ -f "$deps/bin/cjpeg.exe" ]; then
    scripts/wine-run "$windows" encode "$iterations" "Z:${root//\//\\}\\${deps//\//\\}\\bin\\cjpeg.exe"
  fi
  scripts/wine-run "$windows" path "$iterations"
else
  echo "== Wine: $windows not built (cmake --build $WINDOWS_BUILD --target snapshot_bench)"
fi
