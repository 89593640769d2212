// Main window: command-line refusals, catalogue loading, type selection and
// prompts, panel hand-over and its end, the ends of unattended runs, About box
// and update prompt.
#include "mainwindow/yrhiddfumain.h"

#include "shell/commandline.h"
#include "catalogue/qpathparser.h"
#include "mainwindow/catalogueentrydelegate.h"
#include "mainwindow/catalogueentrymodel.h"
#include "mainwindow/serialdialog.h"
#include "runplan/runplan.h"
#include "serial/serialdefaults.h"
#include "ui_yrhiddfumain.h"
#include "mainwindow/updateprompt.h"
#include "widgets/plaintext.h"
#include "widgets/qautoclosemessagebox.h"

#include "dfu/engine/outcome.h"
#include "dfu/hiddfu.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCommandLinkButton>
#include <QListView>
#include <QMap>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>

namespace {
// Exit statuses (dfu::Outcome): an unattended run could not start (no device
// type, transport, serial port or panel), or was stopped.
constexpr int ExitNotStarted = dfu::NotStarted;
constexpr int ExitFailed = dfu::OperationFailed;
constexpr int UnattendedBoxSeconds = 5;
// Most catalogue entries shown as buttons; a longer catalogue is a list
// (see setup).
constexpr int MaxTypeButtons = 64;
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

    ui->actionDisconnect->setVisible(false);
    connect(ui->actionExit, &QAction::triggered, this, &YRHidDFUMain::exitRequested);

    updates = new UpdatePrompt(this, ui->statusbar, !params.accept);
    ui->actionUpdApplication->setEnabled(updates->canCheck());
    connect(ui->actionUpdApplication, &QAction::triggered, updates, &UpdatePrompt::checkNow);

    if (params.accept) {
        // The run ends with its own status, never with the plain quit of a
        // closed last window.
        QApplication::setQuitOnLastWindowClosed(false);
        // --timeout and SIGINT/SIGTERM end it as they end a run without a
        // window.
        runTimer = RunPlan::watchEnds(this, params.timeout,
                                      [this](const QString &text) { endInterrupted(text); });
    }

    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!checkCommandLine())
                return;
            // Before anything else: the answer decides whether the update
            // check may go out shortly after start-up.
            updates->askAutoCheck();
            setup();
        },
        Qt::QueuedConnection);
}

bool YRHidDFUMain::checkCommandLine()
{
    // The same checks as a run without a window, once, before anything else:
    // the options and the package, the catalogue, and unattended the type or
    // product. Interactively a person still chooses the type.
    const RunPlan::Use use = params.accept ? RunPlan::Use::Unattended : RunPlan::Use::Interactive;
    RunPlan plan(params);
    bool ok = plan.checkOptions(use);
    // The selector page needs the catalogue after a refusal too.
    if (!plan.loadCatalogue()) {
        qCritical("%s", qUtf8Printable(plan.refusal()));
        QCoreApplication::exit(plan.status());
        return false;
    }
    if (!plan.catalogueNotice().isEmpty())
        qWarning("%s", qUtf8Printable(plan.catalogueNotice()));
    catalogue = plan.entries();
    if (ok && (params.accept || !params.product.isEmpty()))
        ok = plan.resolve(use);
    if (ok) {
        // A product names its transport: the panel starts with it.
        if (!params.product.isEmpty())
            params.transport = plan.target().transport;
        return true;
    }
    const QMessageBox::Icon icon = plan.fileRefused() ? QMessageBox::Critical : QMessageBox::Warning;
    if (params.accept) {
        endUnattended(icon, plan.refusal(), plan.status());
        return false;
    }
    showMessage(icon, plan.refusal());
    // Nothing given on the command line starts by itself after a refusal:
    // the person chooses again from the selector page.
    params.type.clear();
    params.product.clear();
    if (plan.fileRefused())
        params.file.clear();
    return true;
}

YRHidDFUMain::~YRHidDFUMain()
{
    delete ui;
}

