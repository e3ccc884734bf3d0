#!/usr/bin/env bash
# Makes the .deb of a build with cpack and runs lintian on it: any error or
# warning fails. Skipped where lintian is not installed.
#
#     lintian_test.sh BUILD_DIR
set -euo pipefail
build=$1
command -v lintian > /dev/null || { echo "lintian is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
# As root, lintian says so on standard error; that is no finding.
lintian --fail-on error,warning --no-tag-display-limit "$work"/arcinspect_*.deb 2> "$work/lintian.err" || {
    grep -v 'running with root privileges' "$work/lintian.err" || true
    exit 1
}
