// Scripted string descriptors of a simulated USB device, for tests of how
// the raw USB access reads a serial number: the language list it offers and
// what it answers to a string request in each language.
#pragma once

#include "sim/simhiddevice.h"
#include "sim/simhooks.h"

#include <QByteArray>

#include <cerrno>
#include <functional>

namespace yrtest {

// String descriptor 0 listing US English alone.
inline QByteArray usEnglishOnly()
{
    return QByteArray("\x04\x03\x09\x04", 4);
}

// Hooks under which descriptor 0 is `languages` (the request stalls when it
// is empty) and any other string request gets what `string` gives for the
// language id asked, a stall when that is empty. Every other control request
// stalls, as the device would with a request it does not know.
inline SimUsbHooks stringHooks(const QByteArray &languages,
                               const std::function<QByteArray(quint16 langId)> &string)
{
    SimUsbHooks hooks;
    hooks.control = [languages, string](quint8 type, quint8 request, quint16 value, quint16 index,
                                        quint16 length, QByteArray *out) {
        if (type != 0x80 || request != 6 || (value >> 8) != 3)
            return -EPIPE;
        *out = (value & 0xFF) == 0 ? languages : string(index);
        *out = out->left(length);
        return out->isEmpty() ? -EPIPE : 0;
    };
    return hooks;
}

// A device that lists its language but stalls every request for its serial
// number (or any other string), in any language.
inline void stallStrings(SimHidDevice *dev)
{
    dev->setUsbHooks(stringHooks(usEnglishOnly(), [](quint16) { return QByteArray(); }));
}

} // namespace yrtest
