// The DFU panel: the view of a flash job, its questions and its messages.
// See hiddfu.h.
#include "dfu/hiddfu.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QProgressDialog>
#include <QSaveFile>
#include <QSettings>
#include <cstdio>

#include "catalogue/qpathparser.h"
#include "widgets/themedetector.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/transferrate.h"
#include "dfu/engine/paneltexts.h"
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
    setupView(flags);
    // Fast mode as last chosen; only a person's click changes the choice.
    setFastMode(QSettings().value(fastModeKey(), false).toBool());
    connect(ui->fastModeBox, &QCheckBox::toggled, m_job, &FlashJob::setFastMode);
    connect(ui->fastModeBox, &QCheckBox::clicked, this,
            [](bool checked) { QSettings().setValue(fastModeKey(), checked); });
}

HIDDfu::HIDDfu(FlashJob *job, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui_HIDDfu)
    , m_job(job)
    , m_watching(true)
{
    setupView({});
    // The run's fast mode is its command line's: shown, not changed here.
    const QSignalBlocker blocker(ui->fastModeBox);
    ui->fastModeBox->setChecked(job->fastMode());
    ui->fastModeBox->setEnabled(false);
    if (job->step() == FlashJob::Step::Searching)
        showSearchDialog();
}

void HIDDfu::setupView(Qt::WindowFlags flags)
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
    ui->retryButton->hide();
    connect(ui->retryButton, &QPushButton::clicked, this, &HIDDfu::retryRequested);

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
    // The log is what a technician keeps of a run: it can be copied and saved.
    ui->dfuLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->dfuLog, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QPointer<QMenu> menu = createLogMenu(pos);
        menu->exec(ui->dfuLog->viewport()->mapToGlobal(pos));
        delete menu;
    });

    connect(m_job, &FlashJob::stepChanged, this, &HIDDfu::jobStepChanged);
    connect(m_job, &FlashJob::attemptFailed, this, &HIDDfu::jobAttemptFailed);
    connect(m_job, &FlashJob::searchCancelled, this, [this] {
        if (m_searchDialog)
            m_searchDialog->cancel();
    });
    connect(m_job, &FlashJob::searchGaveUp, this, &HIDDfu::jobSearchGaveUp);
    connect(m_job, &FlashJob::deviceChoiceOffered, this, &HIDDfu::jobChoiceOffered);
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
    // Stops the runner and closes the device before the view goes; a
    // watched job stays its driver's.
    if (m_job) {
        disconnect(m_job, nullptr, this, nullptr);
        if (!m_watching)
            delete m_job;
    }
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
    if (m_watching || !m_job->init())
        return false;
    showSearchDialog();
    m_job->startSearch();
    return true;
}

void HIDDfu::showSearchDialog()
{
    if (m_searchDialog) {
        m_searchDialog->close();
        delete m_searchDialog;
    }
    m_searchDialog = new QProgressDialog(tr("Search DFU Devices"), tr("Cancel"), 0,
                                         dfu::timing::SearchAttempts, this);
    m_searchDialog->setWindowModality(Qt::WindowModal);
    connect(m_searchDialog, &QProgressDialog::canceled, m_job, &FlashJob::cancelSearch);
    // Only the dialog's button emits canceled(): the job ending the search
    // itself (a port that does not open) cancels the dialog without it.
    connect(m_searchDialog, &QProgressDialog::canceled, this,
            [this] { m_searchCancelledByUser = true; });
}

void HIDDfu::jobAttemptFailed(int attempts)
{
    if (!m_searchDialog)
        return;
    QPointer<HIDDfu> self(this);
    m_searchDialog->setValue(attempts);
    if (self && m_job && m_searchDialog && m_searchDialog->wasCanceled())
        m_job->cancelSearch();
}