void YRHidDFUMain::setup()
{
    const QList<CatalogueEntry> &entries = catalogue;

    // A short catalogue is a page of buttons. Built on the hidden page, they
    // are shown and laid out once, with the page: shown one by one on a
    // visible page, each would lay the whole page out again.
    // A long one is a scrolling list instead: a button costs the toolkit
    // tens of microseconds to create, lay out and paint, so thousands of them
    // took seconds to start and made the window taller than any screen. The
    // list only ever asks for the rows in view.
    const bool pageVisible = ui->selectorPage->isVisible();
    if (pageVisible)
        ui->selectorPage->hide();
    auto *layout = new QVBoxLayout(ui->selectorPage);
    if (entries.size() > MaxTypeButtons) {
        typeModel = new CatalogueEntryModel(entries, this);
        auto *list = new QListView(ui->selectorPage);
        list->setObjectName(QStringLiteral("typeList"));
        list->setUniformItemSizes(true);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setItemDelegate(new CatalogueEntryDelegate(list));
        list->setModel(typeModel);
        layout->addWidget(list);
        // A row is chosen like a button: by a single click, and by Enter or
        // a double click (activated, which some styles also emit for a
        // single click).
        connect(list, &QListView::activated, this, &YRHidDFUMain::typeRowActivated);
        if (!list->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, list))
            connect(list, &QListView::clicked, this, &YRHidDFUMain::typeRowActivated);
        const int row = params.product.isEmpty() && !params.type.isEmpty()
            ? typeModel->rowOfKey(params.type)
            : -1;
        if (row >= 0) {
            QTimer::singleShot(10, list, [this, list, row] {
                const QModelIndex index = typeModel->index(row);
                list->setCurrentIndex(index);
                list->scrollTo(index);
                typeRowActivated(index);
            });
        }
    } else {
        for (const CatalogueEntry &entry : qAsConst(entries)) {
            // The entry stays data beside its button: a member of the file
            // never becomes a property of a widget (an "enabled" or "visible"
            // in the file would otherwise switch the button off).
            // Titles and descriptions are shown shortened: the page is a list
            // of buttons, not a reader for whatever text the file holds.
            auto *button = new QCommandLinkButton(
                Catalogue::elided(entry.name, Catalogue::MaxShownName),
                Catalogue::elided(entry.descr, Catalogue::MaxShownDescription), this);
            typeEntries.insert(button, entry);
            connect(button, &QCommandLinkButton::clicked, this, &YRHidDFUMain::dfuSelected);
            layout->addWidget(button);
            if (params.product.isEmpty() && entry.key == params.type) {
                    QTimer::singleShot(10, button, &QCommandLinkButton::click);
            }
        }
    }
    if (pageVisible)
        ui->selectorPage->show();

    if (!params.product.isEmpty())
        QMetaObject::invokeMethod(
            this, [this] { execute(); }, Qt::QueuedConnection);
}

void YRHidDFUMain::dfuSelected()
{
    const auto found = typeEntries.constFind(sender());
    if (found == typeEntries.constEnd())
        return;
    selectEntry(found.value());
}

void YRHidDFUMain::typeRowActivated(const QModelIndex &index)
{
    // The second half of a double click whose first click chose the row
    // already finds the panel shown, or the first choice still asking.
    const CatalogueEntry *entry = typeModel ? typeModel->entry(index) : nullptr;
    if (!entry || selectingEntry || ui->stackedWidget->currentWidget() != ui->selectorPage)
        return;
    selectingEntry = true;
    selectEntry(*entry);
    selectingEntry = false;
}

void YRHidDFUMain::selectEntry(CatalogueEntry entry)
{
    RunPlan::Target target;
    QString refusal;
    if (!RunPlan::resolveEntry(entry, &target, &refusal)) {
        showMessage(target.products.isEmpty() ? QMessageBox::Critical : QMessageBox::Warning,
                    refusal);
        endUnattended();
        return;
    }
    if (!selectSerialParameters(target.prompts)) {
        endUnattended();
        return;
    }

    params.transport = target.transport;
    execute(target.products);
}

