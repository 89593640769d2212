// Bounded libusb transfers. See usbtransfers.h.
#include "hid/usbtransfers.h"

#include "hid/hidproxy.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <libusb.h>

namespace {

// libusb ends a transfer itself at its time-out by cancelling it, and the
// kernel then gives it back at once. When that does not happen (a device
// that went away in a way libusb did not notice), the transfer is cancelled
// here one grace period after its time-out, and given up one more later.
constexpr qint64 CancelGraceMs = 1000;
// The longest single wait for libusb events.
constexpr long EventSliceUs = 100000;

// The flag a transfer's completion sets. Any thread that handles libusb's
// events may run the callback (two devices flashed at once share the
// context), so the flag is written and read atomically: its release and
// acquire also hand the transfer's status and data to the waiting thread.
// libusb reads it as the int it is, under its own lock.
void LIBUSB_CALL transferCompleted(libusb_transfer *transfer)
{
    __atomic_store_n(static_cast<int *>(transfer->user_data), 1, __ATOMIC_RELEASE);
}

bool isCompleted(const int *completed)
{
    return __atomic_load_n(completed, __ATOMIC_ACQUIRE) != 0;
}

void freeTransfer(libusb_transfer *transfer)
{
    delete static_cast<int *>(transfer->user_data);
    libusb_free_transfer(transfer);
}

// What libusb's synchronous calls return for a transfer that ended so.
int resultOf(libusb_transfer_status status, bool overdue)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return 0;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_CANCELLED:
        return overdue ? LIBUSB_ERROR_TIMEOUT : LIBUSB_ERROR_IO;
    case LIBUSB_TRANSFER_ERROR:
        return LIBUSB_ERROR_IO;
    }
    return LIBUSB_ERROR_OTHER;
}

} // namespace

UsbTransfers::~UsbTransfers()
{
    // Only transfers of handles that were never closed could be left; there
    // are none, but a transfer in flight must not be freed.
    Q_ASSERT(m_abandoned.isEmpty());
}

int UsbTransfers::bulk(libusb_device_handle *handle, unsigned char endpoint, unsigned char *data,
                       int length, int *transferred, unsigned timeout)
{
    *transferred = 0;
    if (length < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    libusb_transfer *t = libusb_alloc_transfer(0);
    // The transfer owns its buffer: one given up must not point at the
    // caller's.
    auto *buffer = static_cast<unsigned char *>(std::malloc(size_t(std::max(length, 1))));
    if (!t || !buffer) {
        std::free(buffer);
        libusb_free_transfer(t);
        return LIBUSB_ERROR_NO_MEM;
    }
    const bool in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    if (!in && length > 0)
        std::memcpy(buffer, data, size_t(length));
    libusb_fill_bulk_transfer(t, handle, endpoint, buffer, length, transferCompleted, nullptr,
                              timeout);
    int rc = 0;
    if (!run(t, timeout, &rc))
        return rc;
    *transferred = std::clamp(t->actual_length, 0, length);
    if (in && *transferred > 0)
        std::memcpy(data, buffer, size_t(*transferred));
    freeTransfer(t);
    return rc;
}

int UsbTransfers::control(libusb_device_handle *handle, quint8 requestType, quint8 request,
                          quint16 value, quint16 index, unsigned char *data, quint16 length,
                          unsigned timeout)
{
    libusb_transfer *t = libusb_alloc_transfer(0);
    auto *buffer
        = static_cast<unsigned char *>(std::malloc(size_t(LIBUSB_CONTROL_SETUP_SIZE) + length));
    if (!t || !buffer) {
        std::free(buffer);
        libusb_free_transfer(t);
        return LIBUSB_ERROR_NO_MEM;
    }
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    libusb_fill_control_setup(buffer, requestType, request, value, index, length);
    if (!in && length > 0)
        std::memcpy(buffer + LIBUSB_CONTROL_SETUP_SIZE, data, length);
    libusb_fill_control_transfer(t, handle, buffer, transferCompleted, nullptr, timeout);
    int rc = 0;
    if (!run(t, timeout, &rc))
        return rc;
    if (rc == 0) {
        rc = std::clamp(t->actual_length, 0, int(length));
        if (in && rc > 0)
            std::memcpy(data, libusb_control_transfer_get_data(t), size_t(rc));
    }
    freeTransfer(t);
    return rc;
}

// Submits the transfer and runs libusb's events until it is back, as the
// synchronous calls do, but never longer than its time-out plus two grace
// periods (a time-out of 0 means none, as for libusb). Returns false when
// the transfer had to be given up: it then stays in flight, owned by
// m_abandoned, until its handle is closed. Otherwise the caller reads and
// frees it.
bool UsbTransfers::run(libusb_transfer *transfer, unsigned timeout, int *rc)
{
    auto *completed = new int(0);
    transfer->user_data = completed;
    transfer->flags |= LIBUSB_TRANSFER_FREE_BUFFER;
    *rc = libusb_submit_transfer(transfer);
    if (*rc != 0)
        return true;

    QElapsedTimer clock;
    clock.start();
    qint64 limit = timeout > 0 ? qint64(timeout) + CancelGraceMs : -1;
    bool cancelled = false;
    bool overdue = false;
    while (!isCompleted(completed)) {
        if (limit >= 0 && clock.elapsed() >= limit) {
            if (cancelled) {
                m_abandoned.append(transfer);
                *rc = LIBUSB_ERROR_TIMEOUT;
                return false;
            }
            libusb_cancel_transfer(transfer);
            cancelled = overdue = true;
            limit = clock.elapsed() + CancelGraceMs;
            continue;
        }
        timeval tv { 0, EventSliceUs };
        const int r = libusb_handle_events_timeout_completed(HIDProxy::context(), &tv, completed);
        if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED && !cancelled) {
            // As libusb's synchronous calls do: the transfer is cancelled and
            // awaited (within the bound).
            libusb_cancel_transfer(transfer);
            cancelled = true;
            limit = clock.elapsed() + CancelGraceMs;
        }
    }
    *rc = resultOf(transfer->status, overdue);
    return true;
}

// Closing a handle takes its transfers still in flight off libusb's books,
// so those given up on it can be freed now.
void UsbTransfers::closeHandle(libusb_device_handle *handle)
{
    QList<libusb_transfer *> orphans;
    for (int i = m_abandoned.size() - 1; i >= 0; --i) {
        if (m_abandoned.at(i)->dev_handle == handle)
            orphans.append(m_abandoned.takeAt(i));
    }
    libusb_close(handle);
    for (libusb_transfer *t : qAsConst(orphans))
        freeTransfer(t);
}
