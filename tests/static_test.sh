#!/usr/bin/env bash
# The tarball's bin/arcinspect needs nothing beside it: it has no program
# interpreter and no shared library, and run in an empty root (chroot, with
# only itself and the sample files) it prints what the dynamic build prints
# on the same files. Skipped unless run as root, whom chroot needs.
#
#     static_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
[[ $(id -u) == 0 ]] || { echo "chroot needs root"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G TGZ --config "$build/CPackConfig.cmake" -B "$work/packages" > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
mkdir "$work/tarball"
tar -xzf "$work"/packages/arcinspect-*.tar.gz -C "$work/tarball"
binary=$(echo "$work"/tarball/arcinspect-*/bin/arcinspect)

failed=0
if readelf -l "$binary" | grep -q 'INTERP\|Requesting program interpreter'; then
    echo "$binary asks for a program interpreter"
    failed=1
fi
if readelf -d "$binary" | grep -q NEEDED; then
    echo "$binary needs shared libraries:"
    readelf -d "$binary" | grep NEEDED
    failed=1
fi
if [[ $(readelf -h "$binary" | awk '/Type:/ {print $2}') != DYN ]]; then
    echo "$binary is not position-independent"
    failed=1
fi

mkdir "$work/root" "$work/copies"
cp "$binary" "$work/root/arcinspect"
cp "$source"/samples/*.arc "$work/root/"
cp "$source"/samples/*.arc "$work/copies/"
args=(plain.arc thread.arc missing.arc open-ended.arc bad-magic.arc mismatch.arc)
chroot "$work/root" /arcinspect "${args[@]}" > "$work/static.out" 2> "$work/static.err"
(cd "$work/copies" && "$build/arcinspect" "${args[@]}" > "$work/dynamic.out" 2> "$work/dynamic.err")
for stream in out err; do
    if ! cmp -s "$work/static.$stream" "$work/dynamic.$stream"; then
        echo "standard $stream differs between the static and the dynamic build:"
        diff "$work/static.$stream" "$work/dynamic.$stream" || true
        failed=1
    fi
done
if [[ ! -s "$work/static.out" ]]; then
    echo "the static build printed nothing in the empty root"
    failed=1
fi
exit $failed
