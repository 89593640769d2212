// The serial line speed every path starts from when nobody names one: the
// command line's --baud default, the speed prompt's proposal, the panel, the
// UART channel and the stored "RS485" port settings all take it from here.
#pragma once

#include <QtGlobal>

namespace SerialDefaults {

// Bits per second.
constexpr quint32 Baud = 115200;

} // namespace SerialDefaults
