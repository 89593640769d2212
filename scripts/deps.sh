#!/usr/bin/env bash
# Installs the Debian 12 packages a command of this project needs, only those
# missing, without Recommends, and says how many and how much it downloads
# before it starts. Several sets may be named at once.
#   deps.sh run      build and run the application (./run.sh)
#   deps.sh test     run plus what the test suite needs (./test.sh)
#   deps.sh package  run plus what ./package.sh needs to pack the .deb
#   deps.sh demo     run plus the simulated devices (./run.sh --demo)
#   deps.sh extra    test plus clang (scripts/fuzz.sh) and Xvfb (tests/e2e/screenshots.sh)
#   deps.sh lab      what the device lab needs (tests/vmlab): QEMU, a static
#                    busybox for its initramfs, udev for udevd inside it
# Packages are installed with apt-get as root, through sudo otherwise; without
# either it prints what to install and fails.
#
# lrelease and lupdate (the translations) need nothing but QtCore, but the only
# Debian package that carries them, qttools5-dev-tools, depends on the help
# viewer (QtWebKit) and the documentation generator (libclang, LLVM): 56 MB of
# downloads the build never uses. Unless that package is installed already,
# its two programs are unpacked from the package file into .deps/qttools/
# (cmake/YrLinguistTools.cmake finds them there); nothing is installed for them.
set -eu
cd "$(dirname "$0")/.."

# The compiler, CMake, and the libraries the application links, with their
# headers and CMake files; the icon font is built into the program. The flash
# records are kept through Qt SQL's SQLite driver and gathered on a shared
# server through its PostgreSQL driver (both are plugins loaded at run time).
build=(g++ make cmake pkg-config qtbase5-dev libqt5serialport5-dev libqt5svg5-dev libhidapi-dev
       libusb-1.0-0-dev libudev-dev fonts-material-design-icons-iconfont libqt5sql5-sqlite
       libqt5sql5-psql)
# The simulated devices (sim/): umockdev's library and its LD_PRELOAD shim.
sim=(umockdev libumockdev-dev)
# The device lab (tests/vmlab): QEMU boots the distribution's kernel with an
# initramfs around a static busybox; udevd runs inside for the permission
# checks. The kernel itself is fetched by the lab (apt-get download).
lab=(qemu-system-x86 busybox-static udev)

pkgs=()
for what in "${@:-run}"; do
    case $what in
        run) pkgs+=("${build[@]}") ;;
        # python3: configuring the tests (scripts/check-translations.py).
        demo) pkgs+=("${build[@]}" "${sim[@]}" python3) ;;
        # dpkg-dev: dpkg-buildflags, and dpkg-shlibdeps for CPack's library
        # dependencies; file: CPack tells programs from data with it.
        package) pkgs+=("${build[@]}" dpkg-dev file) ;;
        # The packaging checks (tests/packaging, ctest -L packaging): the .deb
        # and its lint (dpkg-dev, file, lintian), the desktop entry and MIME
        # type (desktop-file-utils, shared-mime-info, libglib2.0-bin's gio),
        # the AppStream file (appstream, libxml2-utils' xmllint), the manual
        # page (groff-base, man-db) and the completion (bash-completion); and
        # the device lab (label vm); a PostgreSQL server that the records
        # tests start in a temporary folder (initdb, pg_ctl).
        test | extra)
            pkgs+=("${build[@]}" "${sim[@]}" python3 dpkg-dev file lintian desktop-file-utils
                   shared-mime-info libglib2.0-bin appstream libxml2-utils groff-base man-db
                   bash-completion "${lab[@]}" postgresql)
            # The fuzz targets build with clang; the screenshots need an X
            # server (Xvfb, with xauth for xvfb-run).
            [ "$what" = extra ] && pkgs+=(clang xvfb xauth)
            ;;
        lab) pkgs+=("${lab[@]}") ;;
        *)
            echo "deps.sh: unknown set '$what' (run, test, package, demo, extra, lab)" >&2
            exit 2
            ;;
    esac
done

# Runs a command as root: directly, through sudo, or not at all (status 1).
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        return 1
    fi
}

needs_linguist=0
for what in "${@:-run}"; do
    [ "$what" = lab ] || needs_linguist=1
done
qttools=.deps/qttools
qtversion=$(dpkg-query -W -f='${Version}' libqt5core5a 2>/dev/null || true)
linguist_missing() {
    [ $needs_linguist -eq 1 ] && [ ! -x /usr/lib/qt5/bin/lrelease ] \
        && { [ ! -x $qttools/usr/lib/qt5/bin/lrelease ] \
             || [ "$(cat $qttools/qtversion 2>/dev/null)" != "$qtversion" ]; }
}

missing=()
for p in "${pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        case " ${missing[*]} " in *" $p "*) ;; *) missing+=("$p") ;; esac
    fi
done
[ ${#missing[@]} -eq 0 ] && ! linguist_missing && exit 0

can_root() { [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null 2>&1; }

updated=0
if [ ${#missing[@]} -gt 0 ]; then
    if ! can_root; then
        echo "deps.sh: as root, run: apt-get install --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    as_root apt-get update -qq || { echo "deps.sh: apt-get update failed" >&2; exit 1; }
    updated=1
    # What apt is about to fetch: one line per package file with its size.
    uris=$(as_root apt-get install -y -qq --no-install-recommends --print-uris "${missing[@]}")
    count=$(grep -c "^'" <<<"$uris" || true)
    bytes=$(awk "/^'/ { s += \$3 } END { print s + 0 }" <<<"$uris")
    printf 'deps.sh: installing %d Debian packages, %s MB to download, for %s\n' \
        "$count" "$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')" "${missing[*]}" >&2
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    qtversion=$(dpkg-query -W -f='${Version}' libqt5core5a 2>/dev/null || true)
fi

if linguist_missing; then
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    # apt's download user must be able to write where the file goes.
    chmod 755 "$tmp"
    [ "$(id -u)" -ne 0 ] || chown _apt "$tmp" 2>/dev/null || true
    echo "deps.sh: unpacking lrelease and lupdate from qttools5-dev-tools into $qttools" >&2
    # Package lists that were never fetched (a fresh system) know no such package.
    if ! (cd "$tmp" && apt-get download -qq qttools5-dev-tools 2>/dev/null); then
        if [ $updated -eq 1 ] || ! can_root || ! as_root apt-get update -qq \
            || ! (cd "$tmp" && apt-get download -qq qttools5-dev-tools); then
            echo "deps.sh: could not download qttools5-dev-tools" >&2
            exit 1
        fi
    fi
    rm -rf "$qttools"
    mkdir -p "$qttools"
    dpkg-deb -x "$tmp"/qttools5-dev-tools_*.deb "$tmp/unpacked"
    mkdir -p "$qttools/usr/lib/qt5/bin"
    cp "$tmp/unpacked/usr/lib/qt5/bin/lrelease" "$tmp/unpacked/usr/lib/qt5/bin/lupdate" \
        "$qttools/usr/lib/qt5/bin/"
    echo "$qtversion" >"$qttools/qtversion"
fi
