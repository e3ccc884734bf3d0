#!/usr/bin/env bash
# Installs a build with cmake --install, makes its packages with cpack,
# unpacks the .deb with dpkg-deb -x and the .tar.gz with tar, and runs the
# binary from each: every one must hold the program and its manual page.
#
#     package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The programs run on copies of the samples: a faulty build must not be
# able to change the checked-in files.
mkdir "$work/samples"
cp "$source"/samples/*.arc "$work/samples/"

expected='filename: plain.arc ,blocksize: 512 ,nbblock: 8 ,size: 4096 , OK!'
failed=0
check_tree() {  # what, root of the tree, its bin/ and man page below it
    local what=$1 binary=$2/$3 man_page=$2/$4
    local got
    got=$(cd "$work/samples" && "$binary" plain.arc) || true
    if [[ $got != "$expected" ]]; then
        echo "$what: $binary printed '$got', not '$expected'"
        failed=1
    fi
    if ! gzip -t "$man_page" 2>/dev/null; then
        echo "$what: no manual page at $man_page"
        failed=1
    fi
}

cmake --install "$build" --prefix "$work/installed" > "$work/install.log"
check_tree "cmake --install" "$work/installed" bin/arcinspect share/man/man1/arcinspect.1.gz

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/packages" > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
deb=$(echo "$work"/packages/arcinspect_*.deb)
tarball=$(echo "$work"/packages/arcinspect-*.tar.gz)

dpkg-deb -x "$deb" "$work/deb"
check_tree ".deb" "$work/deb" usr/bin/arcinspect usr/share/man/man1/arcinspect.1.gz
if [[ $(dpkg-deb -f "$deb" Package) != arcinspect ]]; then
    echo ".deb: the package is not called arcinspect"
    failed=1
fi

mkdir "$work/tarball"
tar -xzf "$tarball" -C "$work/tarball"
top=$(basename "$tarball" .tar.gz)
check_tree ".tar.gz" "$work/tarball/$top" bin/arcinspect share/man/man1/arcinspect.1.gz

exit $failed
