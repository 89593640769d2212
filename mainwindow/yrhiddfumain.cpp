// The main window's frame: the command line's check, the pages, the
// unattended run's view, closing, About. See yrhiddfumain.h.
#include "mainwindow/yrhiddfumain.h"

#include "mainwindow/historydialog.h"
#include "mainwindow/panelhost.h"
#include "mainwindow/typeselector.h"
#include "runplan/eventwriter.h"
#include "runplan/headlessrun.h"
#include "runplan/runplan.h"
#include "shell/commandline.h"
#include "ui_yrhiddfumain.h"
#include "widgets/plaintext.h"
#include "widgets/qautoclosemessagebox.h"

#include "dfu/engine/outcome.h"
#include "dfu/hiddfu.h"
#include "records/recordjournal.h"
#include "records/recordstore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <unistd.h>

namespace {
// How long a box of an unattended run stays before it closes by itself.
constexpr int UnattendedBoxSeconds = 5;
const char *const GeometryKey = "UI/Geometry";
} // namespace

YRHidDFUMain::YRHidDFUMain(const HidDFUParams &params, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::YRHidDFUMain)
    , params(params)
{
    ui->setupUi(this);
    setWindowTitle(windowTitle() + QLatin1Char(' ') + CommandLine::applicationVersion());
    // Where the window was last time; nothing stored (or something unusable)
    // keeps the form's size.
    restoreGeometry(QSettings().value(QLatin1String(GeometryKey)).toByteArray());

    selector = new TypeSelector(ui->stackedWidget, ui->selectorPage, &this->params, this);
    panels = new PanelHost(ui->stackedWidget,
                           { ui->actionDisconnect, ui->actionOpen, ui->actionSaveLog },
                           &this->params, this);
    createJournal();
    panels->setJournal(journal.get());
    connect(selector, &TypeSelector::chosen, this, &YRHidDFUMain::execute);
    connect(ui->actionExit, &QAction::triggered, this, &YRHidDFUMain::exitRequested);

    updates = new UpdatePrompt(this, ui->statusbar, !params.accept);
    ui->actionUpdApplication->setEnabled(updates->canCheck());
    connect(ui->actionUpdApplication, &QAction::triggered, updates, &UpdatePrompt::checkNow);

    if (params.accept)
        createRun();
    QMetaObject::invokeMethod(this, &YRHidDFUMain::start, Qt::QueuedConnection);
}

YRHidDFUMain::~YRHidDFUMain()
{
    // The run (and its job) goes before the writer it reports through and
    // before the panel that shows its job.
    delete run;
    // A panel's operation aborted by its deletion is recorded: the panels go
    // while the journal is still there.
    qDeleteAll(findChildren<HIDDfu *>());
    journal.reset();
    delete ui;
}

void YRHidDFUMain::createJournal()
{
    RecordJournal::Config config = RecordJournal::config(params.noRecords, params.recordsServer);
    journal = std::make_unique<RecordJournal>(config);
    QString why;
    if (!journal->check(&why)) {
        if (params.accept) {
            // Refused before any device is touched, as the same run without
            // a window refuses it.
            if (params.refusal.isEmpty())
                params.refusal = why;
        } else {
            QMetaObject::invokeMethod(
                this, [this, why] { showRecordsNotice(why); }, Qt::QueuedConnection);
        }
        // The station's own file still keeps them.
        config.server.clear();
        journal = std::make_unique<RecordJournal>(config);
        journal->check(nullptr);
    }
    connect(journal.get(), &RecordJournal::notice, this, &YRHidDFUMain::showRecordsNotice);
    journal->sendPending();
}

void YRHidDFUMain::showRecordsNotice(const QString &text)
{
    if (writer) {
        writer->message(EventWriter::Level::Warning, RecordJournal::title(), text);
        return;
    }
    ui->statusbar->showMessage(RecordJournal::title() + QStringLiteral(": ") + text, 15000);
    qWarning("%s", qUtf8Printable(EventWriter::messageLine(RecordJournal::title(), text)));
}

