// The DFU panel: the view of a flash job, its questions and its messages.
// See hiddfu.h.
#include "dfu/hiddfu.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QSettings>

#include "catalogue/qpathparser.h"
#include "dfu/devicesearchview.h"
#include "dfu/engine/hiddfu_runner.h"
#include "dfu/engine/paneltexts.h"
#include "dfu/panellog.h"
#include "dfu/panelwarnings.h"
#include "dfu/progressline.h"
#include "ui_hiddfu.h"
#include "widgets/plaintext.h"
#include "widgets/qautoclosemessagebox.h"
#include "widgets/qmaterialicon.h"
#include "widgets/themedetector.h"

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
    // Nobody gives a watched job a file here: no drop, no file dialog.
    ui->dropPage->setEnabled(false);
    connect(job, &QObject::destroyed, this, &HIDDfu::jobGone);
    if (job->step() == FlashJob::Step::Searching)
        m_search->show();
}

void HIDDfu::jobGone()
{
    // The driver's run is over: its search and its operation are no more.
    m_search->close();
    endOperationView();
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
    m_progress = new ProgressLine(ui->progressBar, ui->progressLabel, this);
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

    // The device's name and info text are the device's words: never markup
    // (a QLabel guesses rich text).
    ui->infoLabel->setTextFormat(Qt::PlainText);
    ui->statusBar->setTextFormat(Qt::PlainText);
    m_log = new PanelLog(ui->dfuLog, this);
    m_search = new DeviceSearchView(m_job, this);
    m_warnings = new PanelWarnings(this);
    m_warnings->setWatching(m_watching);

    connect(m_job, &FlashJob::stepChanged, this, &HIDDfu::jobStepChanged);
    connect(m_job, &FlashJob::searchGaveUp, this, &HIDDfu::jobSearchGaveUp);
    connect(m_job, &FlashJob::deviceFound, this, &HIDDfu::jobDeviceFound);
    connect(m_job, &FlashJob::storageEraseOffered, ui->eepromTool, &QWidget::show);
    connect(m_job, &FlashJob::connected, this, &HIDDfu::jobConnected);
    connect(m_job, &FlashJob::packageOpened, this, [this](const QString &info) {
        m_log->append(tr("Opened firmware file %1").arg(info));
    });
    connect(m_job, &FlashJob::refused, this, &HIDDfu::jobRefused);
    connect(m_job, &FlashJob::progress, this, &HIDDfu::thread_progress);
    connect(m_job, &FlashJob::logLine, m_log, &PanelLog::append);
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
        if (dialog == m_search->dialog() || !dialog->isVisible())
            continue;
        dialog->setParent(nullptr);
        dialog->reject();
    }
    // Deleting the job aborts what runs: the record says so.
    if (operationRunning())
        commitRecord(OperationFailed,
                     tr("Stopped: the panel was closed; the device stays in its bootloader."));
    // Stops the runner and closes the device before the view goes; a
    // watched job stays its driver's.
    if (m_job) {
        disconnect(m_job, nullptr, this, nullptr);
        disconnect(m_job, nullptr, m_log, nullptr);
        disconnect(m_job, nullptr, m_search, nullptr);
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

void HIDDfu::setAccept(bool accept)
{
    m_accept = accept;
    m_warnings->setUnattended(accept);
    m_job->setUnattended(accept);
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
    if (!drives() || !m_job->init())
        return false;
    m_search->show();
    m_job->startSearch();
    return true;
}

void HIDDfu::jobSearchGaveUp()
{
    const QString text = PanelTexts::searchEnd(m_job->searchEnd(), m_job->searchEndDetail(),
                                               m_job->mode() == hiddfu_runner::Uart);
    m_log->append(text);
    if (m_warnings->warn(text))
        m_search->close();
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
    if (!m_search->complete())
        return;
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
    if (!drives())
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
    // A watched job flashes what its driver gives it.
    if (!drives())
        return false;
    m_refusal = OperationFailed;
    m_lastPackage = file;
    m_log->reset();
    m_progress->restart();

    QPointer<HIDDfu> self(this);
    if (m_keeper && m_job->isDeviceOpen() && m_job->step() == FlashJob::Step::Connected) {
        m_keeper->setPackage(file);
        m_keeper->begin(RecordKeeper::Operation::Flash);
    }
    if (!m_job->prepareFlash(file)) {
        if (!self)
            return false;
        const FlashJob::Refusal reason = m_job->lastRefusal();
        m_refusal = FlashJob::outcomeOf(reason);
        // jobRefused() kept the record of a refused package.
        if (m_keeper)
            m_keeper->abandon();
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
            if (m_keeper)
                m_keeper->abandon();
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
    if (!drives())
        return;
    QPointer<HIDDfu> self(this);
    const auto buttons = QMessageBox::Yes | QMessageBox::No;
    const QString title = tr("Storage Tool");
    const QString text = tr("Erase the %1? Everything stored in it is lost.").arg(storageName());
    // Nothing is erased unless Yes is chosen: the default is No, and
    // unattended, where nobody may be there to answer, running out of time
    // must not erase either.
    const QMessageBox::StandardButton answer = m_accept
        ? QAutoCloseMessageBox::question(PanelWarnings::AutoCloseSeconds, this, title, text,
                                         buttons, QMessageBox::No)
        : QMessageBox::question(this, title, text, buttons, QMessageBox::No);
    if (answer == QMessageBox::Yes && self)
        eeprom_erase();
}

bool HIDDfu::eeprom_erase()
{
    if (!drives())
        return false;
    if (m_keeper && m_job->isDeviceOpen() && m_job->step() == FlashJob::Step::Connected)
        m_keeper->begin(RecordKeeper::Operation::StorageErase);
    QPointer<HIDDfu> self(this);
    const bool started = m_job->eraseStorage();
    if (self && !started && m_keeper)
        m_keeper->abandon();
    return started;
}

void HIDDfu::setJournal(RecordJournal *journal)
{
    if (!m_job || m_watching)
        return;
    m_keeper.reset(journal ? new RecordKeeper(m_job, journal) : nullptr);
    if (m_keeper)
        connect(m_job, &FlashJob::packageOpened, this, [this] {
            if (m_keeper)
                m_keeper->packageChecked();
        });
}

void HIDDfu::commitRecord(int status, const QString &message)
{
    if (!m_keeper || !m_keeper->isPending())
        return;
    QString why;
    if (!m_keeper->commit(status, message, &why))
        m_log->append(why);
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
    if (m_watching && step == S::Searching && !m_search->dialog())
        m_search->show();
    // An operation shows the log page, and nothing else may start until it
    // ends; after a reboot-type command nothing may start at all.
    if (step == S::Flashing || step == S::ErasingStorage)
        ui->stackedWidget->setCurrentIndex(1);
    if (step == S::Flashing || step == S::ErasingStorage || step == S::Rebooting)
        setControlsEnabled(false);
    m_progress->stepBegins(step);
    if (step == S::Flashing || step == S::ErasingStorage) {
        m_operation = step;
        ui->stopButton->show();
        if (step == S::ErasingStorage)
            m_log->append(tr("Erasing the %1…").arg(storageName()));
    }
}

void HIDDfu::jobRefused(FlashJob::Operation operation, FlashJob::Refusal reason,
                        const QStringList &args)
{
    const QString text = PanelTexts::refusal(reason, args);
    if (m_keeper && m_keeper->isPending()) {
        // A package the device's check refused is the board's record too;
        // nothing was tried when the job could not take the request, and a
        // refused storage erase erased nothing.
        const bool tried = operation == FlashJob::Operation::Flash
            && reason != FlashJob::Refusal::NotConnected && reason != FlashJob::Refusal::Busy;
        if (tried) {
            const Outcome outcome = FlashJob::outcomeOf(reason);
            commitRecord(outcome == Succeeded ? OperationFailed : outcome, text);
        } else if (operation != FlashJob::Operation::Command) {
            m_keeper->abandon();
        }
    }
    bool here = true;
    if (operation == FlashJob::Operation::StorageErase) {
        // The storage erase's refusals are always told, then logged.
        here = m_warnings->warnAutoClose(text);
        if (here)
            m_log->append(text);
    } else if (operation == FlashJob::Operation::Flash) {
        here = m_warnings->warn(text);
    } else if (reason == FlashJob::Refusal::CannotSend && m_accept) {
        // A command that does not go out is only told to an unattended run,
        // which ends on it; interactive use keeps the panel for another try.
        here = m_warnings->warn(text);
    }
    // The driver reports it; the log says it too.
    if (here && m_watching)
        m_log->append(text);
}

void HIDDfu::thread_progress(int prog)
{
    if (prog == -1)
        m_log->appendDot();
    else
        m_progress->setPercent(prog, m_job ? m_job->imageLength() : 0);
}

void HIDDfu::endOperationView()
{
    m_operation = FlashJob::Step::Idle;
    m_progress->operationEnded();
    ui->stopButton->hide();
}

void HIDDfu::jobSucceeded(const QString &what)
{
    // A storage erase wrote no firmware: there is nothing new to launch.
    if (m_operation == FlashJob::Step::ErasingStorage)
        m_log->append(tr("Storage erased."));
    else
        m_log->appendHtml(
            tr("%1.<br>Press 'Launch' to start using new firmware").arg(PlainText::toHtml(what)));
    commitRecord(Succeeded,
                 m_operation == FlashJob::Step::ErasingStorage ? tr("Storage erased.") : what);
    endOperationView();
    restoreControls();
    m_progress->hide();
}

void HIDDfu::jobFailed(FlashJob::Failure failure, const QString &detail)
{
    endOperationView();
    // Also in the log: a saved log says how the run ended.
    const QString text = PanelTexts::failure(failure, detail);
    commitRecord(OperationFailed, text);
    m_log->append(text);
    if (m_warnings->warn(text))
        restoreControls();
}

void HIDDfu::jobStopped()
{
    // The bar and its label stay at where the run was stopped.
    const bool erasingStorage = m_operation == FlashJob::Step::ErasingStorage;
    endOperationView();
    const QString text = erasingStorage
        ? tr("Stopped: the %1 may be partly erased.").arg(storageName())
        : tr("Stopped: the device stays in its bootloader and needs flashing again.");
    commitRecord(OperationFailed, text);
    m_log->append(text);
    restoreControls();
}

void HIDDfu::restoreControls()
{
    setControlsEnabled(true);
    ui->dfuDropArea->clear();
}

QString HIDDfu::logText() const
{
    return m_log->text();
}

void HIDDfu::keepEarlierLog(const QString &text)
{
    m_log->keepEarlier(text);
}

bool HIDDfu::writeLogFile(const QString &path, const QString &text, QString *why)
{
    return PanelLog::writeFile(path, text, why);
}

bool HIDDfu::saveLog()
{
    return m_log->save();
}

QMenu *HIDDfu::createLogMenu(const QPoint &pos)
{
    return m_log->createMenu(pos);
}

bool HIDDfu::searchCancelledByUser() const
{
    return m_search->cancelledByUser();
}

void HIDDfu::offerRetry()
{
    // The job is over: nothing more can be done with this device here but
    // to search again. The log page stays readable (select, copy, save).
    m_search->close();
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
