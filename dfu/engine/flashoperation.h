// The operation a flash job runs on its connected device: the firmware
// package it opens and checks (format, board, the space the device reports,
// a busy device), the runner that flashes it or erases the device's storage on
// its worker thread, and the end of that run as a success or a failure.
//
// The job asks, this does: it reports refusals, the checked package, progress,
// log lines and the end of a run through signals, which the job passes on to
// its clients. It may be deleted (with its job) inside any of its waits and
// from a slot connected to one of its signals; its calls hold a ReentryGuard.
//
// Ownership: the runner is a QObject child; the package file is held by
// pointer and deleted once no call of this object still uses it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "dfu/engine/flashjob.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/reentryguard.h"
#include "dfu/engine/workerreport.h"

class QFile;
class DeviceConnection;
class PackageCopy;

class FlashOperation : public QObject
{
    Q_OBJECT

public:
    FlashOperation(DeviceConnection &connection, QObject *parent = nullptr);
    ~FlashOperation() override;

    // A new runner for the connection's mode, in fast mode or not; the old
    // one, if any, is deleted first without an abort.
    void createRunner(bool fast);
    void deleteRunner();
    hiddfu_runner *runner() const { return m_runner; }
    void setFastMode(bool fast);

    // A package is held (being checked, prepared or flashing) or the runner
    // is busy: no other operation may start.
    bool isBusy() const;

    // The package check against the device (the file open at its start); on
    // success info holds the description and the file is at the image;
    // otherwise the file is closed and the refusal reported. Refusals name
    // the file as shownName, or by the file's own name when that is empty.
    bool checkPackage(QFile &file, QString &info, const QString &shownName = QString());
    // Opens and checks the package and the space on the device; true when it
    // is ready to be flashed, otherwise the refusal is reported.
    bool prepare(const QString &path);
    // The same for a package kept in memory; refusals name the file it was
    // read from.
    bool prepare(const PackageCopy &copy);
    bool isPrepared() const;
    // Takes the prepared package for a flash: false when none is prepared.
    bool takePrepared();
    // Starts the flash of the taken package, or a storage erase.
    void startFlash();
    void startStorageErase();
    // Lets go of a prepared package (not of one that is being flashed).
    void abandon();
    // Stops the running operation at once: the runner and its thread go,
    // a new runner takes the next operation, the package is released. Its
    // reports on the way out are not passed on.
    void stop();
    // Asks the running operation's worker to stop and returns at once; the
    // stop() or the deletion that follows then only waits for the worker's
    // end. The runner takes nothing more.
    void requestStop();
    // Closes and lets go of the package.
    void releasePackage();

    QString packageInfo() const { return m_packageInfo; }
    quint32 packageHardwareId() const { return m_packageHardwareId; }
    qint64 imageLength() const { return m_imageLength; }

    // A report of the runner or of a client standing in for it. A result the
    // runner sends while still busy is held until it is idle (fromRunner).
    void handleReport(const WorkerReport &report, bool fromRunner);

signals:
    void refused(FlashJob::Operation operation, FlashJob::Refusal reason, const QStringList &args);
    void packageOpened(const QString &info);
    // The package was let go of: the check or the operation is over.
    void packageReleased();
    void progress(int percent);
    void logLine(const QString &text);
    void succeeded(const QString &what);
    void failed(FlashJob::Failure failure, const QString &detail);

private:
    // Reports a refusal of a flash; always false, for the caller to return.
    bool refuse(FlashJob::Refusal reason, const QStringList &args = QStringList());
    // The checks of prepare() once m_firmware is open at its start.
    bool prepareOpened(const QString &shownName);

    DeviceConnection &m_connection;
    hiddfu_runner *m_runner = nullptr;
    bool m_fast = false;
    QFile *m_firmware = nullptr;
    QString m_packageInfo;
    bool m_prepared = false;
    quint32 m_packageHardwareId = 0;
    qint64 m_imageLength = 0;
    // A result that came before the runner was idle again.
    bool m_resultPending = false;
    WorkerReport m_pendingReport;
    ReentryGuard::Calls m_calls;
};
