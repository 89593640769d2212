// One benchmark run: a flash of a generated image through one path into a
// freshly started simulated bootloader, through the real runner and
// transports, with its wall time, the time of its write phase, the CPU time
// it took and whether the device ended up holding the image.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The simulated device's space, which bounds the image sizes.
constexpr quint32 Space = 256 * 1024;
// The board id of the simulated devices and of the generated packages.
constexpr quint32 BoardId = 0x0BE4C401;

// A pseudo-random image of n bytes (the same for every run), and a package
// of it for BoardId.
QByteArray makeImage(int n);
QByteArray makePackage(const QByteArray &image);

enum class Path { Hid, Bulk, Uart };

struct Run
{
    QString key; // as given to --paths
    QString name;
    Path path = Path::Hid;
    int baud = 0;
};

struct Result
{
    bool ok = false;
    QString error;
    double wallMs = 0;
    double writeStartMs = -1; // the first progress report after the erase
    double engineCpu = 0;
    double processCpu = 0;
    bool verified = false;
    int busyViolations = 0;
    QString fastOff; // fast mode's fallback line, if it fell back
};

// Flashes a generated image of length bytes through the run's path in a
// simulator started for it; dir holds the package file.
Result runOne(const Run &run, bool fast, int length, const QString &dir);
