#!/usr/bin/env bash
# Starts YRHidDFU among simulated devices, for trying it without hardware:
#   scripts/demo.sh [application options]      (normally through ./run.sh --demo)
# The devices: "WDG DFU" (USB HID only, with SPI storage), "UPY DFU" (USB HID
# with the fast bulk interface), and two devices on an RS485 bus behind
# ttyUSB0 (addresses 5 and 9). They run on the timing of real devices. A
# sample package for their board, demo-firmware.dfu, is written to build/demo/.
# When the application ends, each device's memory and message log are dumped
# to build/demo/dump/.
set -eu
cd "$(dirname "$0")/.."
bin=${YR_BUILD_DIR:-build}/bin
demo=${YR_BUILD_DIR:-build}/demo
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

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "demo: no display; run under xvfb-run, or set QT_QPA_PLATFORM=offscreen" >&2
    exit 1
fi

cat >&2 <<TXT
demo: simulated devices: "WDG DFU" (Boot A), "UPY DFU" with bulk (Boot B),
      "IO-8 DFU" at address 5 and "IO-16 DFU" at 9 on ttyUSB0 (Boot C).
demo: sample package for them: $demo/demo-firmware.dfu
TXT
exec "$bin/yrdfu-sim" --devices "$demo/devices.json" --dump "$demo/dump" -- "$bin/yrhiddfu" "$@"
