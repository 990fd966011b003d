#!/usr/bin/env bash
# Installs what is missing, builds both targets (and the sanitizer build) and runs every test.
# The Linux build includes the benchmarks (GATEWAY_BENCH), so that they are built, not run, on
# every pass and never fall behind the code they measure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/install-deps.sh

build() {  # build DIR CMAKE-ARGS...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  check_tiers "$dir"
  cmake --build "$dir" -j "$jobs"
}

# Every test belongs to a tier (unit, e2e, fault, fuzz), so that `ctest -L TIER` misses none.
check_tiers() {  # check_tiers DIR
  local unlabelled
  unlabelled=$(ctest --test-dir "$1" -N -LE '^(unit|e2e|fault|fuzz)$' |
                 sed -n 's/^ *Test *#[0-9]*: //p')
  if [ -n "$unlabelled" ]; then
    echo "tests without a tier label in $1:" $unlabelled >&2
    exit 1
  fi
}

echo "== The tree follows .clang-format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "== Linux x86-64"
build build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATEWAY_BENCH=ON
ctest --test-dir build/linux --output-on-failure -j "$jobs"

echo "== Debian package: built, units verified, installed, serving one request, purged"
deploy/package-check.sh build/linux

echo "== Linux x86-64, AddressSanitizer and UndefinedBehaviorSanitizer"
build build/asan -DCMAKE_BUILD_TYPE=Debug -DGATEWAY_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== 32-bit Windows under wine"
# The Windows programs converse with the node built for Linux above.
build build/win32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw32.cmake" \
  -DAPPCNODE_PATH="$root/build/linux/appcnode/appcnode"
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
wineserver -p 30 || true
# The first program a fresh wineserver starts finds its output pipes held by the prefix's own
# processes; a throwaway command takes that turn, so that no test waits on it.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
ctest --test-dir build/win32 --output-on-failure -j "$jobs"

echo "== 32-bit Windows packages: the zip and the MSI (built and tested under wine above)"
cmake --build build/win32 --target package msi
cmake -E tar tf build/win32/package/gateway-win32.zip
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)
msi=build/win32/package/gateway-win32-$version.msi
msiinfo tables "$msi" | sort | tr '\n' ' '; echo
msiextract -l "$msi"
msiinfo export "$msi" ServiceInstall

echo "== 32-bit Windows, the platform's DLLs under names of a site: the binding tests"
# Only what the binding tests need: the programs, the stand-in and the recording DLLs.
cmake -S . -B build/win32-names -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw32.cmake" \
  -DGATEWAY_APPC_DLL=siteappc.dll -DGATEWAY_CSV_DLL=sitecsv.dll >/dev/null
cmake --build build/win32-names -j "$jobs" --target netgate hostgate probeout probein \
  recording_appc_dll recording_csv_dll
ctest --test-dir build/win32-names --output-on-failure -L binding

echo "== Fuzz targets, a short fixed run each"
scripts/fuzz.sh
