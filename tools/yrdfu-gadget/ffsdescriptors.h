// What a FunctionFS function is told about itself before the gadget binds:
// its descriptors (the v2 format, a full-speed and a high-speed set) and its
// strings (none: the interfaces carry no string index).
//
// The descriptors are those of one interface of the simulated bootloader's
// layout (sim/simusblayout.h), numbered 0 within the function (the gadget
// framework renumbers interfaces and assigns endpoint addresses itself).
#pragma once

#include "sim/simusblayout.h"

#include <QByteArray>

class FfsDescriptors
{
public:
    // The descriptor blob for ep0. reportDescriptorLength goes into the HID
    // class descriptor of a class 3 interface.
    static QByteArray descriptors(const SimUsbInterface &itf, int reportDescriptorLength);
    // The strings blob for ep0: no languages, no strings.
    static QByteArray strings();
    // The interface as a full-speed (highSpeed false) or high-speed device
    // shows it: full-speed bulk endpoints take at most 64 bytes, high-speed
    // ones exactly 512; a high-speed interrupt interval is counted in
    // 125 us microframes as a power of two (1 ms = 4).
    static SimUsbInterface atSpeed(const SimUsbInterface &itf, bool highSpeed);
    // Whether a device with this layout has to run at full speed to show its
    // bulk endpoints as the layout says (64-byte bulk packets).
    static bool needsFullSpeed(const SimUsbLayout &layout);
};
