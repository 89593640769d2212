// A small program run inside yrdfu-sim by the tool tests: lists the HID
// devices (hidapi) and serial ports (QSerialPortInfo) it can see, optionally
// sends LaunchFirmware to every HID device it can open, and exits with the
// status given as its first argument.
#include <QCoreApplication>
#include <QSerialPortInfo>
#include <cstdio>
#include <hidapi/hidapi.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int status = argc > 1 ? atoi(argv[1]) : 0;
    const bool launch = argc > 2 && QByteArray(argv[2]) == "--launch";
    hid_init();
    hid_device_info *list = hid_enumerate(0, 0);
    for (hid_device_info *p = list; p; p = p->next) {
        printf("hid %04x:%04x:%ls %ls %ls\n", p->vendor_id, p->product_id,
               p->serial_number ? p->serial_number : L"", p->manufacturer_string,
               p->product_string);
        if (launch) {
            hid_device *h = hid_open_path(p->path);
            if (h) {
                unsigned char report[64] = { 1, 0x05 };
                printf("launch %d\n", hid_write(h, report, sizeof report));
                hid_close(h);
            }
        }
    }
    hid_free_enumeration(list);
    hid_exit();
    for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts())
        printf("serial %s %s\n", qPrintable(p.portName()), qPrintable(p.serialNumber()));
    return status;
}
