#!/usr/bin/env bash
# Takes the documentation's screenshots of the DFU panel (docs/panel-*.png)
# from the running application among the demo's simulated devices, on a
# virtual X display (Xvfb). Every picture starts from the same settings,
# tests/e2e/screenshots.conf (the first-run question answered), so that it
# shows what it is named after; tests/mainwindow/tst_mainwindow_scenes.cpp
# checks those scenes.
#   tests/e2e/screenshots.sh [BUILD_DIR]      (default: build)
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build}
bin=$build/bin
for tool in yrhiddfu yrdfu-sim dfupack yr-screengrab; do
    [ -x "$bin/$tool" ] || { echo "screenshots: $bin/$tool is missing" >&2; exit 1; }
done

tmp=$(mktemp -d)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/home" "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/runtime
export LC_ALL=C.UTF-8 LANG=C.UTF-8
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 2200x1600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done

# The demo's devices and package, without starting the demo itself (a run
# that prints the version and ends; its dump folder goes with the rest).
YR_BUILD_DIR=$build YR_DEMO_DIR=$tmp/demo scripts/demo.sh --version >/dev/null 2>&1 || true
devices=$tmp/demo/devices.json
package=$tmp/demo/demo-firmware.dfu
[ -f "$devices" ] && [ -f "$package" ] || { echo "screenshots: demo files missing" >&2; exit 1; }

# shot NAME SECONDS [VAR=VALUE...] -- ARGS...: starts the application with
# those variables set, grabs the screen after SECONDS, then ends it.
shot() {
    local name=$1 wait=$2
    shift 2
    local vars=()
    while [ "$1" != "--" ]; do
        vars+=("$1")
        shift
    done
    shift
    mkdir -p "$XDG_CONFIG_HOME/Ferrund"
    cp tests/e2e/screenshots.conf "$XDG_CONFIG_HOME/Ferrund/YRHidDFU.conf"
    env "${vars[@]}" "$bin/yrdfu-sim" --quiet --devices "$devices" -- "$bin/yrhiddfu" "$@" \
        >/dev/null 2>&1 &
    local pid=$!
    sleep "$wait"
    "$bin/yr-screengrab" "docs/$name.png"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "docs/$name.png"
}

# A package big enough that the write runs for a while: the flashing picture
# shows the speed and the time left under the progress bar.
LC_ALL=C awk 'BEGIN { for (i = 0; i < 49152; i++) printf "%c", (i * 11 + 5) % 251 + 1 }' \
    >"$tmp/big.bin"
"$bin/dfupack" create "$tmp/big.bin" "$tmp/big.dfu" --hardware-id 0x00005944 \
    --description "Demo firmware 1.1" >/dev/null
big=$tmp/big.dfu

mkdir -p docs
shot mainwindow-light 4 --
shot mainwindow-dark 4 -- --force-dark
shot panel-connected 8 -- --type boot1
shot panel-flashing 14 -- --type boot1 --file "$big" --accept
shot panel-dark 5 -- --force-dark --type boot3 --device ttyUSB0 --address 5 --baud 115200 \
    --file "$package" --accept
shot panel-scale2 14 QT_SCALE_FACTOR=2 -- --type boot1 --file "$big" --accept
shot panel-russian 14 -- --lang ru --type boot1 --file "$big" --accept