void HIDDfu::jobSearchGaveUp()
{
    QPointer<HIDDfu> self(this);
    const QString text = PanelTexts::searchEnd(m_job->searchEnd(), m_job->searchEndDetail(),
                                               m_job->mode() == hiddfu_runner::Uart);
    PlainText::append(ui->dfuLog, text);
    warn(text);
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

void HIDDfu::jobChoiceOffered(const QList<DeviceCandidate> &candidates)
{
    QStringList items;
    for (const DeviceCandidate &candidate : candidates)
        items << PanelTexts::candidate(candidate);
    // The dialog is the panel's child: deleting the panel ends it, and the
    // job with it.
    QPointer<HIDDfu> self(this);
    QInputDialog dialog(this);
    dialog.setWindowTitle(tr("Choose a Device"));
    dialog.setLabelText(tr("Several devices match. Choose the one to work with:"));
    dialog.setOption(QInputDialog::UseListViewForComboBoxItems);
    dialog.setComboBoxEditable(false);
    dialog.setComboBoxItems(items);
    dialog.setTextValue(items.value(0));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (!self)
        return;
    // By the row, not by the text: two devices may read the same.
    int index = -1;
    if (accepted) {
        const QListView *list = dialog.findChild<QListView *>();
        index = list && list->currentIndex().isValid() ? list->currentIndex().row()
                                                       : int(items.indexOf(dialog.textValue()));
    }
    if (index < 0)
        m_job->cancelChoice();
    else
        m_job->chooseDevice(index);
}

void HIDDfu::jobDeviceFound(const QString &)
{
    // The device's own strings; the transport's name of it for the tooltip.
    const DeviceCandidate device = m_job->device();
    ui->infoLabel->setText(PanelTexts::device(device));
    ui->infoLabel->setToolTip(ui->infoLabel->text() + QLatin1Char('\n') + device.name);
}

void HIDDfu::jobConnected(const QString &name, const QString &info)
{
    ui->statusBar->setText(info);
    ui->statusBar->setToolTip(info);
    ui->infoLabel->setToolTip(PanelTexts::candidate(m_job->device()) + QLatin1Char('\n') + name);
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
    // A watched job flashes what its driver gives it.
    if (m_watching || !m_job)
        return;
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
    m_lastPackage = file;
    resetLog();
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
        // The description is the package's and the device's strings are the
        // device's: plain text, never markup or links.
        const QString question = PanelTexts::updateQuestion(m_job->device(), m_job->packageInfo(),
                                                            QFileInfo(file).fileName());
        const QMessageBox::StandardButton answer
            = PlainText::message(this, QMessageBox::Question, tr("Firmware Update"), question,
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
    if (m_watching || !m_job)
        return;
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
    if (m_job)
        m_job->stopOperation();
}

void HIDDfu::setControlsEnabled(bool on)
{
    // Nobody gives a watched job a file or a command through the panel.
    on = on && !m_watching;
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
    // A watched job's search starts after the panel was made.
    if (m_watching && step == S::Searching && !m_searchDialog)
        showSearchDialog();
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
    // The driver reports it; the log says it too. Nothing may follow a box:
    // the panel can be deleted while one is up.
    if (m_watching) {
        PlainText::append(ui->dfuLog, text);
        return;
    }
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
            tr("%1.<br>Press 'Launch' to start using new firmware").arg(PlainText::toHtml(what)));
    endOperationView();
    restoreControls();
    ui->progressBar->hide();
    ui->progressLabel->hide();
}

void HIDDfu::jobFailed(FlashJob::Failure failure, const QString &detail)
{
    QPointer<HIDDfu> self(this);
    endOperationView();
    // Also in the log: a saved log says how the run ended.
    const QString text = PanelTexts::failure(failure, detail);
    PlainText::append(ui->dfuLog, text);
    warn(text);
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

void HIDDfu::restoreControls()
{
    setControlsEnabled(true);
    ui->dfuDropArea->clear();
}

// The texts of warnings carry file names, paths and the device's and the
// system's error texts: they are shown as plain text.
void HIDDfu::warn(const QString &text)
{
    // A watched job's driver reports its messages.
    if (m_watching)
        return;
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

QString HIDDfu::logText() const
{
    return ui->dfuLog->toPlainText();
}

void HIDDfu::resetLog()
{
    ui->dfuLog->clear();
    if (!m_earlierLog.isEmpty())
        PlainText::append(ui->dfuLog, m_earlierLog);
}

void HIDDfu::keepEarlierLog(const QString &text)
{
    // The earlier lines first, then a line that tells them from this try's.
    m_earlierLog
        = text.isEmpty() ? tr("Trying again.") : text + QLatin1Char('\n') + tr("Trying again.");
    resetLog();
}

bool HIDDfu::writeLogFile(const QString &path, const QString &text, QString *why)
{
    // A failed write leaves an existing file as it was: the new content only
    // replaces it once all of it is on disk.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = file.errorString();
        return false;
    }
    QByteArray data = text.toUtf8();
    if (!data.isEmpty() && !data.endsWith('\n'))
        data += '\n';
    if (file.write(data) != data.size() || !file.commit()) {
        *why = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

bool HIDDfu::saveLog()
{
    QPointer<HIDDfu> self(this);
    // Taken now: the log may grow while the dialog is open, and what is saved
    // is what the person saw when asking.
    const QString text = logText();
    const QString path = QFileDialog::getSaveFileName(this, tr("Save log"), QString(),
                                                      tr("Text files (*.txt);;All files (*)"));
    if (!self || path.isEmpty())
        return false;
    QString why;
    if (writeLogFile(path, text, &why))
        return true;
    PlainText::message(this, QMessageBox::Warning, tr("Save log"),
                       tr("Cannot save the log to %1: %2").arg(path, why), QMessageBox::Ok);
    return false;
}

QMenu *HIDDfu::createLogMenu(const QPoint &pos)
{
    QMenu *menu = ui->dfuLog->createStandardContextMenu(pos);
    menu->addSeparator();
    QAction *save = menu->addAction(tr("Save log…"));
    save->setObjectName(QStringLiteral("saveLogAction"));
    // Queued: the file dialog opens once the menu is gone.
    connect(save, &QAction::triggered, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { saveLog(); }, Qt::QueuedConnection);
    });
    return menu;
}

void HIDDfu::offerRetry()
{
    // The job is over: nothing more can be done with this device here but
    // to search again. The log page stays readable (select, copy, save).
    if (m_searchDialog) {
        m_searchDialog->deleteLater();
        m_searchDialog = nullptr;
    }
    endOperationView();
    setControlsEnabled(false);
    ui->stackedWidget->setEnabled(true);
    ui->stackedWidget->setCurrentIndex(1);
    ui->retryButton->show();
    ui->retryButton->setFocus();
}

bool HIDDfu::retryOffered() const
{
    return !ui->retryButton->isHidden();
}
