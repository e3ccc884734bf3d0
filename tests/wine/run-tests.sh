#!/usr/bin/env bash
# Builds arcinspect.exe and runs the end-to-end tests against it under Wine,
# then builds the unit tests for Windows and runs them under Wine too, in a
# Wine prefix of its own under build/. Needs g++-mingw-w64-x86-64 (and its
# posix thread model, g++-mingw-w64-x86-64-posix, for the unit tests) and
# wine64, and the test preset's build (made here if it is missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS

wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}

cmake --preset windows
cmake --build --preset windows
cmake --preset windows-tests -DCMAKE_CROSSCOMPILING_EMULATOR="$wine"
cmake --build --preset windows-tests
if [[ ! -x build/test/tests/e2e_tests ]]; then
    cmake --preset test
    cmake --build --preset test
fi

wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")
export WINEPREFIX=$PWD/build/wine-prefix
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and there is no network to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="

"$wine" wineboot -i
# One Wine server for all the runs, instead of one starting with each: the
# one wineboot started is let go first.
"$wineserver" -w
"$wineserver" -p
trap '"$wineserver" -k || true' EXIT

# The first program also starts Wine's services, which then serve every run.
"$wine" build/windows-tests/tests/wine/arcinspect_error_texts.exe > build/windows-tests/error-texts.txt
# The end-to-end tests against arcinspect.exe and arcinspect-check.exe,
# every run of them under Wine.
ARCINSPECT=$PWD/build/windows/arcinspect.exe ARCINSPECT_CHECK=$PWD/build/windows/arcinspect-check.exe \
    ARCINSPECT_PLATFORM=windows \
    ARCINSPECT_ERROR_TEXTS=$PWD/build/windows-tests/error-texts.txt ARCINSPECT_WRAPPER=$wine \
    ctest --preset e2e
ctest --preset windows-tests
echo "Windows build and its tests under Wine took $((SECONDS - started)) s"
