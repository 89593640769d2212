// libusb transfers whose wait is bounded. libusb's synchronous calls wait
// for as long as libusb does not hear back, which a device that went away in
// a way libusb did not notice can make for ever; these run the same
// transfers asynchronously and end within their time-out plus two grace
// periods. A transfer that had to be given up stays in flight, owned here,
// until its handle is closed through closeHandle().
#pragma once

#include <QList>
#include <QtGlobal>

struct libusb_device_handle;
struct libusb_transfer;

class UsbTransfers
{
public:
    UsbTransfers() = default;
    ~UsbTransfers();
    UsbTransfers(const UsbTransfers &) = delete;
    UsbTransfers &operator=(const UsbTransfers &) = delete;

    // What libusb_bulk_transfer() and libusb_control_transfer() return.
    int bulk(libusb_device_handle *handle, unsigned char endpoint, unsigned char *data, int length,
             int *transferred, unsigned timeout);
    int control(libusb_device_handle *handle, quint8 requestType, quint8 request, quint16 value,
                quint16 index, unsigned char *data, quint16 length, unsigned timeout);

    // Closes the handle and frees the transfers given up on it.
    void closeHandle(libusb_device_handle *handle);

private:
    bool run(libusb_transfer *transfer, unsigned timeout, int *rc);

    // Transfers libusb never gave back; freed once their handle is closed.
    QList<libusb_transfer *> m_abandoned;
};
