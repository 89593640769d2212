// The DFU panel: one conversation with one device running its DFU bootloader.
// The owner configures the transport and its parameters, calls init(), and the
// panel then searches for a matching device, connects, shows its identity and
// offers the operations (flash a package, erase storage, restart, switch to the
// chip vendor's loader, launch the firmware). Long operations run on the
// runner's worker thread; the panel turns their reports into progress, log
// lines and messages, and emits finished() when its work is over.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QWidget>

class QFile;
class QProgressDialog;
class HIDProxyDesktop;
class hiddfu_runner;
class UARTCommunicator;
class Ui_HIDDfu;
struct DFUStatus;

class HIDDfu : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString transport READ transport WRITE setTransport)
    Q_PROPERTY(QString medium READ medium WRITE setMedium)
    Q_PROPERTY(unsigned int baudrate READ baudrate WRITE setBaudrate)
    Q_PROPERTY(int address READ address WRITE setAddress)
    Q_PROPERTY(QString file READ file WRITE setFile)

public:
    // How the panel's work ended, as an unattended run reports it in its exit
    // status. 1 is the main window's own (built-in catalogue broken).
    enum Outcome {
        Succeeded
        = 0, // the requested work was done (flashed and launched, or a reboot command sent)
        NotStarted = 2, // no device found, no usable transport, port or type
        PackageRefused = 3, // the firmware package was refused before anything was written
        OperationFailed = 4, // an operation failed on the device or the line
    };
    Q_ENUM(Outcome)

    // What happens when the panel's work is over; derived from the window flags.
    enum class Hosting { TopLevel, Dialog, Embedded };

    explicit HIDDfu(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~HIDDfu() override;

    void setDevMode(bool on);
    bool devMode() const { return m_devMode; }
    Hosting hosting() const { return m_hosting; }

    QString transport() const { return m_transport; }
    void setTransport(const QString &transport) { m_transport = transport; }
    QStringList products() const { return m_products; }
    void setProducts(const QStringList &products) { m_products = products; }
    QString medium() const { return m_medium; }
    void setMedium(const QString &medium) { m_medium = medium; }
    unsigned int baudrate() const { return m_baudrate; }
    void setBaudrate(quint32 baudrate) { m_baudrate = baudrate; }
    int address() const { return m_address; }
    void setAddress(int address) { m_address = address; }
    QString file() const { return m_file; }
    // Stores the canonical absolute path; empty for a missing file.
    void setFile(const QString &file);
    bool accept() const { return m_accept; }
    // No confirmations, auto-closing message boxes that are also written to
    // standard error, and the firmware launched after a successful operation.
    void setAccept(bool accept) { m_accept = accept; }

    // The outcome so far; NotStarted until the panel has done something.
    Outcome outcome() const { return m_outcome; }
    bool succeeded() const { return m_outcome == Succeeded; }
    // Failed search attempts so far.
    int attempts() const { return m_attempts; }

    bool init();

    bool postConnected(const QString &name);
    QString getInfo();
    bool checkFile(QFile &file, QString &info);
    bool flash(const QString &file);
    bool eeprom_erase();
    void reboot(quint8 code);
    void flash_finished(bool ok);
    void file_restart();

    // Whether the device is open on the configured transport.
    bool isDeviceOpen() const;
    // The transport kind fixed by init(): a hiddfu_runner::Mode value.
    int mode() const { return m_mode; }

signals:
    void finished();

public slots:
    void connectDfu();
    void on_dfuDropArea_changed(const QString &file);
    void on_launchTool_clicked();
    void on_restartTool_clicked();
    void on_sdfuTool_clicked();
    void on_eepromTool_clicked();
    void thread_error(int code, const QVariant &param);
    void thread_progress(int prog);

private:
    class Reentry;
    // Reads the device status over the current transport.
    bool readStatus(DFUStatus &status);
    void releaseTransports();
    void attemptFailed();
    // Ends the panel with this outcome: finished(), then by hosting mode.
    void endPanel(Outcome outcome);
    // A warning under the panel's title; auto-closing and also written to
    // standard error when the accept flag is set.
    void warn(const QString &text);
    // The storage erase's messages: always auto-closing, then logged.
    void warnAutoClose(const QString &text);
    void logToStderr(const QString &title, const QString &text) const;

    Ui_HIDDfu *ui = nullptr;
    Hosting m_hosting = Hosting::Embedded;
    bool m_devMode = false;
    QString m_transport;
    QStringList m_products;
    QString m_medium;
    quint32 m_baudrate = 115200;
    int m_address = -1;
    int m_mode = 0; // hiddfu_runner::Mode, Usb until init() says otherwise
    HIDProxyDesktop *m_proxy = nullptr;
    UARTCommunicator *m_uart = nullptr;
    hiddfu_runner *m_runner = nullptr;
    QString m_file;
    bool m_accept = false;
    QFile *m_firmware = nullptr;
    QTimer m_searchTimer;
    QPointer<QProgressDialog> m_searchDialog;
    int m_attempts = 0;
    bool m_searching = false;
    // Calls in progress that may run a local event loop (serial waits, message
    // boxes); when the panel is destroyed inside one, the outermost call
    // deletes the transports and the firmware file once it has unwound.
    QList<Reentry *> m_reentries;
    bool m_searchCancelled = false;
    bool m_ended = false;
    Outcome m_outcome = NotStarted;
    // Why the last flash() did not start; Succeeded when that was no failure
    // (a flash already running, or the question answered No).
    Outcome m_refusal = NotStarted;
};
