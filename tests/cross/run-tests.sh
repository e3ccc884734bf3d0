#!/usr/bin/env bash
# Builds arcinspect for one Linux CPU and checks it under qemu-user: its
# workflow preset runs the unit tests and the tests of its static tarball,
# then the end-to-end tests run against its program. Needs the CPU's cross
# compiler (g++-TRIPLET) and qemu-user, and the test preset's build, which
# is made here if it is missing.
#
#     tests/cross/run-tests.sh s390x|i686|aarch64|ppc64el
set -euo pipefail
cd "$(dirname "$0")/../.."
cpu=$1
started=$SECONDS

cmake --workflow --preset "$cpu"
if [[ ! -x build/test/tests/e2e_tests ]]; then
    cmake --preset test
    cmake --build --preset test
fi

# The CPU's triplet and qemu-user program, as its preset configured them.
setting() { sed -n "s/^$1:[A-Z]*=//p" "build/$cpu/CMakeCache.txt"; }
ARCINSPECT=$PWD/build/$cpu/arcinspect ARCINSPECT_CHECK=$PWD/build/$cpu/arcinspect-check ARCINSPECT_PLATFORM=emulated \
    ARCINSPECT_WRAPPER="$(setting ARCINSPECT_CROSS_QEMU) -L /usr/$(setting ARCINSPECT_CROSS_TARGET)" \
    ctest --preset e2e
echo "The $cpu build and its tests under qemu-user took $((SECONDS - started)) s"