void YRHidDFUMain::createRun()
{
    // The run ends with its own status, never with the plain quit of a
    // closed last window.
    QApplication::setQuitOnLastWindowClosed(false);
    // Unbuffered: every line reaches a pipe when it is written, and the
    // lines of the two streams keep their order.
    out = std::make_unique<QFile>();
    err = std::make_unique<QFile>();
    out->open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err->open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    writer = std::make_unique<EventWriter>(EventWriter::Format::Text, out.get(), err.get(),
                                           ::isatty(STDOUT_FILENO) == 1);
    run = new HeadlessRun(params, *writer, this);
    run->setJournal(journal.get());
    // --timeout counts from here, and a signal is heard while the window is
    // still being built.
    run->watchEnds();
    connect(run, &HeadlessRun::jobStarted, panels, &PanelHost::watch);
    connect(run, &HeadlessRun::reported, this,
            [this](EventWriter::Level level, const QString &title, const QString &text) {
                if (level == EventWriter::Level::Error)
                    showRunMessage(title, text);
            });
    connect(run, &HeadlessRun::finished, this, [this](int status) {
        runEnded = true;
        QMetaObject::invokeMethod(
            qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
    });
    connect(panels, &PanelHost::runEndRequested, this, [this] { endRun(closingStatus()); });
}

void YRHidDFUMain::start()
{
    // The same checks as a run without a window, once, before anything else:
    // the options and the package, the catalogue, and unattended the type or
    // product. Interactively a person still chooses the type.
    const RunPlan::Use use = params.accept ? RunPlan::Use::Unattended : RunPlan::Use::Interactive;
    RunPlan plan(params);
    bool ok = plan.checkOptions(use);
    // The selector page needs the catalogue after a refusal too.
    const bool read = plan.loadCatalogue();
    if (read && ok && (params.accept || !params.product.isEmpty()))
        ok = plan.resolve(use);
    if (run) {
        // The run reports the plan's refusal or notice, and ends or goes on.
        run->setPlan(plan);
        run->start();
        // Nothing on the page starts a second run.
        ui->selectorPage->setEnabled(false);
    } else if (!read) {
        qCritical("%s", qUtf8Printable(plan.refusal()));
        QCoreApplication::exit(plan.status());
        return;
    } else {
        if (!plan.catalogueNotice().isEmpty())
            qWarning("%s", qUtf8Printable(plan.catalogueNotice()));
        if (ok && !params.product.isEmpty()) {
            // A product names its transport: the panel starts with it.
            params.transport = plan.target().transport;
        } else if (!ok) {
            PlainText::message(this,
                               plan.fileRefused() ? QMessageBox::Critical : QMessageBox::Warning,
                               RunPlan::deviceTitle(), plan.refusal());
            // Nothing given on the command line starts by itself after a
            // refusal: the person chooses again from the selector page.
            params.type.clear();
            params.product.clear();
            if (plan.fileRefused())
                params.file.clear();
        }
    }
    if (!read)
        return;
    // Before anything else: the answer decides whether the update check may
    // go out shortly after start-up.
    updates->askAutoCheck();
    // Unattended, the run has its type already: nothing is chosen here.
    selector->build(plan.entries(), params.product.isEmpty() ? params.type : QString(), !run);
    if (!run && !params.product.isEmpty())
        QMetaObject::invokeMethod(
            this, [this] { execute(); }, Qt::QueuedConnection);
}

void YRHidDFUMain::execute(QStringList products)
{
    panels->execute(products);
}

void YRHidDFUMain::showRunMessage(const QString &title, const QString &text)
{
    // The run goes on or ends by itself: the box does not wait for anybody,
    // and the texts carry file names and names from the catalogue and the
    // device, shown as plain text.
    auto *box = new QAutoCloseMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(QMessageBox::Ok);
    box->setTimeout(UnattendedBoxSeconds);
    box->show();
}

void YRHidDFUMain::endRun(int status)
{
    if (run && !runEnded)
        run->quit(status);
}

void YRHidDFUMain::on_actionDisconnect_triggered()
{
    panels->disconnectPanel();
}

void YRHidDFUMain::on_actionSaveLog_triggered()
{
    panels->saveLog();
}

void YRHidDFUMain::on_actionOpen_triggered()
{
    panels->openFile();
}

void YRHidDFUMain::on_actionHistory_triggered()
{
    // Not modal: the technician keeps the history open beside the panel
    // while flashing the next board, and reads it again with Refresh.
    if (history) {
        history->refresh();
        history->raise();
        history->activateWindow();
        return;
    }
    history = new HistoryDialog(RecordStore::defaultPath(), this);
    history->setAttribute(Qt::WA_DeleteOnClose);
    history->show();
}

void YRHidDFUMain::saveGeometrySetting() const
{
    QSettings().setValue(QLatin1String(GeometryKey), saveGeometry());
}

int YRHidDFUMain::closingStatus() const
{
    if (panels->stoppedByUser())
        return dfu::OperationFailed;
    if (panels->succeeded())
        return dfu::Succeeded;
    return dfu::NotStarted;
}

void YRHidDFUMain::closeEvent(QCloseEvent *event)
{
    if (!panels->confirmStop()) {
        event->ignore();
        return;
    }
    // Stopped now, before the worker's next report could lead to a launch.
    panels->stopRunning();
    saveGeometrySetting();
    event->accept();
    if (params.accept)
        endRun(closingStatus());
}

void YRHidDFUMain::exitRequested()
{
    if (!panels->confirmStop())
        return;
    panels->stopRunning();
    // Exit ends the application without closing the window.
    saveGeometrySetting();
    if (params.accept)
        endRun(closingStatus());
    else
        QCoreApplication::exit(0);
}

void YRHidDFUMain::on_actionAbout_triggered()
{
    const QString text = tr("Utility to flash Ferrund DFU capable devices.")
        + QStringLiteral("<br><br>") + tr("Made by Ferrund, 2019-2026") + QStringLiteral("<br><br>")
        + QStringLiteral("<a href=\"https://www.example.com/support\">"
                         "https://www.example.com/support</a><br><br>")
        + tr("Uses:")
        + QStringLiteral("<ul>"
                         "<li><a href=\"https://github.com/libusb/hidapi\">hidapi</a>"
                         " (BSD-style license)</li>"
                         "<li><a href=\"https://github.com/google/material-design-icons\">"
                         "Material Icons</a> (Apache License Version 2.0)</li>"
                         "</ul>");
    const QString title
        = tr("YR DFU Utility") + QLatin1Char(' ') + CommandLine::applicationVersion();
    QMessageBox::about(this, title, text);
}
