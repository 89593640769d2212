#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those missing.
#   deps.sh run    - what building and running the application needs
#   deps.sh test   - plus what the test suite and the simulated devices need, and the
#                    packaging tools (./package.sh, ctest -L packaging)
#   deps.sh extra  - plus clang (fuzz targets) and Xvfb (screenshots on a virtual display)
set -eu
what=${1:-run}
pkgs=(build-essential cmake pkg-config qtbase5-dev qttools5-dev qttools5-dev-tools
      libqt5serialport5-dev libqt5svg5-dev libhidapi-dev libusb-1.0-0-dev
      fonts-material-design-icons-iconfont)
if [ "$what" = test ] || [ "$what" = demo ]; then
    pkgs+=(umockdev libumockdev-dev)
fi
# The translation check (scripts/check-translations.py, ctest -R translations).
if [ "$what" = test ]; then
    pkgs+=(python3)
fi
# The packaging checks (ctest -L packaging) and ./package.sh.
if [ "$what" = test ]; then
    pkgs+=(desktop-file-utils appstream lintian groff-base man-db bash-completion dpkg-dev file
           libxml2-utils libglib2.0-bin shared-mime-info)
fi
if [ "$what" = extra ]; then
    pkgs+=(umockdev libumockdev-dev xvfb xauth clang)
fi

missing=()
for p in "${pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
elif command -v sudo >/dev/null 2>&1; then
    sudo apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
else
    echo "Please install these Debian packages first: ${missing[*]}" >&2
    exit 1
fi
