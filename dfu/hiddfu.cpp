// The DFU panel: device search and connection, the operations and their
// reports. See hiddfu.h.
#include "dfu/hiddfu.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTextCursor>
#include <cmath>
#include <cstdio>

#include "app/qpathparser.h"
#include "app/themedetector.h"
#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/packagecheck.h"
#include "hid/hidproxydesktop.h"
#include "serial/uartcommunicator.h"
#include "ui_hiddfu.h"
#include "widgets/qautoclosemessagebox.h"
#include "widgets/qmaterialicon.h"

namespace {
const char *const Manufacturer = "Ferrund";
constexpr int SearchInterval = 500; // ms between search attempts
constexpr int SearchDelay = 1000; // ms before the first attempt
constexpr int MaxAttempts = 10;
constexpr int RebootGrace = 2000; // ms between a reboot command and the end of the panel
constexpr int AutoCloseSeconds = 5;
constexpr int IdentifyReplySize = 24; // payload bytes of a reply that counts in a scan
constexpr uint8_t Broadcast = 255;
constexpr int ScanSlots = 256; // reply times in a broadcast scan window
constexpr quint32 DefaultBaud = 115200;
} // namespace

// Marks a call that may run a local event loop (a serial wait, a message box),
// in which the owner may destroy the panel. The destructor then hands the
// transports and the firmware file to the outermost such call, which deletes
// them once the code using them has unwound; every call checks gone() after
// anything that may have waited.
class HIDDfu::Reentry
{
public:
    explicit Reentry(HIDDfu *panel)
        : m_panel(panel)
    {
        panel->m_reentries.append(this);
    }
    ~Reentry()
    {
        if (m_panel)
            m_panel->m_reentries.removeOne(this);
        qDeleteAll(m_orphans);
    }
    Reentry(const Reentry &) = delete;
    Reentry &operator=(const Reentry &) = delete;

    bool gone() const { return m_panel.isNull(); }
    void adopt(QObject *orphan)
    {
        if (orphan)
            m_orphans << orphan;
    }

private:
    QPointer<HIDDfu> m_panel;
    QList<QObject *> m_orphans;
};

