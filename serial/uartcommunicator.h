// Addressed message channel over a serial line (UART or an RS485 bus): frames
// each message as 0x7E, length, address, payload, 8-bit sum; parses the
// incoming byte stream back into messages; queues them; and lets a caller wait
// for the next one with a time-out while its thread keeps running events.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QVariantHash>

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
    void setBaud(int baud);
    uint8_t target() const { return m_target; }
    void setTarget(uint8_t target) { m_target = target; }
    QString portName() const;

    Q_INVOKABLE bool isOpen() const;
    Q_INVOKABLE bool open(const QString &port, const QVariantHash &cfg = QVariantHash());
    Q_INVOKABLE void close();
    Q_INVOKABLE void drop();
    Q_INVOKABLE void clear();
    Q_INVOKABLE bool pending() const;
    Q_INVOKABLE int queue() const;
    Q_INVOKABLE UARTMessage get();
    Q_INVOKABLE bool waitMessageReady(int ms = 30000);

    // The port, for tests and for applying line settings after opening.
    QSerialPort *port() { return &m_port; }

public slots:
    bool sendto(uint8_t addr, const QByteArray &msg);
    bool sendto(const UARTMessage &msg);
    bool send(const QByteArray &msg);
    void readAll();

signals:
    void readyRead();
    void disconnected();

private slots:
    void hnd_readyRead();
    void hnd_error(QSerialPort::SerialPortError error);

private:
    int m_baud = 115200;
    uint8_t m_target = 0;
    QSerialPort m_port;
    UARTFrameParser m_parser;
    QList<UARTMessage> m_queue;
};
