#!/usr/bin/env bash
# Builds the Debian package build/yrhiddfu_<version>_amd64.deb: the product
# alone (no tests, no simulator) in build-package/, with Debian's hardening
# flags, packed by CPack. Needs the build dependencies (scripts/deps.sh run)
# and dpkg-dev for the library dependencies (scripts/deps.sh test has it).
set -eu
cd "$(dirname "$0")"
scripts/deps.sh run
for tool in dpkg-shlibdeps dpkg-buildflags; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/deps.sh test" >&2; exit 1; }
done

# The flags a Debian package build uses (fortified functions, stack
# protector, full RELRO and immediate binding).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS=$(dpkg-buildflags --get CFLAGS) CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS) \
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS) LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS

cmake -S . -B build-package -DYR_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-package -j"$(nproc)"
mkdir -p build
(cd build-package && cpack -D CPACK_OUTPUT_FILE_PREFIX="$PWD/../build")
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
    build-package/CPackConfig.cmake | head -1)
deb=build/yrhiddfu_${version}_amd64.deb
[ -f "$deb" ] || { echo "package.sh: $deb was not made" >&2; exit 1; }
echo "$deb"