bool YRHidDFUMain::selectSerialParameters(const QStringList &select)
{
    const bool usesPort = select.contains(QLatin1String("serial"));
    const bool usesAddress = select.contains(QLatin1String("address"));
    const bool usesBaud = select.contains(QLatin1String("speed"));
    // A value from the command line is not asked for again.
    const bool askPort = usesPort && params.device.isEmpty();
    const bool askAddress = usesAddress && params.address < 0;
    const bool askBaud = usesBaud && params.baud == 0;
    if (!askPort && !askAddress && !askBaud)
        return true;

    const QList<SerialDialog::Port> ports = SerialDialog::availablePorts();
    if (askPort) {
        if (ports.isEmpty()) {
            showMessage(QMessageBox::Warning,
                        tr("This dfu type requires a serial device, but none found"));
            return false;
        }
        if (params.accept) {
            // Nobody is there to choose a port.
            showMessage(QMessageBox::Warning,
                        tr("An unattended run needs the serial port given with --device"));
            return false;
        }
    }
    if (params.accept) {
        // Unattended: the dialog's defaults, scan the bus (address stays -1)
        // at the default speed.
        if (askBaud)
            params.baud = SerialDefaults::Baud;
        return true;
    }

    SerialDialog dialog(ports, this);
    if (!askPort) {
        if (params.device.isEmpty())
            dialog.hidePort();
        else
            dialog.fixPort(params.device);
    }
    if (!usesAddress)
        dialog.hideAddress();
    else if (!askAddress)
        dialog.fixAddress(params.address);
    if (!usesBaud)
        dialog.hideBaud();
    else if (!askBaud)
        dialog.fixBaud(params.baud);
    // Cancel keeps nothing: the next choice of a type asks for all of it.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (askPort)
        params.device = dialog.portName();
    if (askAddress)
        params.address = dialog.address();
    if (askBaud)
        params.baud = dialog.baud();
    return true;
}

void YRHidDFUMain::execute(QStringList products)
{
    // A panel is given no file for a path that does not exist. Unattended,
    // nobody would give it another one: the run would wait for ever once the
    // device is found. The command line was checked at the start; the file
    // may have gone since.
    if (params.accept && !params.file.isEmpty() && !RunPlan::isRegularFile(params.file)) {
        RunPlan plan(params);
        plan.checkOptions(RunPlan::Use::Unattended);
        endUnattended(QMessageBox::Critical, plan.refusal(), plan.status());
        return;
    }

    if (QWidget *old = panel) {
        ui->stackedWidget->removeWidget(old);
        old->setParent(this);
        panel = nullptr;
        delete old;
        updateOpenAction();
    }

    panel = new HIDDfu(this);
    panel->setDevMode(false);

    if (params.transport.isEmpty()) {
        showMessage(QMessageBox::Warning, tr("Specify a transport for this product type"));
        discardFailedPanel();
        endUnattended();
        return;
    }

    panel->setTransport(params.transport);
    panel->setProducts(params.product.isEmpty() ? products : QStringList { params.product });
    panel->setMedium(params.device);
    panel->setBaudrate(params.baud != 0 ? params.baud : SerialDefaults::Baud);
    panel->setAddress(params.address < 0 ? -1 : params.address);
    panel->job()->setSerial(params.serial);
    panelParams = params;
    panelProducts = products;

    if (panel->init()) {
        if (!params.file.isEmpty())
            panel->setFile(QPathParser::canonicalFilePath(params.file));
        panel->setAccept(params.accept);
        // --fast for this run. An unattended run is what its command line
        // says, whatever a person last chose in the window; an interactive
        // one without --fast keeps that choice.
        if (params.accept || params.fast)
            panel->setFastMode(params.fast);
        connect(panel, &HIDDfu::finished, this, &YRHidDFUMain::dfuFinished);
        connect(panel, &HIDDfu::canOpenFileChanged, this, &YRHidDFUMain::updateOpenAction);
        connect(panel, &HIDDfu::retryRequested, this, &YRHidDFUMain::retryPanel,
                Qt::QueuedConnection);
        if (params.accept)
            emit unattendedJobStarted(panel->job());
        ui->stackedWidget->addWidget(panel);
        ui->stackedWidget->setCurrentWidget(panel);
        ui->actionDisconnect->setVisible(true);
        updateOpenAction();

        // The connection parameters are used up; file and accept stay for
        // the next panel.
        params.transport.clear();
        params.device.clear();
        params.type.clear();
        params.product.clear();
        params.address = -1;
        params.baud = 0;
        return;
    }

    showMessage(QMessageBox::Critical, RunPlan::notConnectedText());
    discardFailedPanel();
    endUnattended();
}

