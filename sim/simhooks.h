// Scripted behaviour below the model, for transport tests.
//
// A hook that is set replaces what the bootloader model would do for that
// call; a hook left empty keeps the model's behaviour. Hooks run on
// umockdev's worker thread: they must return quickly and must not call back
// into the test's event loop (use thread-safe state, e.g. std::atomic or a
// mutex, to share with the test).
#pragma once

#include <QByteArray>
#include <functional>

// Result of a scripted USB transfer.
struct SimUsbResult
{
    // URB status as the kernel reports it: 0, -EPIPE, -EPROTO, -ENODEV, ...
    int status = 0;
    // Bytes actually transferred; -1 = all of them (OUT) / all given (IN).
    int actual = -1;
    // IN transfers: the bytes returned.
    QByteArray data;
    // The transfer never completes by itself; libusb's time-out then cancels
    // it through DISCARDURB and reports LIBUSB_ERROR_TIMEOUT.
    bool never = false;
    // With never: the cancellation is accepted but the URB never comes back
    // either, not even when the device is unplugged (a wedged device or
    // driver). libusb waits for it until the handle is closed.
    bool stuck = false;
};

struct SimHidHooks
{
    // HIDIOCGFEATURE: reportId = the first byte of the caller's buffer,
    // length = the buffer length (id byte included). Return the number of
    // bytes to hand back (id byte included; they are copied from *reply,
    // which the hook fills: e.g. without the id byte, or short) or a negative
    // errno.
    std::function<int(quint8 reportId, int length, QByteArray *reply)> getFeature;
    // HIDIOCSFEATURE: the bytes sent (id byte first). Return the count to
    // report as written, or a negative errno.
    std::function<int(const QByteArray &data)> setFeature;
    // write(): the output report (id byte first). Return the count to report
    // as written (fewer = a short write), or a negative errno.
    std::function<int(const QByteArray &report)> write;
};

struct SimUsbHooks
{
    // Control transfers to the device (setup packet fields as sent). Return
    // the data for an IN request (its size is the actual length) in *out, and
    // 0, or a negative errno (the URB status). Unhooked requests: standard
    // GET_DESCRIPTOR is answered from the layout, everything else stalls.
    std::function<int(quint8 requestType, quint8 request, quint16 value, quint16 index,
                      quint16 length, QByteArray *out)>
        control;
    // Bulk OUT on endpoint ep (zero-length packets included).
    std::function<SimUsbResult(quint8 ep, const QByteArray &data)> bulkOut;
    // Bulk IN on endpoint ep asking for up to length bytes. Unhooked: never
    // completes (time-out).
    std::function<SimUsbResult(quint8 ep, int length)> bulkIn;
};
