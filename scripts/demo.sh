#!/usr/bin/env bash
# Starts YRHidDFU among simulated devices, for trying it without hardware:
#   scripts/demo.sh [application options]      (normally through ./run.sh --demo)
# The devices: "WDG DFU" (USB HID only, with SPI storage), "UPY DFU" (USB HID
# with the fast bulk interface), and two devices on an RS485 bus behind
# ttyUSB0 (addresses 5 and 9). They run on the timing of real devices. A
# sample package for their board, demo-firmware.dfu, is written to build/demo/.
# Runs that need no window (--accept without a display, --list, --json, --all,
# --dry-run, --serial) need no display either; the window needs one.
# When the application ends, each device's memory and message log are dumped
# to a folder of the run's own, build/demo/runs/<time>/dump; build/demo/dump
# links to the latest. YR_BUILD_DIR and YR_DEMO_DIR choose other folders.
set -eu
cd "$(dirname "$0")/.."
bin=${YR_BUILD_DIR:-build}/bin
demo=${YR_DEMO_DIR:-${YR_BUILD_DIR:-build}/demo}
for tool in yrhiddfu yrdfu-sim dfupack; do
    if [ ! -x "$bin/$tool" ]; then
        echo "demo: $bin/$tool is missing; build with ./run.sh --demo" >&2
        exit 1
    fi
done

board=0x00005944
mkdir -p "$demo"
# A repeatable 24 KiB image, so that dumps can be compared between runs.
if [ ! -f "$demo/demo-image.bin" ]; then
    LC_ALL=C awk 'BEGIN { for (i = 0; i < 24576; i++) printf "%c", (i * 7 + 13) % 251 + 1 }' \
        > "$demo/demo-image.bin"
fi
"$bin/dfupack" create "$demo/demo-image.bin" "$demo/demo-firmware.dfu" \
    --hardware-id "$board" --description "Demo firmware 1.0" >/dev/null

cat > "$demo/devices.json" <<JSON
{
  "devices": [
    {"type": "hid", "product": "WDG DFU", "serial": "WDG0001", "hardwareId": "$board",
     "space": 65536, "info": "WDG bootloader 1.2 S"},
    {"type": "bulk", "product": "UPY DFU", "serial": "UPY0001", "hardwareId": "$board",
     "space": 262144, "info": "UPY bootloader 2.0"},
    {"type": "serial", "port": "ttyUSB0", "address": 5, "name": "IO-8 DFU",
     "hardwareId": "$board", "space": 32768, "info": "IO-8 boot 1.4 S"},
    {"type": "serial", "port": "ttyUSB0", "address": 9, "name": "IO-16 DFU",
     "hardwareId": "$board", "space": 32768, "info": "IO-16 boot 1.4"}
  ]
}
JSON

# Without a display only the runs without a window can go ahead.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    windowless=0
    for arg in "$@"; do
        case $arg in
            --accept | -a | --list | --json | --all | --dry-run | --serial | --serial=* \
                | --version | -v | --help | -h) windowless=1 ;;
        esac
    done
    if [ $windowless -eq 0 ]; then
        cat >&2 <<TXT
demo: there is no display for the window (DISPLAY and WAYLAND_DISPLAY are unset).
      Run it unattended, e.g.
        ./run.sh --demo --type boot1 --file $demo/demo-firmware.dfu --accept
      or give it a virtual display: scripts/deps.sh extra installs xvfb-run, then
        xvfb-run -a ./run.sh --demo
TXT
        exit 2
    fi
fi

# Each run dumps into a folder of its own; build/demo/dump is the latest.
mkdir -p "$demo/runs"
stamp=$(date +%Y%m%d-%H%M%S)
run=$demo/runs/$stamp
n=1
while ! mkdir "$run" 2>/dev/null; do
    n=$((n + 1))
    [ $n -le 100 ] || { echo "demo: cannot make a folder in $demo/runs" >&2; exit 1; }
    run=$demo/runs/$stamp-$n
done
if [ -e "$demo/dump" ] && [ ! -L "$demo/dump" ]; then
    # A dump from before runs had folders of their own.
    mkdir "$demo/runs/earlier-$stamp" && mv "$demo/dump" "$demo/runs/earlier-$stamp/"
fi
ln -sfn "runs/${run##*/}/dump" "$demo/dump"

cat >&2 <<TXT
demo: simulated devices: "WDG DFU" (boot1 (Boot A)), "UPY DFU" with bulk (boot2 (Boot B)),
      "IO-8 DFU" at address 5 and "IO-16 DFU" at 9 on ttyUSB0 (boot3 (Boot C)).
demo: sample package for them: $demo/demo-firmware.dfu
demo: the devices' memory and logs go to $run/dump ($demo/dump)
TXT
exec "$bin/yrdfu-sim" --devices "$demo/devices.json" --dump "$run/dump" -- "$bin/yrhiddfu" "$@"