HIDDfu::HIDDfu(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , ui(new Ui_HIDDfu)
{
    const int bits = int(flags) & 0x3;
    if (bits == 0x3)
        m_hosting = Hosting::Dialog;
    else if (bits & 0x1)
        m_hosting = Hosting::TopLevel;
    else
        m_hosting = Hosting::Embedded;
    if (m_hosting == Hosting::Dialog) {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowModality(Qt::WindowModal);
    }

    ui->setupUi(this);

    QMaterialIcon *icons = QMaterialIcon::instance();
    if (!icons->isLoaded())
        icons->init();
    ui->restartTool->setIcon(QMaterialIcon::icon(QStringLiteral("autorenew"), QColor(), QString()));
    ui->sdfuTool->setIcon(
        QMaterialIcon::icon(QStringLiteral("system_update_alt"), QColor(), QString()));
    ui->eStorTool->setIcon(QMaterialIcon::icon(QStringLiteral("sd_storage"), QColor(), QString()));
    ui->eepromTool->setIcon(QMaterialIcon::icon(QStringLiteral("memory"), QColor(), QString()));
    ui->launchTool->setIcon(QMaterialIcon::icon(QStringLiteral("launch"), QColor(), QString()));

    ui->eStorTool->hide();
    ui->eepromTool->hide();
    ui->progressBar->setRange(0, 100);
    ui->progressBar->hide();
    ui->stackedWidget->setCurrentIndex(0);
    setStyleSheet(ThemeDetector::isDarkThemeEnabled()
                      ? QStringLiteral("HIDDfu{background:black;}")
                      : QStringLiteral("HIDDfu{background:white;}"));

    ui->controlWidget->setEnabled(false);
    ui->stackedWidget->setEnabled(false);

    m_searchTimer.setInterval(SearchInterval);
    m_searchTimer.setSingleShot(false);
    connect(&m_searchTimer, &QTimer::timeout, this, &HIDDfu::connectDfu);
    setDevMode(false);
}

HIDDfu::~HIDDfu()
{
    m_searchTimer.stop();
    // A message box or file dialog on screen is a local of the code that
    // showed it, waiting in its own event loop: detach it so that it is not
    // deleted twice, and end it so that the code unwinds.
    const QList<QDialog *> dialogs = findChildren<QDialog *>();
    for (QDialog *dialog : dialogs) {
        if (dialog == m_searchDialog || !dialog->isVisible())
            continue;
        dialog->setParent(nullptr);
        dialog->reject();
    }
    if (m_runner) {
        disconnect(m_runner, nullptr, this, nullptr);
        m_runner->abort();
        delete m_runner;
        m_runner = nullptr;
    }
    // Closing ends any wait on the line; a call still inside one gets the
    // objects to delete after it has unwound.
    if (m_proxy)
        m_proxy->close();
    if (m_uart)
        m_uart->close();
    if (m_reentries.isEmpty()) {
        delete m_proxy;
        delete m_uart;
        delete m_firmware;
    } else {
        Reentry *outermost = m_reentries.first();
        outermost->adopt(m_proxy);
        outermost->adopt(m_uart);
        outermost->adopt(m_firmware);
    }
    m_proxy = nullptr;
    m_uart = nullptr;
    m_firmware = nullptr;
    delete ui;
}

bool HIDDfu::readStatus(DFUStatus &status)
{
    if (m_mode == hiddfu_runner::Uart)
        return getUStatus(m_uart, status);
    return getStatus(m_proxy, status);
}

void HIDDfu::setDevMode(bool on)
{
    m_devMode = on;
    ui->sdfuTool->setVisible(on);
}

void HIDDfu::setFile(const QString &file)
{
    m_file = QPathParser::canonicalFilePath(file);
}

bool HIDDfu::isDeviceOpen() const
{
    if (m_mode == hiddfu_runner::Uart)
        return m_uart && m_uart->isOpen();
    return m_proxy && m_proxy->isOpen();
}

void HIDDfu::releaseTransports()
{
    if (m_proxy) {
        m_proxy->close();
        delete m_proxy;
        m_proxy = nullptr;
    }
    if (m_uart) {
        m_uart->close();
        delete m_uart;
        m_uart = nullptr;
    }
    if (m_runner) {
        disconnect(m_runner, nullptr, this, nullptr);
        delete m_runner;
        m_runner = nullptr;
    }
}

bool HIDDfu::init()
{
    releaseTransports();

    const QString kind = m_transport.toLower();
    if (kind == QLatin1String("usb")) {
        m_mode = hiddfu_runner::Usb;
    } else if (kind == QLatin1String("rs485")) {
        m_mode = hiddfu_runner::Uart;
        if (m_medium.isEmpty())
            return false;
        // No parent: the runner moves the channel to its worker thread for a run.
        m_uart = new UARTCommunicator();
        if (m_baudrate == 0)
            m_baudrate = DefaultBaud;
    } else {
        return false;
    }

    m_runner = new hiddfu_runner(hiddfu_runner::Mode(m_mode), this);
    connect(m_runner, &hiddfu_runner::error, this, &HIDDfu::thread_error);
    connect(m_runner, &hiddfu_runner::progress, this, &HIDDfu::thread_progress);

    m_searchTimer.stop();
    if (m_searchDialog) {
        m_searchDialog->close();
        delete m_searchDialog;
    }
    m_searchCancelled = false;
    m_searchDialog
        = new QProgressDialog(tr("Search DFU Devices"), tr("Cancel"), 0, MaxAttempts, this);
    m_searchDialog->setWindowModality(Qt::WindowModal);
    connect(m_searchDialog, &QProgressDialog::canceled, this, [this] { m_searchCancelled = true; });

    QTimer::singleShot(SearchDelay, &m_searchTimer, qOverload<>(&QTimer::start));
    return true;
}

void HIDDfu::connectDfu()
{
    // The serial waits run local event loops, in which a timer tick may fall due.
    if (m_searching || m_ended)
        return;
    m_searching = true;
    Reentry guard(this);

    if (m_mode == hiddfu_runner::Usb) {
        auto *proxy = new HIDProxyDesktop();
        m_proxy = proxy;
        QStringList candidates;
        for (const QString &product : qAsConst(m_products))
            candidates << proxy->availableHidDevices(QLatin1String(Manufacturer), product);
        for (const QString &candidate : qAsConst(candidates)) {
            if (proxy->setDevice(candidate) && postConnected(candidate)) {
                m_searching = false;
                return;
            }
            if (guard.gone())
                return;
        }
        proxy->close();
        delete proxy;
        m_proxy = nullptr;
        m_searching = false;
        attemptFailed();
        return;
    }

    UARTCommunicator *uart = m_uart;
    if (!uart) {
        m_searching = false;
        attemptFailed();
        return;
    }
    uart->setBaud(int(m_baudrate));
    if (!uart->open(m_medium, QVariantHash())) {
        m_searchCancelled = true;
        if (m_searchDialog)
            m_searchDialog->cancel();
        m_searching = false;
        attemptFailed();
        return;
    }
    // Opening configures the port from the stored line settings; the line
    // must run at the speed the reply times below are computed for.
    uart->setBaud(int(m_baudrate));

    const quint32 baud = m_baudrate ? m_baudrate : DefaultBaud;
    const int t = int(std::floor(5000000.0 / double(baud) + 0.5));
    const QByteArray identify = dfu::uart_request(dfu::KindIdentify);
    auto gone = [&guard] { return guard.gone(); };

    QList<UARTMessage> kept;
    if (m_address >= 0 && m_address <= 254) {
        const uint8_t addr = uint8_t(m_address);
        uart->sendto(addr, identify);
        bool ready = uart->waitMessageReady(0);
        if (!ready) {
            ready = uart->waitMessageReady(t);
            if (gone())
                return;
        }
        if (ready) {
            const UARTMessage reply = uart->get();
            if (reply.address != Broadcast && reply.address == addr)
                kept << reply;
        }
    } else {
        QElapsedTimer clock;
        clock.start();
        const int window = ScanSlots * t;
        auto drain = [uart, &kept]() {
            for (;;) {
                const UARTMessage m = uart->get();
                if (m.address == Broadcast && m.payload.isEmpty())
                    break;
                if (m.payload.size() == IdentifyReplySize)
                    kept << m;
            }
        };
        uart->sendto(Broadcast, identify);
        const bool arrived = uart->waitMessageReady(window);
        if (gone())
            return;
        if (arrived) {
            drain();
            const qint64 rest = window - clock.elapsed();
            while (rest > 0) {
                const bool more = uart->waitMessageReady(int(rest));
                if (gone())
                    return;
                if (!more)
                    break;
                drain();
            }
        }
    }

    if (kept.isEmpty()) {
        uart->close();
        m_searching = false;
        attemptFailed();
        return;
    }
    const UARTMessage &first = kept.first();
    uart->setTarget(first.address);
    const QString name = dfu::identify_name(first.payload);
    const bool connected = postConnected(name);
    if (gone())
        return;
    m_searching = false;
    if (connected)
        return;
    uart->close();
    attemptFailed();
}

void HIDDfu::attemptFailed()
{
    ++m_attempts;
    if (m_searchDialog)
        m_searchDialog->setValue(m_attempts);
    const bool cancelled = m_searchCancelled || (m_searchDialog && m_searchDialog->wasCanceled());
    if (m_attempts < MaxAttempts && !cancelled)
        return;

    m_searchTimer.stop();
    Reentry guard(this);
    warn(tr("No DFU capable USB device available"));
    if (guard.gone())
        return;
    if (m_searchDialog)
        m_searchDialog->deleteLater();
    m_searchDialog = nullptr;
    endPanel(NotStarted);
}

void HIDDfu::endPanel(Outcome outcome)
{
    if (m_ended)
        return;
    m_ended = true;
    m_outcome = outcome;
    Reentry guard(this);
    emit finished();
    // The owner may have deleted the panel in its slot.
    if (guard.gone())
        return;
    switch (m_hosting) {
    case Hosting::TopLevel:
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        break;
    case Hosting::Dialog:
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        break;
    case Hosting::Embedded:
        break;
    }
}

bool HIDDfu::postConnected(const QString &name)
{
    if (m_mode == hiddfu_runner::Uart) {
        const int target = m_uart ? int(m_uart->target()) : 0;
        ui->infoLabel->setText(
            QStringLiteral("0x%1:%2").arg(target, 2, 16, QLatin1Char('0')).arg(name));
    } else {
        ui->infoLabel->setText(name);
    }

    Reentry guard(this);
    DFUStatus status;
    if (!readStatus(status) || guard.gone())
        return false;

    const QString info = getInfo();
    if (guard.gone())
        return false;
    ui->statusBar->setText(info);

    m_searchTimer.stop();
    if (m_searchDialog) {
        m_searchDialog->setValue(MaxAttempts);
        m_searchDialog->deleteLater();
        m_searchDialog = nullptr;
    }
    ui->controlWidget->setEnabled(true);
    ui->stackedWidget->setEnabled(true);

    if (!m_file.isEmpty()) {
        const QString file = m_file;
        QMetaObject::invokeMethod(
            this, [this, file] { on_dfuDropArea_changed(file); }, Qt::QueuedConnection);
        m_file.clear();
    }
    return true;
}

QString HIDDfu::getInfo()
{
    if (!isDeviceOpen())
        return QString();

    QString text;
    if (m_mode == hiddfu_runner::Usb) {
        QByteArray reply;
        if (!m_proxy->getFeature(dfu::HidInfoSize, reply, dfu::KindInfo))
            return QString();
        text = dfu::hid_info_text(reply);
    } else {
        if (!m_uart->sendto(m_uart->target(), dfu::uart_request(dfu::KindInfo)))
            return QString();
        const quint32 baud = m_baudrate ? m_baudrate : DefaultBaud;
        Reentry guard(this);
        const bool ready = m_uart->waitMessageReady(int(4000000u / baud));
        if (guard.gone() || !ready || !m_uart->pending())
            return QString();
        text = dfu::uart_info_text(m_uart->get().payload);
    }

    if (text.endsWith(QLatin1String(" E")))
        text.chop(2);
    else if (text.endsWith(QLatin1String(" S")))
        ui->eepromTool->show();
    return text;
}

bool HIDDfu::checkFile(QFile &file, QString &info)
{
    Reentry guard(this);
    // The status read may wait on the line: it must not touch the panel.
    const int mode = m_mode;
    HIDProxyDesktop *proxy = m_proxy;
    UARTCommunicator *uart = m_uart;
    const dfu::PackageCheck check = dfu::check_package(file, [mode, proxy, uart](DFUStatus &st) {
        return mode == hiddfu_runner::Uart ? getUStatus(uart, st) : getStatus(proxy, st);
    });
    if (guard.gone())
        return false;
    const QString name = QFileInfo(file.fileName()).fileName();
    switch (check.result) {
    case dfu::PackageResult::Ok:
        info = check.description;
        return true;
    case dfu::PackageResult::Invalid:
        warn(tr("Firmware package is invalid"));
        break;
    case dfu::PackageResult::NotAPackage:
        warn(tr("%1 is not a firmware package").arg(name));
        break;
    case dfu::PackageResult::IncompatibleHardware:
        warn(tr("Incompatible hardware detected.\n%1 firmware package is designed for a different "
                "board")
                 .arg(name));
        break;
    }
    // The file outlives the panel while this call unwinds (see Reentry).
    file.close();
    return false;
}

void HIDDfu::on_dfuDropArea_changed(const QString &file)
{
    ui->stackedWidget->setCurrentIndex(1);
    ui->controlWidget->setEnabled(false);
    m_refusal = NotStarted;
    Reentry guard(this);
    const bool started = flash(file);
    if (guard.gone())
        return;
    // An unattended run has nobody to drop another file: a refused flash ends it.
    if (!started && m_accept && m_refusal != Succeeded)
        endPanel(m_refusal);
}

bool HIDDfu::flash(const QString &file)
{
    m_refusal = OperationFailed;
    ui->dfuLog->clear();
    ui->progressBar->setValue(0);

    if (!isDeviceOpen()) {
        warn(tr("The device is not connected"));
        return false;
    }
    if (m_firmware) {
        // Not a refusal of this package: the running flash goes on.
        m_refusal = Succeeded;
        warn(tr("Busy flashing. Please wait"));
        return false;
    }

    Reentry guard(this);
    ui->progressBar->show();
    m_firmware = new QFile(file);
    if (!m_firmware->open(QIODevice::ReadOnly)) {
        m_refusal = PackageRefused;
        warn(tr("Cannot read firmware file %1: %2").arg(file, m_firmware->errorString()));
        if (!guard.gone())
            file_restart();
        return false;
    }

    QString info;
    const bool checked = checkFile(*m_firmware, info);
    if (guard.gone())
        return false;
    if (!checked) {
        m_refusal = PackageRefused;
        file_restart();
        return false;
    }
    ui->dfuLog->append(tr("Opened firmware file %1").arg(info));

    // Counted in 64 bits: an image of 4 GiB or more cut to 32 bits would pass
    // for a small one.
    const qint64 length = m_firmware->size() - m_firmware->pos();
    DFUStatus status;
    const bool ok = readStatus(status);
    if (guard.gone())
        return false;
    if (!ok) {
        warn(tr("Communication error: during %1").arg(QStringLiteral("get status")));
        if (!guard.gone())
            file_restart();
        return false;
    }
    if (length > qint64(status.spaceAvailable)) {
        m_refusal = PackageRefused;
        warn(tr("Cannot flash this firmware - it is %1 bytes bigger than maximum amount of space "
                "available.")
                 .arg(length - qint64(status.spaceAvailable)));
        if (!guard.gone())
            file_restart();
        return false;
    }

    if (!m_accept) {
        const QString what = info.isEmpty() ? QStringLiteral("<no info>") : info;
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, tr("Firmware Update"), tr("Update firmware to %1?").arg(what),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (guard.gone())
            return false;
        if (answer != QMessageBox::Yes) {
            m_refusal = Succeeded;
            file_restart();
            return false;
        }
    }

    ui->stackedWidget->setCurrentIndex(1);
    ui->controlWidget->setEnabled(false);
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    void *handle = m_mode == hiddfu_runner::Uart ? static_cast<void *>(m_uart)
                                                 : static_cast<void *>(m_proxy);
    m_runner->start(QStringLiteral("flash"), handle, m_firmware, QVariantList());
    return true;
}

void HIDDfu::file_restart()
{
    if (m_firmware) {
        m_firmware->close();
        delete m_firmware;
        m_firmware = nullptr;
    }
    ui->controlWidget->setEnabled(true);
    ui->dfuDropArea->clear();
    ui->stackedWidget->setCurrentIndex(0);
}

void HIDDfu::on_eepromTool_clicked()
{
    Reentry guard(this);
    QMessageBox::StandardButton answer;
    if (m_accept) {
        // Nobody may be there to answer: running out of time must not erase.
        answer = QAutoCloseMessageBox::question(
            AutoCloseSeconds, this, tr("EEPROM Tool"), tr("Erase EEPROM?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    } else {
        answer = QMessageBox::question(this, tr("EEPROM Tool"), tr("Erase EEPROM?"),
                                       QMessageBox::Yes | QMessageBox::No);
    }
    if (answer == QMessageBox::Yes && !guard.gone())
        eeprom_erase();
}

bool HIDDfu::eeprom_erase()
{
    if (!isDeviceOpen()) {
        warnAutoClose(tr("The device is not connected"));
        return false;
    }
    Reentry guard(this);
    DFUStatus status;
    const bool ok = readStatus(status);
    if (guard.gone())
        return false;
    if (!ok) {
        warnAutoClose(tr("Communication error: during %1").arg(QStringLiteral("get status")));
        return false;
    }
    if (status.stateFlags & dfu::StateBusyMask) {
        warnAutoClose(tr("The device is busy"));
        return false;
    }
    ui->stackedWidget->setCurrentIndex(1);
    ui->controlWidget->setEnabled(false);
    void *handle = m_mode == hiddfu_runner::Uart ? static_cast<void *>(m_uart)
                                                 : static_cast<void *>(m_proxy);
    m_runner->start(QStringLiteral("eerase"), handle, nullptr, QVariantList());
    return true;
}

void HIDDfu::reboot(quint8 code)
{
    if (!isDeviceOpen()) {
        if (m_accept)
            endPanel(OperationFailed);
        return;
    }
    const auto cmd = static_cast<DfuCommand>(code);
    bool sent;
    if (m_mode == hiddfu_runner::Usb) {
        const QByteArray body = dfu::hid_command(cmd, 0);
        sent = m_proxy->sendPacket(body.constData(), unsigned(dfu::HidCommandSize),
                                   dfu::KindCommand);
    } else {
        sent = m_uart->sendto(m_uart->target(), dfu::uart_command(cmd));
    }
    if (!sent) {
        // Interactive use: the panel stays usable for another try. An
        // unattended run would wait for ever, so it reports and ends.
        if (m_accept) {
            Reentry guard(this);
            warn(tr("Cannot send the command to the device"));
            if (!guard.gone())
                endPanel(OperationFailed);
        }
        return;
    }

    ui->controlWidget->setEnabled(false);
    m_outcome = Succeeded;
    QTimer::singleShot(RebootGrace, this, [this] {
        if (m_ended)
            return;
        if (m_hosting == Hosting::TopLevel) {
            m_ended = true;
            QCoreApplication::quit();
            return;
        }
        m_ended = true;
        Reentry guard(this);
        emit finished();
        if (!guard.gone() && m_hosting == Hosting::Dialog)
            close();
    });
}

void HIDDfu::on_launchTool_clicked()
{
    reboot(quint8(DfuCommand::LaunchFirmware));
}

void HIDDfu::on_restartTool_clicked()
{
    reboot(quint8(DfuCommand::RestartBootloader));
}

void HIDDfu::on_sdfuTool_clicked()
{
    reboot(quint8(DfuCommand::SwitchToSystemDfu));
}

void HIDDfu::thread_progress(int prog)
{
    if (prog == -1)
        ui->dfuLog->insertPlainText(QStringLiteral("."));
    else
        ui->progressBar->setValue(prog);
}

void HIDDfu::thread_error(int code, const QVariant &param)
{
    Reentry guard(this);
    switch (code) {
    case int(WorkerError::Done): {
        QString what = param.canConvert<QString>() ? param.toString() : QString();
        if (what.isEmpty())
            what = QStringLiteral("Flashed");
        ui->dfuLog->append(what
                           + QStringLiteral(".<br>Press 'Launch' to start using new firmware"));
        flash_finished(true);
        if (!guard.gone())
            ui->progressBar->hide();
        return;
    }
    case int(WorkerError::EraseFailed):
        warn(tr("Error erasing old firmware"));
        break;
    case int(WorkerError::CommFailed):
        warn(tr("Communication error: %1").arg(param.toString()));
        break;
    case int(WorkerError::FileReadFailed):
        warn(tr("Error reading from file (%1)").arg(param.toString()));
        break;
    case int(WorkerError::WriteFailed):
        warn(tr("Error flasing new firmware. Internal error:") + QLatin1Char('\n')
             + param.toString());
        break;
    case int(WorkerError::Log):
        ui->dfuLog->append(param.toString());
        return;
    default:
        warn(tr("Unknown error"));
        break;
    }
    if (!guard.gone())
        flash_finished(false);
}

void HIDDfu::flash_finished(bool ok)
{
    if (m_firmware) {
        m_firmware->close();
        delete m_firmware;
        m_firmware = nullptr;
    }
    ui->controlWidget->setEnabled(true);
    ui->dfuDropArea->clear();
    if (ok) {
        m_outcome = Succeeded;
        if (m_accept)
            on_launchTool_clicked();
        return;
    }
    endPanel(OperationFailed);
}

void HIDDfu::warn(const QString &text)
{
    const QString title = tr("Firmware Update");
    if (m_accept) {
        logToStderr(title, text);
        QAutoCloseMessageBox::warning(AutoCloseSeconds, this, title, text, QMessageBox::Ok,
                                      QMessageBox::NoButton);
        return;
    }
    QMessageBox::warning(this, title, text, QMessageBox::Ok);
}

void HIDDfu::warnAutoClose(const QString &text)
{
    const QString title = tr("Firmware Update");
    if (m_accept)
        logToStderr(title, text);
    Reentry guard(this);
    QAutoCloseMessageBox::warning(AutoCloseSeconds, this, title, text, QMessageBox::Ok,
                                  QMessageBox::NoButton);
    if (!guard.gone())
        ui->dfuLog->append(text);
}

void HIDDfu::logToStderr(const QString &title, const QString &text) const
{
    QString line = text;
    line.replace(QLatin1String("<br>"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray out = (title + QStringLiteral(": ") + line.simplified()).toLocal8Bit();
    std::fprintf(stderr, "%s\n", out.constData());
    std::fflush(stderr);
}
