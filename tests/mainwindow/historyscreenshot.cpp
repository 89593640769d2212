// Saves a picture of the History window over a few made-up records, to see
// how it reads: historyscreenshot OUTPUT.png [WIDTH]. The offscreen screen is
// 800 pixels wide, which the window keeps within; WIDTH (1600 when not
// given) stands for a station's screen. The records go to a journal in a
// temporary data folder, never to the station's own.
#include "mainwindow/historydialog.h"
#include "records/recordstore.h"
#include "resources/resources.h"
#include "shell/commandline.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

namespace {
FlashRecord made(const char *serial, const char *product, const char *outcome, int status,
                 const char *finished, const char *message)
{
    FlashRecord r;
    r.finishedAt = FlashRecord::parseTime(QString::fromLatin1(finished));
    r.startedAt = r.finishedAt.addSecs(-6);
    r.station = QStringLiteral("line2-bench3");
    r.userName = QStringLiteral("tech");
    r.operation = QStringLiteral("flash");
    r.transport = QStringLiteral("hid");
    r.product = QString::fromUtf8(product);
    r.serial = QString::fromUtf8(serial);
    r.port = QStringLiteral("/dev/hidraw3");
    r.packagePath = QStringLiteral("/srv/firmware/wdg-fw-2.4.1.dfu");
    r.packageSize = 61440;
    r.imageSize = 61312;
    r.packageSha256
        = QStringLiteral("9f2b7c0e4a1d58e3b6c94f07d21a8e5c3b0f7d6e1a2c4b5d6e7f8091a2b3c4d5");
    r.mode = QStringLiteral("standard");
    r.status = status;
    r.outcome = QString::fromLatin1(outcome);
    r.message = QString::fromUtf8(message);
    r.toolVersion = QStringLiteral("3.2.0");
    return r;
}
} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir data;
    if (!data.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    yr::initResources();
    CommandLine::setIdentity();
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2)
        return 2;

    QList<FlashRecord> records {
        made("WDG-000141", "WDG DFU", "succeeded", 0, "2027-01-04T06:01:02.345Z",
             "Flashed and launched"),
        made("WDG-000142", "WDG DFU", "succeeded", 0, "2027-01-04T06:03:40.120Z",
             "Flashed and launched"),
        made("WDG-000143", "WDG DFU", "operation-failed", 4, "2027-01-04T06:05:11.007Z",
             "Block 37 was not acknowledged, \"timeout\" after 3 tries"),
        made("", "", "not-started", 2, "2027-01-04T06:06:00.000Z",
             "The device is not connected or is not in DFU mode."),
        made("IO-7781", "IO DFU", "package-refused", 3, "2027-01-04T07:15:30.500Z",
             "The package is for another board"),
        made("WDG-000143", "WDG DFU", "succeeded", 0, "2027-01-04T07:20:01.000Z",
             "Flashed and launched"),
    };
    records[4].transport = QStringLiteral("uart");
    records[4].port = QStringLiteral("/dev/ttyUSB0");
    records[4].packagePath = QStringLiteral("/srv/firmware/io-1.0.dfu");
    RecordStore store;
    QString error;
    if (!store.open(&error, RecordStore::Access::Write))
        return 1;
    for (FlashRecord &r : records) {
        if (!store.append(r, &error))
            return 1;
    }

    HistoryDialog dialog(RecordStore::defaultPath());
    const int width = args.size() > 2 ? args.at(2).toInt() : 1600;
    if (width > 0)
        dialog.resize(width, dialog.height());
    dialog.show();
    bool saved = false;
    QTimer::singleShot(300, &dialog, [&] {
        saved = dialog.grab().save(args.at(1));
        QCoreApplication::quit();
    });
    QApplication::exec();
    return saved ? 0 : 1;
}
