// The DFU panel: the view of a flash job, its questions and its messages.
// See hiddfu.h.
#include "dfu/hiddfu.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QSettings>
#include <cstdio>

#include "app/qpathparser.h"
#include "app/themedetector.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/transferrate.h"
#include "dfu/paneltexts.h"
#include "ui_hiddfu.h"
#include "widgets/plaintext.h"
#include "widgets/qautoclosemessagebox.h"
#include "widgets/qmaterialicon.h"

namespace {
constexpr int AutoCloseSeconds = 5;
} // namespace

// Every call below that shows a box, or calls into the job (which waits on the
// line and reports through signals), may find the panel deleted by its owner
// when it returns: it holds a QPointer to the panel and checks it first. The
// job keeps the transports and the file alive for the calls inside it.

HIDDfu::HIDDfu(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , ui(new Ui_HIDDfu)
    , m_job(new FlashJob(this))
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
    ui->progressLabel->setTextFormat(Qt::PlainText);
    ui->progressLabel->hide();
    ui->stopButton->hide();
    connect(ui->openButton, &QPushButton::clicked, this, &HIDDfu::openFile);
    connect(ui->stopButton, &QPushButton::clicked, this, &HIDDfu::stopOperation);

    // The keyboard path through the panel: choose a file, fast mode, then
    // the device commands.
    const QList<QToolButton *> tools
        = { ui->restartTool, ui->sdfuTool, ui->eStorTool, ui->eepromTool, ui->launchTool };
    setTabOrder(ui->openButton, ui->fastModeBox);
    setTabOrder(ui->fastModeBox, tools.first());
    for (int i = 1; i < tools.size(); ++i)
        setTabOrder(tools.at(i - 1), tools.at(i));
    for (QToolButton *tool : tools)
        tool->installEventFilter(this);
    ui->stackedWidget->setCurrentIndex(0);
    setStyleSheet(ThemeDetector::isDarkThemeEnabled()
                      ? QStringLiteral("HIDDfu{background:black;}")
                      : QStringLiteral("HIDDfu{background:white;}"));

    setControlsEnabled(false);
    ui->stackedWidget->setEnabled(false);

    // The device's name and info text are the device's words, the log holds
    // descriptions, file names and error texts: none of it may become markup
    // or a link (a QLabel guesses rich text, a QTextBrowser follows links).
    ui->infoLabel->setTextFormat(Qt::PlainText);
    ui->statusBar->setTextFormat(Qt::PlainText);
    ui->dfuLog->setOpenLinks(false);

    // Fast mode as last chosen; only a person's click changes the choice.
    setFastMode(QSettings().value(fastModeKey(), false).toBool());
    connect(ui->fastModeBox, &QCheckBox::toggled, m_job, &FlashJob::setFastMode);
    connect(ui->fastModeBox, &QCheckBox::clicked, this,
            [](bool checked) { QSettings().setValue(fastModeKey(), checked); });

    connect(m_job, &FlashJob::stepChanged, this, &HIDDfu::jobStepChanged);
    connect(m_job, &FlashJob::attemptFailed, this, &HIDDfu::jobAttemptFailed);
    connect(m_job, &FlashJob::searchCancelled, this, [this] {
        if (m_searchDialog)
            m_searchDialog->cancel();
    });
    connect(m_job, &FlashJob::searchGaveUp, this, &HIDDfu::jobSearchGaveUp);
    connect(m_job, &FlashJob::deviceFound, this, &HIDDfu::jobDeviceFound);
    connect(m_job, &FlashJob::storageEraseOffered, ui->eepromTool, &QWidget::show);
    connect(m_job, &FlashJob::connected, this, &HIDDfu::jobConnected);
    connect(m_job, &FlashJob::packageOpened, this, [this](const QString &info) {
        PlainText::append(ui->dfuLog, tr("Opened firmware file %1").arg(info));
    });
    connect(m_job, &FlashJob::refused, this, &HIDDfu::jobRefused);
    connect(m_job, &FlashJob::progress, this, &HIDDfu::thread_progress);
    connect(m_job, &FlashJob::logLine, this,
            [this](const QString &line) { PlainText::append(ui->dfuLog, line); });
    connect(m_job, &FlashJob::operationSucceeded, this, &HIDDfu::jobSucceeded);
    connect(m_job, &FlashJob::operationFailed, this, &HIDDfu::jobFailed);
    connect(m_job, &FlashJob::operationStopped, this, &HIDDfu::jobStopped);
    connect(m_job, &FlashJob::finished, this, &HIDDfu::jobFinished);
    setDevMode(false);
}

