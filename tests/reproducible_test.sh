#!/usr/bin/env bash
# Builds the packages from two clones at different paths, with nothing set
# in the environment, and compares them byte for byte: the .deb and the
# .tar.gz must be the same. Each clone gets the files of the working tree
# as they are, so that uncommitted work is what is tested.
#
#     reproducible_test.sh SOURCE_DIR
set -euo pipefail
source=$1
git -C "$source" rev-parse --git-dir > /dev/null 2>&1 || { echo "not a git checkout"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH

build() {  # the clone's folder
    git clone --quiet "$source" "$1"
    git -C "$source" ls-files -z --cached --others --exclude-standard |
        (cd "$source" && tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$1"
    (cd "$1" && cmake --preset release > build.log 2>&1 && cmake --build --preset release >> build.log 2>&1 &&
         cd build/release && cpack >> ../../build.log 2>&1) || { cat "$1/build.log"; exit 1; }
}
build "$work/one/arcinspect"
build "$work/second-clone/further/down/arcinspect"

failed=0
for package in arcinspect_1.0.0_amd64.deb arcinspect-1.0.0-Linux.tar.gz; do
    if ! cmp "$work/one/arcinspect/build/release/$package" \
             "$work/second-clone/further/down/arcinspect/build/release/$package"; then
        echo "$package differs between the two clones"
        failed=1
    fi
done
exit $failed
