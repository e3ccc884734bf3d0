#!/usr/bin/env bash
# Builds the packages from two clones at different paths, under different
# umasks and with nothing set in the environment, and compares them byte for
# byte: the .deb, the RPM, the .tar.gz and, where MinGW-w64 is installed, the
# Windows .zip must be the same. Each clone gets the files of the working
# tree as they are, so that uncommitted work is what is tested.
#
#     reproducible_test.sh SOURCE_DIR
set -euo pipefail
source=$1
git -C "$source" rev-parse --git-dir > /dev/null 2>&1 || { echo "not a git checkout"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH
windows=no
command -v x86_64-w64-mingw32-g++ > /dev/null && windows=yes

build() {  # the clone's folder, the umask to build under
    git clone --quiet "$source" "$1"
    git -C "$source" ls-files -z --cached --others --exclude-standard |
        (cd "$source" && tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$1"
    (umask "$2" && cd "$1" && {
        cmake --preset release && cmake --build --preset release && (cd build/release && cpack)
        if [[ $windows == yes ]]; then
            cmake --preset windows && cmake --build --preset windows && (cd build/windows && cpack)
        fi
    } > build.log 2>&1) || { cat "$1/build.log"; exit 1; }
}
build "$work/one/arcinspect" 022
build "$work/second-clone/further/down/arcinspect" 077

failed=0
cd "$work/one/arcinspect"
shopt -s nullglob  # only the kinds of package this machine makes
packages=(build/release/*.deb build/release/*.rpm build/release/*.tar.gz)
[[ $windows == yes ]] && packages+=(build/windows/*.zip)
for package in "${packages[@]}"; do
    if ! cmp "$package" "$work/second-clone/further/down/arcinspect/$package"; then
        echo "$package differs between the two clones"
        failed=1
    fi
done
echo "compared: ${packages[*]}"
exit $failed