HIDDfu::~HIDDfu()
{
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
    // Stops the runner and closes the device before the view goes.
    disconnect(m_job, nullptr, this, nullptr);
    delete m_job;
    delete ui;
}

void HIDDfu::setFastMode(bool fast)
{
    const QSignalBlocker blocker(ui->fastModeBox);
    ui->fastModeBox->setChecked(fast);
    m_job->setFastMode(fast);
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

bool HIDDfu::init()
{
    if (!m_job->init())
        return false;
    if (m_searchDialog) {
        m_searchDialog->close();
        delete m_searchDialog;
    }
    m_searchDialog = new QProgressDialog(tr("Search DFU Devices"), tr("Cancel"), 0,
                                         dfu::timing::SearchAttempts, this);
    m_searchDialog->setWindowModality(Qt::WindowModal);
    connect(m_searchDialog, &QProgressDialog::canceled, m_job, &FlashJob::cancelSearch);
    m_job->startSearch();
    return true;
}

void HIDDfu::jobAttemptFailed(int attempts)
{
    if (!m_searchDialog)
        return;
    QPointer<HIDDfu> self(this);
    m_searchDialog->setValue(attempts);
    if (self && m_searchDialog && m_searchDialog->wasCanceled())
        m_job->cancelSearch();
}

void HIDDfu::jobSearchGaveUp()
{
    QPointer<HIDDfu> self(this);
    warn(PanelTexts::searchEnd(m_job->searchEnd(), m_job->searchEndDetail(),
                               m_job->mode() == hiddfu_runner::Uart));
    if (!self)
        return;
    if (m_searchDialog)
        m_searchDialog->deleteLater();
    m_searchDialog = nullptr;
}

void HIDDfu::jobFinished()
{
    QPointer<HIDDfu> self(this);
    // A reboot-type command ends a top-level panel with the application.
    if (m_job->endedByCommand() && m_hosting == Hosting::TopLevel) {
        QCoreApplication::quit();
        return;
    }
    const bool byCommand = m_job->endedByCommand();
    emit finished();
    // The owner may have deleted the panel in its slot.
    if (!self)
        return;
    if (m_hosting == Hosting::Dialog && byCommand)
        close();
    else if (m_hosting == Hosting::Dialog)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    else if (m_hosting == Hosting::TopLevel)
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void HIDDfu::jobDeviceFound(const QString &name)
{
    if (m_job->mode() == hiddfu_runner::Uart)
        ui->infoLabel->setText(
            QStringLiteral("0x%1:%2").arg(int(m_job->target()), 2, 16, QLatin1Char('0')).arg(name));
    else
        ui->infoLabel->setText(name);
}

void HIDDfu::jobConnected(const QString &, const QString &info)
{
    ui->statusBar->setText(info);
    if (m_searchDialog) {
        QPointer<HIDDfu> self(this);
        m_searchDialog->setValue(dfu::timing::SearchAttempts);
        if (!self)
            return;
        if (m_searchDialog)
            m_searchDialog->deleteLater();
        m_searchDialog = nullptr;
    }
    setControlsEnabled(true);
    ui->stackedWidget->setEnabled(true);

    if (!m_file.isEmpty()) {
        const QString file = m_file;
        QMetaObject::invokeMethod(
            this, [this, file] { on_dfuDropArea_changed(file); }, Qt::QueuedConnection);
        m_file.clear();
    }
}

void HIDDfu::on_dfuDropArea_changed(const QString &file)
{
    ui->stackedWidget->setCurrentIndex(1);
    setControlsEnabled(false);
    m_refusal = NotStarted;
    QPointer<HIDDfu> self(this);
    const bool started = flash(file);
    if (!self)
        return;
    // An unattended run has nobody to drop another file: a refused flash ends it.
    if (!started && m_accept && m_refusal != Succeeded)
        m_job->finish(m_refusal);
}

bool HIDDfu::flash(const QString &file)
{
    m_refusal = OperationFailed;
    ui->dfuLog->clear();
    ui->progressBar->setValue(0);

    QPointer<HIDDfu> self(this);
    if (!m_job->prepareFlash(file)) {
        if (!self)
            return false;
        const FlashJob::Refusal reason = m_job->lastRefusal();
        m_refusal = FlashJob::outcomeOf(reason);
        // Refused before the file was opened: the view stays as it is.
        if (reason != FlashJob::Refusal::NotConnected && reason != FlashJob::Refusal::Busy)
            file_restart();
        return false;
    }

    if (!m_accept) {
        const QString info = m_job->packageInfo();
        const QString what = info.isEmpty() ? QStringLiteral("<no info>") : info;
        // The description is the package's: plain text, never markup or links.
        const QMessageBox::StandardButton answer
            = PlainText::message(this, QMessageBox::Question, tr("Firmware Update"),
                                 tr("Update firmware to %1?").arg(what),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (!self)
            return false;
        if (answer != QMessageBox::Yes) {
            m_refusal = Succeeded;
            file_restart();
            return false;
        }
    }
    return m_job->startFlash();
}

void HIDDfu::file_restart()
{
    m_job->abandonFlash();
    setControlsEnabled(true);
    ui->dfuDropArea->clear();
    ui->stackedWidget->setCurrentIndex(0);
}

QString HIDDfu::storageName() const
{
    return mode() == hiddfu_runner::Uart ? tr("EEPROM") : tr("SPI flash");
}

void HIDDfu::on_eepromTool_clicked()
{
    QPointer<HIDDfu> self(this);
    const auto buttons = QMessageBox::Yes | QMessageBox::No;
    const QString title = tr("Storage Tool");
    const QString text = tr("Erase the %1? Everything stored in it is lost.").arg(storageName());
    // Nothing is erased unless Yes is chosen: the default is No, and
    // unattended, where nobody may be there to answer, running out of time
    // must not erase either.
    const QMessageBox::StandardButton answer = m_accept
        ? QAutoCloseMessageBox::question(AutoCloseSeconds, this, title, text, buttons,
                                         QMessageBox::No)
        : QMessageBox::question(this, title, text, buttons, QMessageBox::No);
    if (answer == QMessageBox::Yes && self)
        eeprom_erase();
}

void HIDDfu::openFile()
{
    if (m_controlsOn)
        ui->dfuDropArea->openFileDialog();
}

void HIDDfu::stopOperation()
{
    m_job->stopOperation();
}

void HIDDfu::setControlsEnabled(bool on)
{
    ui->controlWidget->setEnabled(on);
    if (m_controlsOn == on)
        return;
    m_controlsOn = on;
    emit canOpenFileChanged(on);
}

bool HIDDfu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && qobject_cast<QToolButton *>(watched))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void HIDDfu::jobStepChanged(FlashJob::Step step)
{
    using S = FlashJob::Step;
    // An operation shows the log page, and nothing else may start until it
    // ends; after a reboot-type command nothing may start at all.
    if (step == S::Flashing || step == S::ErasingStorage)
        ui->stackedWidget->setCurrentIndex(1);
    if (step == S::Flashing || step == S::ErasingStorage || step == S::Rebooting)
        setControlsEnabled(false);
    if (step == S::Flashing)
        ui->progressBar->setValue(0);
    if (step == S::CheckingPackage || step == S::Flashing)
        ui->progressBar->show();
    // What the last operation's label said is not this one's.
    if (step == S::CheckingPackage)
        ui->progressLabel->hide();
    if (step == S::Flashing || step == S::ErasingStorage) {
        // Both begin with an erase; a flash's write follows with its first percent.
        m_operation = step;
        m_writeClock.invalidate();
        ui->progressLabel->setText(tr("Erasing…"));
        ui->progressLabel->show();
        ui->stopButton->show();
        if (step == S::ErasingStorage)
            PlainText::append(ui->dfuLog, tr("Erasing the %1…").arg(storageName()));
    }
}

void HIDDfu::jobRefused(FlashJob::Operation operation, FlashJob::Refusal reason,
                        const QStringList &args)
{
    const QString text = PanelTexts::refusal(reason, args);
    if (operation == FlashJob::Operation::StorageErase)
        warnAutoClose(text);
    else if (operation == FlashJob::Operation::Flash)
        warn(text);
    // A command that does not go out is only told to an unattended run, which
    // ends on it; interactive use keeps the panel for another try.
    else if (reason == FlashJob::Refusal::CannotSend && m_accept)
        warn(text);
}

void HIDDfu::thread_progress(int prog)
{
    if (prog == -1) {
        ui->dfuLog->insertPlainText(QStringLiteral("."));
        return;
    }
    ui->progressBar->setValue(prog);
    if (m_operation == FlashJob::Step::Flashing)
        showTransfer(prog);
}

void HIDDfu::showTransfer(int percent)
{
    // The write's clock starts with its first percent, when the erase is over.
    if (!m_writeClock.isValid())
        m_writeClock.start();
    const qint64 total = m_job->imageLength();
    const qint64 bytes = TransferRate::bytesDone(percent, total);
    const qint64 ms = m_writeClock.elapsed();
    const double rate = TransferRate::bytesPerSecond(bytes, ms);
    QString text;
    if (rate <= 0.0) {
        text = tr("%1 / %2 bytes").arg(bytes).arg(total);
    } else if (bytes >= total) {
        text = tr("%1 / %2 bytes, %3 KiB/s")
                   .arg(bytes)
                   .arg(total)
                   .arg(QString::number(rate / 1024.0, 'f', 1));
    } else {
        const qint64 left = qRound64(TransferRate::secondsLeft(bytes, total, ms));
        text = tr("%1 / %2 bytes, %3 KiB/s, %4 s left")
                   .arg(bytes)
                   .arg(total)
                   .arg(QString::number(rate / 1024.0, 'f', 1))
                   .arg(left);
    }
    ui->progressLabel->setText(text);
}

void HIDDfu::endOperationView()
{
    m_operation = FlashJob::Step::Idle;
    ui->stopButton->hide();
}

void HIDDfu::jobSucceeded(const QString &what)
{
    // A storage erase wrote no firmware: there is nothing new to launch.
    if (m_operation == FlashJob::Step::ErasingStorage)
        PlainText::append(ui->dfuLog, tr("Storage erased."));
    else
        PlainText::appendHtml(
            ui->dfuLog,
            PlainText::toHtml(what)
                + QStringLiteral(".<br>Press 'Launch' to start using new firmware"));
    endOperationView();
    restoreControls();
    ui->progressBar->hide();
    ui->progressLabel->hide();
}

void HIDDfu::jobFailed(FlashJob::Failure failure, const QString &detail)
{
    QPointer<HIDDfu> self(this);
    endOperationView();
    warn(PanelTexts::failure(failure, detail));
    if (self)
        restoreControls();
}

void HIDDfu::jobStopped()
{
    // The bar and its label stay at where the run was stopped.
    const bool erasingStorage = m_operation == FlashJob::Step::ErasingStorage;
    endOperationView();
    PlainText::append(ui->dfuLog,
                      erasingStorage
                          ? tr("Stopped: the %1 may be partly erased.").arg(storageName())
                          : tr("Stopped: the device stays in its bootloader and needs flashing "
                               "again."));
    restoreControls();
}

void HIDDfu::flash_finished(bool ok)
{
    restoreControls();
    m_job->endOperation(ok);
}

void HIDDfu::restoreControls()
{
    setControlsEnabled(true);
    ui->dfuDropArea->clear();
}

// The texts of warnings carry file names, paths and the device's and the
// system's error texts: they are shown as plain text.
void HIDDfu::warn(const QString &text)
{
    const QString title = tr("Firmware Update");
    if (m_accept) {
        logToStderr(title, text);
        PlainText::message(this, QMessageBox::Warning, title, text, QMessageBox::Ok,
                           QMessageBox::NoButton, AutoCloseSeconds);
        return;
    }
    PlainText::message(this, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void HIDDfu::warnAutoClose(const QString &text)
{
    const QString title = tr("Firmware Update");
    if (m_accept)
        logToStderr(title, text);
    QPointer<HIDDfu> self(this);
    PlainText::message(this, QMessageBox::Warning, title, text, QMessageBox::Ok,
                       QMessageBox::NoButton, AutoCloseSeconds);
    if (self)
        PlainText::append(ui->dfuLog, text);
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
