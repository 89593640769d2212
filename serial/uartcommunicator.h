// Addressed message channel over a serial line (UART or an RS485 bus): frames
// each message as 0x7E, length, address, payload, 8-bit sum; parses the
// incoming byte stream back into messages; queues them; and lets a caller wait
// for the next one with a time-out while its thread keeps running events.
//
// The channel and its port belong to one thread at a time: waits run a local
// event loop on the calling thread, which is how the port's data arrives.
//
// It also keeps two facts for the caller's messages: that the adapter went
// away under the open port (isDeviceLost()), and that the last open() was
// refused for lack of rights on the port's node (permissionDenied()).
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QVariantHash>
#include <cstdint>

#include "serial/serialdefaults.h"
#include "serial/uartframe.h"

class UARTCommunicator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int baud READ baud WRITE setBaud)
    Q_PROPERTY(uint8_t target READ target WRITE setTarget)
    Q_PROPERTY(QString portName READ portName)

public:
    explicit UARTCommunicator(QObject *parent = nullptr);
    ~UARTCommunicator() override;

    int baud() const { return m_baud; }
    // Stores the line speed; applied to the port at once (both directions)
    // only while it is open.
    void setBaud(int baud);
    uint8_t target() const { return m_target; }
    void setTarget(uint8_t target) { m_target = target; }
    // The open port's device path followed by ":<target>"; empty when closed.
    QString portName() const;

    Q_INVOKABLE bool isOpen() const;
    // Opens the enumerated port (short name such as "ttyUSB0") with the line
    // parameters of the settings group "RS485": from the per-user store when
    // cfg is empty, otherwise from cfg.
    Q_INVOKABLE bool open(const QString &port, const QVariantHash &cfg = QVariantHash());
    // True once the open port met a resource error (what an unplugged USB
    // adapter gives: reads and writes fail with EIO) or lost its device node,
    // and so closed itself. Stays true after that closing, until the next
    // open().
    bool isDeviceLost() const { return m_lost; }
    // The port's node (e.g. "/dev/ttyUSB0") when the last open() failed
    // because this process may not open it for reading and writing; empty
    // otherwise, also when the port was only busy (locked by another
    // program), which the port reports as a permission error too.
    QString permissionDenied() const { return m_permissionDenied; }
    Q_INVOKABLE void close();
    Q_INVOKABLE void drop();
    Q_INVOKABLE void clear();
    Q_INVOKABLE bool pending() const;
    Q_INVOKABLE int queue() const;
    // Removes and returns the oldest message; (255, empty) when none is queued.
    Q_INVOKABLE UARTMessage get();
    // Waits for the next readyRead() (a message queued before the call does not
    // end the wait: check with ms = 0 first). ms = 0 answers at once; ms > 0
    // waits at most ms + 500 ms; ms < 0 waits until a message arrives. The wait
    // also ends when the port closes, since nothing can arrive after that.
    Q_INVOKABLE bool waitMessageReady(int ms = 30000);

    // The port, for tests and for line settings beyond the speed.
    QSerialPort *port() { return &m_port; }

public slots:
    bool sendto(uint8_t addr, const QByteArray &msg);
    bool sendto(const UARTMessage &msg);
    bool send(const QByteArray &msg);
    void readAll();

signals:
    // One message has been appended to the queue.
    void readyRead();
    // The port is closing, or a fatal port error closed it.
    void disconnected();

private slots:
    void hnd_readyRead();
    void hnd_error(QSerialPort::SerialPortError error);

private:
    // Fixed margin added to every timed wait.
    static constexpr int WaitMargin = 500;

    int m_baud = int(SerialDefaults::Baud);
    uint8_t m_target = 0;
    bool m_lost = false;
    QString m_permissionDenied;
    QSerialPort m_port;
    UARTFrameParser m_parser;
    QList<UARTMessage> m_queue;
};
