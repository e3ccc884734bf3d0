#!/usr/bin/env bash
# The packages' tests, one check per call, on packages that `make` builds
# once for all of them (a CTest fixture):
#
#     packages.sh make     BUILD_DIR WORK_DIR     cpack under umask 077 and 022
#     packages.sh umask    WORK_DIR               both umasks give the same bytes
#     packages.sh modes    WORK_DIR               0755 folders and programs, 0644 files
#     packages.sh programs WORK_DIR VERSION       stripped, no .comment, each one's ident string
#     packages.sh epoch    BUILD_DIR              SOURCE_DATE_EPOCH as cpack runs dates all
#     packages.sh install  BUILD_DIR SOURCE_DIR WORK_DIR
#                                                 cmake --install (under umask 077, its modes
#                                                 too), .deb, tarball and RPM run
#     packages.sh lintian  SOURCE_DIR WORK_DIR    lintian --pedantic -I finds nothing
#     packages.sh rpmlint  SOURCE_DIR WORK_DIR    rpmlint finds nothing unfiltered
#     packages.sh static   BUILD_DIR SOURCE_DIR WORK_DIR PIE [QEMU TRIPLET]
#                                                 the tarball's program needs nothing
#     packages.sh zip      SOURCE_DIR VERSION     the Windows .zip of the programs that
#                                                 $ARCINSPECT names runs under Wine, each
#                                                 .exe with its version resource
#
# A check exits 0 when it passes, 1 when it fails and 77 when it cannot run
# here. Every program runs on copies of the samples: a faulty build must not
# be able to change the checked-in files.
set -euo pipefail
check=$1
shift
failed=0
fail() { echo "$*"; failed=1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# What every package's programs print for the plain sample.
expected='filename: plain.arc ,blocksize: 512 ,nbblock: 8 ,size: 4096 , OK!'
expected_check='plain.arc: ok: size 4096'

samples() {  # a folder with copies of the samples
    mkdir -p "$scratch/samples"
    cp "$1"/samples/*.arc "$scratch/samples/"
    echo "$scratch/samples"
}

# Every package of the build, unpacked into its own folder under $scratch:
# the .deb's data, the tarball and the RPM's payload.
unpack_all() {
    local work=$1 package
    for package in "$work"/077/*.deb "$work"/077/*.tar.gz "$work"/077/*.rpm; do
        [[ -e $package ]] || continue
        local into="$scratch/unpacked/$(basename "$package")"
        mkdir -p "$into"
        case $package in
        *.deb) dpkg-deb -x "$package" "$into" ;;
        *.tar.gz) tar -xzf "$package" -C "$into" ;;
        *.rpm) (cd "$into" && rpm2cpio "$package" | cpio -idm --quiet) ;;
        esac
    done
}

case $check in
make)
    build=$1 work=$2
    rm -rf "$work"
    # cpack builds what is out of date first; under umask 077 that would
    # leave programs of mode 0700 in the build, which other tests run.
    cmake --build "$build" > "$work.build.log" 2>&1 || { cat "$work.build.log"; exit 1; }
    for mask in 077 022; do
        if ! (umask "$mask" && cpack --config "$build/CPackConfig.cmake" -B "$work/$mask") > "$work.$mask.log" 2>&1; then
            cat "$work.$mask.log"
            exit 1
        fi
        rm -rf "$work/$mask/_CPack_Packages"
    done
    ;;

umask)
    work=$1
    for package in "$work"/077/*; do
        cmp -s "$package" "$work/022/$(basename "$package")" ||
            fail "$(basename "$package") differs between umask 077 and umask 022"
    done
    ;;

modes)
    work=$1
    # Folders are listed by the packages' own tools, which show modes as
    # they are stored.
    for package in "$work"/077/*.deb "$work"/077/*.tar.gz "$work"/077/*.rpm; do
        [[ -e $package ]] || continue
        case $package in
        *.deb) listing=$(dpkg-deb -c "$package" | awk '{print $1, $6}') ;;
        *.tar.gz) listing=$(tar -tvzf "$package" | awk '{print $1, $6}') ;;
        *.rpm) listing=$(rpm -qplv "$package" | awk '{print $1, $9}') ;;
        esac
        while read -r mode path; do
            case $mode in
            d*) want=drwxr-xr-x ;;
            *) [[ $path == */bin/* ]] && want=-rwxr-xr-x || want=-rw-r--r-- ;;
            esac
            [[ $mode == "$want" ]] || fail "$(basename "$package"): $path has mode $mode, not $want"
        done <<< "$listing"
    done
    ;;

programs)
    work=$1 version=$2
    unpack_all "$work"
    for program in "$scratch"/unpacked/*/usr/bin/* "$scratch"/unpacked/*/*/bin/*; do
        [[ -e $program ]] || continue
        what=${program#"$scratch"/unpacked/}
        # Whole outputs, not pipes into grep -q: under pipefail, a writer cut
        # off by grep's early exit would fail the check.
        sections=$(readelf -S "$program")
        grep -q '\.symtab' <<< "$sections" && fail "$what is not stripped"
        grep -q '\.comment' <<< "$sections" && fail "$what still has a .comment section"
        grep -qx "@(#)$(basename "$program") $version" <<< "$(strings "$program")" ||
            fail "$what has no ident string @(#)$(basename "$program") $version"
        # The oldest systems, as the README gives them: a static program's
        # ELF note names the oldest Linux it runs on, for its CPU; a dynamic
        # one needs the newest glibc symbol version it uses.
        if grep -q 'Requesting program interpreter' <<< "$(readelf -l "$program")"; then
            newest=$(objdump -T "$program" | grep -o 'GLIBC_[0-9.]*' | sort -t. -k1,1 -k2,2n -u | tail -1)
            [[ $newest == GLIBC_2.34 ]] || fail "$what needs $newest, not the GLIBC_2.34 the README says"
        else
            machine=$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')
            case $machine in
            *X86-64* | *80386* | *S/390*) oldest=3.2.0 ;;
            *AArch64*) oldest=3.7.0 ;;
            *PowerPC64*) oldest=3.10.0 ;;
            *) oldest=unknown ;;
            esac
            grep -q "ABI: $oldest\$" <<< "$(readelf -n "$program")" ||
                fail "$what ($machine) does not say Linux $oldest, as the README does: $(readelf -n "$program" | grep ABI:)"
        fi
    done
    ;;

epoch)
    build=$1
    # A time other than the one the build was configured with.
    epoch=1700000000
    SOURCE_DATE_EPOCH=$epoch cpack -G TGZ --config "$build/CPackConfig.cmake" -B "$scratch/packages" \
        > "$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; exit 1; }
    tarball=$(echo "$scratch"/packages/arcinspect-*.tar.gz)
    times=$(tar -tvzf "$tarball" --full-time | awk '{print $4 "T" $5}' | sort -u)
    [[ $times == 2023-11-14T22:13:20 ]] || fail "the tarball's times are not SOURCE_DATE_EPOCH's: $times"
    mkdir "$scratch/unpacked"
    tar -xzf "$tarball" -C "$scratch/unpacked"
    dated=$(gzip -dc "$scratch"/unpacked/*/share/doc/arcinspect/changelog.gz | grep '^ -- ')
    [[ $dated == *"Tue, 14 Nov 2023 22:13:20 +0000" ]] || fail "the changelog is dated: $dated"
    ;;

install)
    build=$1 source=$2 work=$3
    copies=$(samples "$source")
    run() {  # what, the folder of the programs
        local got
        got=$(cd "$copies" && "$2/arcinspect" plain.arc) || true
        [[ $got == "$expected" ]] || fail "$1: $2/arcinspect printed '$got', not '$expected'"
        got=$(cd "$copies" && "$2/arcinspect-check" --all plain.arc) || true
        [[ $got == "$expected_check" ]] || fail "$1: $2/arcinspect-check printed '$got', not '$expected_check'"
    }
    man_page() {  # what, the folder of the pages
        local page
        for page in arcinspect arcinspect-check; do
            gzip -t "$2/$page.1.gz" 2>/dev/null || fail "$1: no manual page at $2/$page.1.gz"
        done
    }
    # Under umask 077, as the packages are made: the folders still 0755.
    (umask 077 && cmake --install "$build" --prefix "$scratch/installed") > /dev/null
    while read -r mode path; do
        case $mode in
        d*) want=drwxr-xr-x ;;
        *) [[ $path == bin/* ]] && want=-rwxr-xr-x || want=-rw-r--r-- ;;
        esac
        [[ $mode == "$want" ]] || fail "cmake --install under umask 077: ${path:-the prefix} has mode $mode, not $want"
    done < <(cd "$scratch/installed" && find . -printf '%M %P\n')
    run "cmake --install" "$scratch/installed/bin"
    man_page "cmake --install" "$scratch/installed/share/man/man1"

    unpack_all "$work"
    for deb in "$work"/077/*.deb; do
        [[ -e $deb ]] || continue
        run ".deb" "$scratch/unpacked/$(basename "$deb")/usr/bin"
        man_page ".deb" "$scratch/unpacked/$(basename "$deb")/usr/share/man/man1"
        [[ $(dpkg-deb -f "$deb" Package) == arcinspect ]] || fail ".deb: the package is not called arcinspect"
        [[ $(dpkg-deb -f "$deb" Depends) == "libc6 (>= "* ]] ||
            fail ".deb: its dependencies are '$(dpkg-deb -f "$deb" Depends)', not worked out from the program"
    done

    tarball=$(echo "$work"/077/arcinspect-*.tar.gz)
    top=$(basename "$tarball" .tar.gz)
    grep -qx "$top/" <<< "$(tar -tzf "$tarball")" || fail ".tar.gz: no entry for its top folder $top/"
    for file in README.md LICENSE; do
        [[ -f $scratch/unpacked/$top.tar.gz/$top/$file ]] || fail ".tar.gz: no $file"
    done
    run ".tar.gz" "$scratch/unpacked/$top.tar.gz/$top/bin"
    man_page ".tar.gz" "$scratch/unpacked/$top.tar.gz/$top/share/man/man1"

    for rpm in "$work"/077/*.rpm; do
        [[ -e $rpm ]] || continue
        # Installed as a host installs it, into a root of its own (as root;
        # otherwise its payload as unpacked above).
        root="$scratch/unpacked/$(basename "$rpm")"
        if [[ $(id -u) == 0 ]]; then
            root="$scratch/rpm-root"
            rpm --root "$root" --initdb
            # Debian's rpm warns that it is no way to install on Debian.
            rpm --root "$root" --nodeps --noscripts -i "$rpm" 2> "$scratch/rpm.err" ||
                fail "RPM: rpm -i failed: $(cat "$scratch/rpm.err")"
        fi
        run "RPM" "$root/usr/bin"
        man_page "RPM" "$root/usr/share/man/man1"
        owned=$(rpm -qpl "$rpm")
        for folder in /usr /usr/bin /usr/share /usr/share/man /usr/share/man/man1 /usr/share/doc; do
            grep -qx "$folder" <<< "$owned" && fail "RPM: owns the system folder $folder"
        done
    done
    ;;

lintian)
    source=$1 work=$2
    command -v lintian > /dev/null || { echo "lintian is not installed"; exit 77; }
    compgen -G "$work/077/*.deb" > /dev/null || { echo "this build makes no .deb (dpkg-shlibdeps is missing)"; exit 77; }
    # Every override says why, in the comment above it.
    previous=""
    while IFS= read -r line; do
        [[ $line == arcinspect:* && $previous != "#"* ]] && fail "lintian override without a reason: $line"
        previous=$line
    done < "$source/packaging/lintian-overrides"
    # As root, lintian says so on standard error; that is no finding.
    findings=$(lintian --pedantic -I --no-tag-display-limit "$work"/077/*.deb 2> "$scratch/lintian.err") || true
    grep -v 'running with root privileges' "$scratch/lintian.err" || true
    [[ -z $findings ]] || fail "lintian: $findings"
    ;;

rpmlint)
    source=$1 work=$2
    command -v rpmlint > /dev/null || { echo "rpmlint is not installed"; exit 77; }
    compgen -G "$work/077/*.rpm" > /dev/null || { echo "this build makes no RPM"; exit 77; }
    report=$(rpmlint -c "$source/packaging/rpmlint.toml" "$work"/077/*.rpm 2>&1) || true
    grep -q ' 0 errors, 0 warnings' <<< "$report" || fail "rpmlint: $report"
    ;;

static)
    build=$1 source=$2 work=$3 pie=$4 qemu=${5:-} triplet=${6:-}
    unpack_all "$work"
    folder=$(echo "$scratch"/unpacked/arcinspect-*.tar.gz/arcinspect-*/bin)
    for binary in "$folder/arcinspect" "$folder/arcinspect-check"; do
        grep -q 'INTERP\|Requesting program interpreter' <<< "$(readelf -l "$binary")" &&
            fail "$binary asks for a program interpreter"
        grep -q NEEDED <<< "$(readelf -d "$binary")" && fail "$binary needs shared libraries"
        # Address randomisation where the CPU's C library allows a static PIE.
        type=$(readelf -h "$binary" | awk '/Type:/ {print $2}')
        if [[ $pie == ON ]]; then
            [[ $type == DYN ]] || fail "$binary is not position-independent (type $type)"
        else
            [[ $type == EXEC ]] || fail "$binary is of type $type, not a plain static program"
        fi
    done
    if [[ $pie == ON ]]; then
        echo "static-pie: address randomisation kept"
    else
        echo "plain static: no address randomisation (no rcrt1.o for this CPU)"
    fi

    copies=$(samples "$source")
    args=(plain.arc thread.arc missing.arc open-ended.arc bad-magic.arc mismatch.arc)
    # Each program of the tarball against the build's dynamic one: the same
    # output, and arcinspect-check's exit status too.
    for program in arcinspect arcinspect-check; do
        options=()
        [[ $program == arcinspect-check ]] && options=(--format=jsonl)
        # Each run's output, then its exit status.
        run_into() {  # file stem, command...
            local stem=$1 status=0
            shift
            "$@" > "$stem.out" 2> "$stem.err" || status=$?
            echo "exit $status" >> "$stem.out"
        }
        if [[ -n $qemu ]]; then
            # With an empty library path, qemu finds nothing to load for it.
            mkdir -p "$scratch/empty"
            (cd "$copies" && run_into "$scratch/static" "$qemu" -L "$scratch/empty" "$folder/$program" \
                 "${options[@]}" "${args[@]}")
            (cd "$copies" && run_into "$scratch/dynamic" "$qemu" -L "/usr/$triplet" "$build/$program" \
                 "${options[@]}" "${args[@]}")
        else
            # In an empty root, with only itself and the samples (chroot needs root).
            [[ $(id -u) == 0 ]] || { echo "chroot needs root"; exit 77; }
            rm -rf "$scratch/root"
            mkdir "$scratch/root"
            cp "$folder/$program" "$scratch/root/$program"
            cp "$copies"/*.arc "$scratch/root/"
            run_into "$scratch/static" chroot "$scratch/root" "/$program" "${options[@]}" "${args[@]}"
            (cd "$copies" && run_into "$scratch/dynamic" "$build/$program" "${options[@]}" "${args[@]}")
        fi
        for stream in out err; do
            cmp -s "$scratch/static.$stream" "$scratch/dynamic.$stream" ||
                fail "$program: standard $stream differs between the static and the dynamic build: $(diff "$scratch/static.$stream" "$scratch/dynamic.$stream")"
        done
        [[ $(wc -l < "$scratch/static.out") -gt 1 ]] || fail "the static $program printed nothing"
    done
    ;;

zip)
    source=$1 version=$2
    [[ ${ARCINSPECT_PLATFORM:-} == windows ]] || { echo "only for a Windows build, under Wine"; exit 77; }
    windows_build=$(dirname "$ARCINSPECT")
    cpack -G ZIP --config "$windows_build/CPackConfig.cmake" -B "$scratch/zip" > "$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log"; exit 1; }
    unzip -q "$scratch"/zip/arcinspect-*.zip -d "$scratch/unzipped"
    top=$(echo "$scratch"/unzipped/arcinspect-*)
    for file in README.md LICENSE; do
        cmp -s "$top/$file" "$source/$file" || fail ".zip: $file is not the source's, as it is"
    done
    copies=$(samples "$source")
    got=$(cd "$copies" && $ARCINSPECT_WRAPPER "$top/bin/arcinspect.exe" plain.arc | tr -d '\r') || true
    [[ $got == "$expected" ]] || fail ".zip: arcinspect.exe printed '$got', not '$expected'"
    got=$(cd "$copies" && $ARCINSPECT_WRAPPER "$top/bin/arcinspect-check.exe" --all plain.arc | tr -d '\r') || true
    [[ $got == "$expected_check" ]] || fail ".zip: arcinspect-check.exe printed '$got', not '$expected_check'"
    for program in arcinspect arcinspect-check; do
        grep -q "^@(#)$program [0-9]" <<< "$(strings "$top/bin/$program.exe")" ||
            fail ".zip: $program.exe has no ident string"
        # The version resource and the manifest, as windres reads them back
        # from the built file.
        resources=$(x86_64-w64-mingw32-windres -i "$top/bin/$program.exe" -J coff -O rc)
        numbers=${version//./, }
        for wanted in "FILEVERSION $numbers, 0" "PRODUCTVERSION $numbers, 0" \
                      "VALUE \"ProductVersion\", \"$version\"" "VALUE \"FileVersion\", \"$version\"" \
                      "VALUE \"OriginalFilename\", \"$program.exe\"" \
                      "name=\"\"$program\"\" version=\"\"$version.0\"\""; do
            grep -qF "$wanted" <<< "$resources" || fail ".zip: $program.exe's resources lack: $wanted"
        done
    done
    ;;

*)
    echo "packages.sh: no check called $check"
    exit 2
    ;;
esac
exit $failed