void YRHidDFUMain::showMessage(QMessageBox::Icon icon, const QString &text)
{
    const QString title = RunPlan::deviceTitle();
    // The texts carry file names from the command line and names from the
    // catalogue: shown as plain text.
    if (!params.accept) {
        PlainText::message(this, icon, title, text);
        return;
    }
    // Unattended: the message goes to standard error for the run's log, and
    // the box closes by itself. Every such message ends the run, so the box
    // does not wait: the run's end is not held up by it.
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(),
                 text.simplified().toLocal8Bit().constData());
    std::fflush(stderr);
    auto *box = new QAutoCloseMessageBox(icon, title, text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(QMessageBox::Ok);
    box->setTimeout(UnattendedBoxSeconds);
    box->show();
}

void YRHidDFUMain::endUnattended(QMessageBox::Icon icon, const QString &text, int status)
{
    if (!params.accept)
        return;
    const int code = status < 0 ? ExitNotStarted : status;
    QMetaObject::invokeMethod(
        qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    if (!text.isEmpty())
        showMessage(icon, text);
}

void YRHidDFUMain::endInterrupted(const QString &text)
{
    if (ending)
        return;
    ending = true;
    if (runTimer)
        runTimer->stop();
    // The work is done and the firmware launched; only the job's grace time
    // was left.
    if (panel && panel->succeeded() && panel->step() == FlashJob::Step::Rebooting) {
        QCoreApplication::exit(dfu::Succeeded);
        return;
    }
    const QString title = RunPlan::updateTitle();
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(),
                 text.simplified().toLocal8Bit().constData());
    std::fflush(stderr);
    // Deleting the panel aborts a running operation (the worker stops between
    // two blocks, nothing is launched) and closes the device.
    dropPanel();
    QCoreApplication::exit(ExitFailed);
}

bool YRHidDFUMain::confirmStop()
{
    if (!panel || !panel->operationRunning())
        return true;
    QPointer<YRHidDFUMain> self(this);
    const QString title = tr("Firmware Update");
    const QString text = tr("A firmware update is in progress. Stop it? The device will stay in "
                            "its bootloader and needs flashing again.");
    const auto buttons = QMessageBox::Yes | QMessageBox::No;
    // Unattended, the question must not hold up the run: unanswered, it keeps going.
    const QMessageBox::StandardButton answer = params.accept
        ? QAutoCloseMessageBox::question(UnattendedBoxSeconds, this, title, text, buttons,
                                         QMessageBox::No)
        : QMessageBox::question(this, title, text, buttons, QMessageBox::No);
    if (!self)
        return false;
    return answer == QMessageBox::Yes;
}

void YRHidDFUMain::dropPanel()
{
    HIDDfu *current = panel;
    if (!current)
        return;
    panel = nullptr;
    ui->stackedWidget->removeWidget(current);
    disconnect(current, nullptr, this, nullptr);
    delete current;
    updateOpenAction();
}

void YRHidDFUMain::updateOpenAction()
{
    ui->actionOpen->setEnabled(panel && panel->canOpenFile());
    ui->actionSaveLog->setEnabled(panel && ui->stackedWidget->currentWidget() == panel);
}

void YRHidDFUMain::on_actionSaveLog_triggered()
{
    if (panel && ui->stackedWidget->currentWidget() == panel)
        panel->saveLog();
}

