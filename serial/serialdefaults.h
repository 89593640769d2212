// The serial line speed every path starts from when nobody names one (the
// command line's --baud default, the speed prompt's proposal, the panel, the
// UART channel and the stored "RS485" port settings all take it from here),
// and the range of speeds that may be asked for at all.
#pragma once

#include <QtGlobal>

namespace SerialDefaults {

// Bits per second.
constexpr quint32 Baud = 115200;

// The speeds this program runs a line at, in bits per second: what the
// command line and the speed prompt accept and what a stored "RS485/Baud"
// may hold. Below 1200 bit/s a single status reply takes seconds; above
// 4000000 no common USB serial adapter goes.
constexpr quint32 MinBaud = 1200;
constexpr quint32 MaxBaud = 4000000;

constexpr bool isValidBaud(quint64 baud)
{
    return baud >= MinBaud && baud <= MaxBaud;
}

} // namespace SerialDefaults
