// A simulated USB serial adapter (ttyUSBn) whose far end is an RS485 bus with
// one or more bootloaders on it, each at its own address.
//
// The bus runs on its own thread: it reads the bytes the application writes
// to the tty, parses frames (0x7E, length n, address, payload, 8-bit sum of
// the n + 3 bytes before it), lets the addressed model answer, and writes the
// reply frames back. Frames for address 255 are offered to every device; only
// the identify query (0x06) is answered there, by all devices in address
// order. Bytes travel at the speed the application set on the port (10 bits
// per byte) unless pacing is switched off.
//
// Raw mode: no models; the test plays the device with takeWritten() (or the
// written() signal) and writeToApp().
#pragma once

#include "sim/simrs485bus.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class SimTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;

struct SimSerialPortInfo
{
    QString port = QStringLiteral("ttyUSB0"); // node name under /dev
    quint16 vendorId = 0x0403; // the adapter's ids (FTDI)
    quint16 productId = 0x6001;
    QString serial = QStringLiteral("FT000001");
    QString vendor = QStringLiteral("FTDI");
    QString model = QStringLiteral("FT232R_USB_UART");
};

class SimSerialBus : public QObject
{
    Q_OBJECT

public:
    // models: the devices on the bus (addresses must differ); empty together
    // with raw = true for a test that plays the device itself.
    SimSerialBus(const SimSerialPortInfo &port, const QList<SimDeviceConfig> &devices, bool raw);
    ~SimSerialBus() override;
    SimSerialBus(const SimSerialBus &) = delete;
    SimSerialBus &operator=(const SimSerialBus &) = delete;

    const SimSerialPortInfo &portInfo() const { return m_port; }
    // /dev/ttyUSB0
    QString node() const;
    int deviceCount() const { return m_bus.deviceCount(); }
    BootloaderModel &model(int i) { return m_bus.model(i); }
    // The model at that bus address, or nullptr.
    BootloaderModel *modelAt(quint8 address) { return m_bus.modelAt(address); }

    // Byte pacing at the port's baud rate (on by default).
    void setPacing(bool on) { m_pacing = on; }
    // The speed the application set on the port (read back from the
    // terminal; 0 when unknown).
    int baudRate() const;
    // Whether the application set two stop bits on the port (read back from
    // the terminal). A pseudo-terminal keeps 8 data bits without parity
    // whatever it is told, so those cannot be read back.
    bool twoStopBits() const;
    // Modem lines as the application set them (TIOCM_* bits).
    int modemLines() const { return m_modem; }

    // Raw mode: waits up to ms for at least minBytes written by the
    // application and returns everything received so far (consumed).
    QByteArray takeWritten(int minBytes = 1, int ms = 5000);
    // Raw mode: bytes to the application (paced like replies). Returns false
    // when they could not all be written (line hung up, bus stopped).
    bool writeToApp(const QByteArray &bytes);
    // Every byte the application wrote, in both modes (not consumed).
    QByteArray allWritten() const;
    // Forgets every byte the application wrote so far (allWritten() and what
    // takeWritten() has not returned yet).
    void clearWritten();

    // Stops answering (models keep their state). hangUp() also cuts the line
    // as a pulled adapter does: the application's reads, writes and ioctls on
    // the open port fail with EIO from then on. With wake, one byte is put on
    // the line so that a read the application has pending meets the failure
    // at once; without it, the application's next call does.
    void silence();
    void hangUp(bool wake = true);

    // Internal: used by SimTestbed. busnum and devnum place the adapter's
    // usb_device.
    QString sysfsDescription(int minor, int busnum, int devnum) const;
    void attach(SimTestbed *bed);
    void stop();

signals:
    // The application wrote these bytes (both modes). Emitted on the bus
    // thread: a receiver living in the test's thread gets it queued, through
    // its event loop; Qt::DirectConnection runs on the bus thread.
    void written(const QByteArray &bytes);

private:
    friend class SimSerialBusAccess;
    bool handleIoctl(_UMockdevIoctlClient *client);
    void run();
    void processFrame(const simframe::Frame &frame);
    bool sendPaced(const QByteArray &bytes);
    double byteMs() const;

    SimSerialPortInfo m_port;
    SimRs485Bus m_bus;
    bool m_raw;
    SimTestbed *m_bed = nullptr;
    _UMockdevIoctlBase *m_handler = nullptr;
    int m_masterFd = -1;
    int m_slaveFd = -1;
    int m_stopPipe[2] = { -1, -1 };
    std::thread m_thread;
    std::atomic<bool> m_pacing { true };
    std::atomic<int> m_baud { 0 };
    std::atomic<int> m_modem { 0 };
    std::atomic<bool> m_silent { false };
    std::atomic<bool> m_hungUp { false };
    std::atomic<bool> m_stopping { false };

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    QByteArray m_rawIn;
    QByteArray m_allIn;
    std::mutex m_writeMutex;
};