void YRHidDFUMain::retryPanel()
{
    if (!panel || !panel->retryOffered())
        return;
    // The earlier tries stay in the new panel's log: what failed before is
    // what the technician compares the new try with, and what a saved log
    // should hold.
    const QString earlier = panel->logText();
    const QString package = panel->retryPackage();
    dropPanel();
    const QString file = params.file;
    params.transport = panelParams.transport;
    params.device = panelParams.device;
    params.type = panelParams.type;
    params.product = panelParams.product;
    params.address = panelParams.address;
    params.baud = panelParams.baud;
    params.serial = panelParams.serial;
    params.file = package;
    execute(panelProducts);
    // The package of this try is not the one a later choice of a type
    // starts with.
    params.file = file;
    if (panel)
        panel->keepEarlierLog(earlier);
}

void YRHidDFUMain::on_actionOpen_triggered()
{
    if (panel && panel->canOpenFile())
        panel->openFile();
}

void YRHidDFUMain::saveGeometrySetting() const
{
    QSettings().setValue(QLatin1String(GeometryKey), saveGeometry());
}

int YRHidDFUMain::closingStatus() const
{
    if (stoppedByUser)
        return ExitFailed;
    if (panel && panel->succeeded())
        return dfu::Succeeded;
    return ExitNotStarted;
}

void YRHidDFUMain::closeEvent(QCloseEvent *event)
{
    if (!confirmStop()) {
        event->ignore();
        return;
    }
    // Stopped now, before the worker's next report could lead to a launch.
    if (panel && panel->operationRunning()) {
        stoppedByUser = true;
        dropPanel();
    }
    saveGeometrySetting();
    event->accept();
    if (params.accept) {
        const int status = closingStatus();
        QMetaObject::invokeMethod(
            qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
    }
}

void YRHidDFUMain::exitRequested()
{
    if (!confirmStop())
        return;
    if (panel && panel->operationRunning()) {
        stoppedByUser = true;
        dropPanel();
    }
    // Exit ends the application without closing the window.
    saveGeometrySetting();
    QCoreApplication::exit(params.accept ? closingStatus() : 0);
}

void YRHidDFUMain::discardFailedPanel()
{
    // params stay as they are, so the next choice reuses the chosen port,
    // address and baud rate without asking again.
    if (QWidget *failed = panel)
        failed->deleteLater();
    panel = nullptr;
    updateOpenAction();
}

void YRHidDFUMain::on_actionDisconnect_triggered()
{
    if (!panel || !confirmStop())
        return;
    if (panel && panel->operationRunning()) {
        // Stopped now, before the worker's next report could lead to a launch.
        stoppedByUser = true;
        dropPanel();
        if (params.accept) {
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(ExitFailed); }, Qt::QueuedConnection);
            return;
        }
        ui->actionDisconnect->setVisible(false);
        ui->stackedWidget->setCurrentIndex(0);
        return;
    }
    // The operation may have ended while the question was open.
    QWidget *current = panel;
    if (!current)
        return;
    current->close();
    if (params.accept)
        QMetaObject::invokeMethod(this, &YRHidDFUMain::dfuFinished, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(this, &YRHidDFUMain::closePanel, Qt::QueuedConnection);
}

void YRHidDFUMain::dfuFinished()
{
    if (params.accept) {
        // An unattended run ends with its panel, with the panel's outcome as
        // the exit status; the page stays until then.
        int status = ExitNotStarted;
        if (stoppedByUser)
            status = ExitFailed;
        else if (panel)
            status = panel->outcome();
        QMetaObject::invokeMethod(
            qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
        return;
    }
    // A failed operation or a search that found nothing keeps the panel with
    // its log and a "Try again"; a search the person cancelled goes back to
    // the selector, as does a panel whose work succeeded.
    if (panel && !panel->succeeded() && !panel->searchCancelledByUser()) {
        panel->offerRetry();
        updateOpenAction();
        return;
    }
    closePanel();
}

void YRHidDFUMain::closePanel()
{
    QWidget *current = panel;
    if (!current)
        return;
    ui->stackedWidget->removeWidget(current);
    current->setParent(this);
    disconnect(current, nullptr, this, nullptr);
    current->deleteLater();
    panel = nullptr;
    updateOpenAction();
    ui->actionDisconnect->setVisible(false);
    ui->stackedWidget->setCurrentIndex(0);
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
