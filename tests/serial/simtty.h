// A simulated USB serial adapter for the serial tests: umockdev publishes
// ttyUSB0 (enumerated by QSerialPortInfo through udev) backed by a
// pseudo-terminal, and the test plays the device on the master side: it sees
// what the application wrote and writes bytes back. unplug() makes the
// adapter vanish under an open port: reads and writes on it fail with EIO, as
// they do when a real adapter is pulled out.
//
// Must run under the umockdev preload (DEVICE tests). Destroy the fixture only
// after the application has closed the port.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;
class QSocketNotifier;

class SimTty : public QObject
{
    Q_OBJECT

public:
    explicit SimTty(QObject *parent = nullptr);
    ~SimTty() override;

    // Whether the testbed and the node were set up.
    bool isValid() const { return m_masterFd >= 0; }
    static QString portName() { return QStringLiteral("ttyUSB0"); }

    // Bytes the application has written so far (all of them, in order).
    QByteArray received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    // Sends bytes to the application; true when all were written.
    bool write(const QByteArray &bytes);
    // The line settings the application put on the tty: its speed (the same in
    // both directions, else -2) and stop bits. A pseudo-terminal forces 8 data
    // bits without parity on itself, so those cannot be read back here.
    int baudRate() const;
    bool twoStopBits() const;

    // wake: write a byte so that the application's pending read meets the
    // failure at once; without it, the next write does.
    void unplug(bool wake = true);

signals:
    // The application wrote these bytes.
    void bytesReceived(const QByteArray &bytes);

private:
    static int onIoctl(_UMockdevIoctlBase *, _UMockdevIoctlClient *client, void *self);
    static int onReadWrite(_UMockdevIoctlBase *, _UMockdevIoctlClient *client, void *self);
    void readMaster();
    bool lineSettings(struct termios *t) const;

    _UMockdevTestbed *m_testbed = nullptr;
    _UMockdevIoctlBase *m_handler = nullptr;
    int m_masterFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_received;
    std::atomic<int> m_modemBits { 0 };
    std::atomic<bool> m_unplugged { false };
};
