// --list: the bootloader devices of the catalogue that are attached, and the
// serial ports, one per line (or one JSON event each), and then the end.
//
// USB devices are matched exactly as a flash matches them: manufacturer
// "Ferrund" and a product pattern of a USB device type (only the type given
// with --type, or only the product given with --product; every USB type
// otherwise), and with --serial only that serial number. Each is opened long
// enough to read its hidraw node and whether it offers the fast bulk path;
// no DFU request reaches it. With --device PORT the RS485 bus on that port is
// scanned too (a broadcast identify, or a probe of --address) and every
// device that answers is listed with its address and name.
//
// The status is dfu::Succeeded when at least one device was found and
// dfu::NotStarted when none was (serial ports alone are no devices).
#pragma once

#include <QObject>

#include "runplan/eventwriter.h"
#include "shell/hiddfuparams.h"

struct CatalogueEntry;

class ListRun : public QObject
{
    Q_OBJECT

public:
    ListRun(const HidDFUParams &params, EventWriter &writer, QObject *parent = nullptr);

    // Starts the listing from the event loop; finished() ends it.
    void start();
    int status() const { return m_status; }

    // One USB device as a listing line shows it.
    static QString usbLine(const EventWriter::Device &device);
    // One device on a serial bus as a listing line shows it.
    static QString busLine(const EventWriter::Device &device);

signals:
    void finished(int status);

private:
    void run();
    // Each lists what it finds and returns how many devices that were.
    int listUsb(const QList<CatalogueEntry> &entries);
    void listPorts();
    int scanBus(const QList<CatalogueEntry> &entries);
    void end(int status);

    HidDFUParams m_params;
    EventWriter &m_writer;
    int m_status = -1;
};
