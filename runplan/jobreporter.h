// What a flash job does, told through an EventWriter: the device it
// connected (a device event), the package that passed its check (a package
// event), the erase and the write as progress, and on success the final line
// ("Flashed 3000 bytes into WDG DFU (serial A1) in 2.8 s; firmware
// launched"). Messages and the end of a run stay the driver's: the headless
// run reports them itself, and the window shows them its own way.
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include "runplan/eventwriter.h"

class FlashJob;

class JobReporter : public QObject
{
    Q_OBJECT

public:
    // The job stays its owner's; the reporter stops at its deletion.
    JobReporter(FlashJob *job, EventWriter &writer, QObject *parent = nullptr);

    // The package path the package event names.
    void setPackageFile(const QString &file) { m_file = file; }

    // The connected device for a person: "WDG DFU (serial A1)", or
    // "IO-8 DFU (address 5 on ttyUSB0)" on a serial line.
    QString deviceText() const;
    // USB: the serial number of the connected device.
    QString deviceSerial() const { return m_deviceSerial; }
    // Whether a flash succeeded, and the line and JSON members that say so.
    bool flashed() const { return m_flashed; }
    QString flashSummary(QJsonObject *extra) const;

    // Writes the final line for a job that ended with a successful flash;
    // nothing otherwise. For drivers whose messages and status are their own.
    void writeSummary();

private:
    void connected(const QString &name, const QString &info);
    void progress(int percent);

    QPointer<FlashJob> m_job;
    EventWriter &m_writer;
    QString m_file;
    QString m_deviceName;
    QString m_deviceSerial;
    QString m_medium;
    int m_address = -1;
    QString m_product;
    bool m_uart = false;
    bool m_erasing = false;
    bool m_flashed = false;
    bool m_launched = false;
    qint64 m_imageLength = 0;
    QElapsedTimer m_flashClock;
    qint64 m_flashMs = 0;
};
