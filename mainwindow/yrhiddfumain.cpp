// Main window: command-line refusals, catalogue loading, type selection and
// prompts, panel hand-over and its end, the ends of unattended runs, About box
// and update prompt.
#include "mainwindow/yrhiddfumain.h"

#include "shell/commandline.h"
#include "shell/interruptwatcher.h"
#include "catalogue/qpathparser.h"
#include "mainwindow/catalogueentrydelegate.h"
#include "mainwindow/catalogueentrymodel.h"
#include "mainwindow/serialdialog.h"
#include "catalogue/yrhiddbupdater.h"
#include "serial/serialdefaults.h"
#include "ui_yrhiddfumain.h"
#include "updater/appupdater.h"
#include "widgets/plaintext.h"
#include "widgets/qautoclosemessagebox.h"

#include "dfu/engine/outcome.h"
#include "dfu/hiddfu.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCommandLinkButton>
#include <QFile>
#include <QFileInfo>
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
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
constexpr int ManualCheckTimeoutMs = 3000;
constexpr int StatusMessageMs = 5000;
// Exit statuses (dfu::Outcome): the built-in catalogue cannot be read; an
// unattended run could not start (no device type, transport, serial port or
// panel); its firmware package cannot be used.
constexpr int ExitCatalogueBroken = dfu::CatalogueBroken;
constexpr int ExitNotStarted = dfu::NotStarted;
constexpr int ExitPackageRefused = dfu::PackageRefused;
constexpr int ExitFailed = dfu::OperationFailed;
constexpr int UnattendedBoxSeconds = 5;
// Most catalogue entries shown as buttons; a longer catalogue is a list
// (see setup).
constexpr int MaxTypeButtons = 64;
const char *const GeometryKey = "UI/Geometry";

// The firmware file a panel may be given: an existing regular file. A FIFO
// would block the thread that opens it, a device node or a directory is no
// package.
bool isRegularFile(const QString &path)
{
    const QString canonical = QPathParser::canonicalFilePath(path);
    return !canonical.isEmpty() && QFileInfo(canonical).isFile();
}

enum class CatalogueLoad { Loaded, Unreadable, Unusable };

// Reads and parses the catalogue at path, at most Catalogue::MaxFileBytes of
// it: a longer file is refused before it is parsed. why gets the reason when
// the result is not Loaded.
CatalogueLoad loadCatalogue(const QString &path, QList<CatalogueEntry> *entries, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return CatalogueLoad::Unreadable;
    }
    const QByteArray data = file.read(Catalogue::MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        return CatalogueLoad::Unreadable;
    }
    if (data.size() > Catalogue::MaxFileBytes) {
        *why = YRHidDFUMain::tr("larger than %1 MiB").arg(Catalogue::MaxFileBytes / (1024 * 1024));
        return CatalogueLoad::Unusable;
    }
    if (!Catalogue::parse(data, entries)) {
        *why = YRHidDFUMain::tr("not a JSON object");
        return CatalogueLoad::Unusable;
    }
    return CatalogueLoad::Loaded;
}

// Renames path to aside, replacing an older file there in one step (rename(2);
// QFile::rename refuses an existing target). why gets the reason on failure.
bool moveAside(const QString &path, const QString &aside, QString *why)
{
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0)
        return true;
    *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}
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

    // An unattended run never contacts the update server: nobody is there to
    // answer an update prompt, and a slow server would hold up the end of
    // the run.
    if (!params.accept) {
        const QString url
            = QSettings().value(QStringLiteral("Update/URL"), defaultUpdateUrl()).toString();
        auto *appUpdater = new AppUpdater(url, this);
        updater = appUpdater;
        connect(appUpdater, &AppUpdater::updateInfoAvailable, this,
                &YRHidDFUMain::updater_updatesAvailable);
        connect(appUpdater, &AppUpdater::checkFailed, this, &YRHidDFUMain::updater_checkFailed);
    } else {
        ui->actionUpdApplication->setEnabled(false);
    }
    updateTimer = new QTimer(this);
    updateTimer->setSingleShot(true);
    updateTimer->setInterval(ManualCheckTimeoutMs);
    connect(updateTimer, &QTimer::timeout, this, &YRHidDFUMain::updateCheckTimedOut);
    connect(ui->actionUpdApplication, &QAction::triggered, this, &YRHidDFUMain::checkUpdate);

    if (params.accept) {
        // The run ends with its own status, never with the plain quit of a
        // closed last window.
        QApplication::setQuitOnLastWindowClosed(false);
        // A script or a person stopping the run gets the operation aborted
        // and a status; a second signal does not wait for that.
        interruptWatcher = new InterruptWatcher(this);
        const QString again = tr("Firmware Update") + QStringLiteral(": ")
            + tr("Interrupted again, ending at once") + QLatin1Char('\n');
        interruptWatcher->install(ExitFailed, again.toLocal8Bit());
        connect(interruptWatcher, &InterruptWatcher::interrupted, this, [this] {
            endInterrupted(tr("Interrupted by signal, the device stays in its bootloader"));
        });
        if (params.timeout > 0) {
            runTimer = new QTimer(this);
            runTimer->setSingleShot(true);
            runTimer->setInterval(params.timeout * 1000);
            connect(runTimer, &QTimer::timeout, this, [this] {
                endInterrupted(tr("Timed out after %1 s").arg(this->params.timeout));
            });
            runTimer->start();
        }
    }

    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!checkCommandLine())
                return;
            // Before anything else: the answer decides whether the update
            // check may go out shortly after start-up.
            askAutoCheck();
            setup(false);
        },
        Qt::QueuedConnection);
}

bool YRHidDFUMain::checkCommandLine()
{
    QString refusal = params.refusal;
    QMessageBox::Icon icon = QMessageBox::Warning;
    int status = ExitNotStarted;
    bool dropFile = false;
    if (refusal.isEmpty() && params.accept) {
        // Nobody would ever choose a type or drop a file: the run would wait
        // for ever.
        if (params.type.isEmpty() && params.product.isEmpty())
            refusal = tr("An unattended run needs the device type given with --type or the "
                         "product given with --product");
        else if (params.file.isEmpty())
            refusal = tr("An unattended run needs the firmware package given with --file");
    }
    if (refusal.isEmpty() && !params.file.isEmpty() && !isRegularFile(params.file)) {
        icon = QMessageBox::Critical;
        status = ExitPackageRefused;
        dropFile = true;
        if (!QPathParser::canonicalFilePath(params.file).isEmpty())
            refusal = tr("Cannot read firmware file %1: not a regular file").arg(params.file);
        // Interactively a missing file only means no file is preselected.
        else if (params.accept)
            refusal = tr("Cannot read firmware file %1").arg(params.file);
    }
    if (refusal.isEmpty())
        return true;

    if (params.accept) {
        endUnattended(icon, refusal, status);
        return false;
    }
    showMessage(icon, refusal);
    // Nothing given on the command line starts by itself after a refusal:
    // the person chooses again from the selector page.
    params.type.clear();
    params.product.clear();
    if (dropFile)
        params.file.clear();
    return true;
}

YRHidDFUMain::~YRHidDFUMain()
{
    delete ui;
}

QString YRHidDFUMain::defaultUpdateUrl()
{
    return QStringLiteral("https://updates.example.com/software/yrhiddfu/updates/lin/appcast.json");
}

void YRHidDFUMain::setup(bool force_int)
{
    const QString localPath = YRHidDBUpdater::localStorage() + QStringLiteral("/variables.json");
    QList<CatalogueEntry> entries;
    // Only a regular file is opened: a FIFO in its place would block here.
    // The user's file is never deleted: one that cannot be used is moved
    // aside, one that cannot be read stays where it is, and either way the
    // built-in catalogue is used.
    bool loaded = false;
    if (!force_int && QFileInfo(localPath).isFile()) {
        QString why;
        switch (loadCatalogue(localPath, &entries, &why)) {
        case CatalogueLoad::Loaded:
            loaded = true;
            break;
        case CatalogueLoad::Unreadable:
            qWarning("%s",
                     qUtf8Printable(tr("Local device catalogue %1 cannot be read (%2); left in "
                                       "place, using the built-in catalogue")
                                        .arg(localPath, why)));
            break;
        case CatalogueLoad::Unusable: {
            const QString aside = localPath + QStringLiteral(".bad");
            QString moved;
            if (moveAside(localPath, aside, &moved))
                qWarning("%s",
                         qUtf8Printable(tr("Local device catalogue %1 cannot be used (%2); moved "
                                           "to %3, using the built-in catalogue")
                                            .arg(localPath, why, aside)));
            else
                qWarning("%s",
                         qUtf8Printable(tr("Local device catalogue %1 cannot be used (%2) and "
                                           "could not be moved to %3 (%4); using the built-in "
                                           "catalogue")
                                            .arg(localPath, why, aside, moved)));
            break;
        }
        }
    }
    if (!loaded) {
        QString why;
        // A broken built-in copy leaves the selector page empty.
        if (loadCatalogue(QStringLiteral(":/dfu/data/variables.json"), &entries, &why)
            == CatalogueLoad::Unreadable) {
            qCritical("Binary is corrupt - cannot parse dfu data");
            QCoreApplication::exit(ExitCatalogueBroken);
            return;
        }
        // The built-in catalogue is ours: its descriptions are shown in the
        // user's language. A user's own file is shown as written.
        Catalogue::translateBuiltIn(&entries);
    }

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
    if (!params.product.isEmpty() && params.transport.isEmpty())
        params.transport = Catalogue::transportForProduct(entries, params.product);
    bool typeFound = false;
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
            typeFound = true;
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
                typeFound = true;
                QTimer::singleShot(10, button, &QCommandLinkButton::click);
            }
        }
    }
    if (pageVisible)
        ui->selectorPage->show();

    if (!params.product.isEmpty())
        QMetaObject::invokeMethod(
            this, [this] { execute(); }, Qt::QueuedConnection);
    else if (params.accept && !params.type.isEmpty() && !typeFound)
        endUnattended(QMessageBox::Warning, tr("Unknown bootloader type %1").arg(params.type));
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
    const QString transport = Catalogue::transport(entry);
    const QStringList ids = Catalogue::typeIds(entry);
    const QStringList select = Catalogue::prompts(entry);

    if (ids.isEmpty()) {
        showMessage(QMessageBox::Critical, tr("No known devices for this type"));
        endUnattended();
        return;
    }
    const QSet<QString> products(ids.cbegin(), ids.cend());

    if (transport != QLatin1String("usb") && transport != QLatin1String("rs485")) {
        showMessage(QMessageBox::Warning,
                    tr("The %1 transport is not supported by this version. Please upgrade.")
                        .arg(transport));
        endUnattended();
        return;
    }

    if (!selectSerialParameters(select)) {
        endUnattended();
        return;
    }

    params.transport = transport;
    execute(QStringList(products.cbegin(), products.cend()));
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
    if (params.accept && !params.file.isEmpty() && !isRegularFile(params.file)) {
        endUnattended(QMessageBox::Critical, tr("Cannot read firmware file %1").arg(params.file),
                      ExitPackageRefused);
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

    showMessage(QMessageBox::Critical, tr("The device is not connected or is not in DFU mode. "));
    discardFailedPanel();
    endUnattended();
}

void YRHidDFUMain::showMessage(QMessageBox::Icon icon, const QString &text)
{
    const QString title = tr("DFU Device");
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
    const QString title = tr("Firmware Update");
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

void YRHidDFUMain::checkUpdate()
{
    if (!updater)
        return;
    updateTimer->stop();
    manualCheck = true;
    updater->checkForUpdates();
    updateTimer->start();
}

void YRHidDFUMain::askAutoCheck()
{
    // An unattended run never asks and never checks by itself.
    auto *appUpdater = dynamic_cast<AppUpdater *>(updater);
    if (params.accept || !appUpdater || AppUpdater::autoCheckAnswered())
        return;
    QPointer<YRHidDFUMain> self(this);
    // No is the default: Enter or Escape on a question nobody read must not
    // let the application contact the network by itself.
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Check for Updates"), tr("Check for updates automatically?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (!self)
        return;
    AppUpdater::setAutoCheck(answer == QMessageBox::Yes);
    if (answer == QMessageBox::Yes)
        appUpdater->startAutoCheck();
}

void YRHidDFUMain::updateCheckTimedOut()
{
    // No answer yet says nothing about whether there is an update. A late
    // answer still arrives and is shown in the status bar.
    showUpdateCheckFailure(tr("no answer within %1 s").arg(ManualCheckTimeoutMs / 1000));
}

void YRHidDFUMain::updater_checkFailed(const QString &reason)
{
    updateTimer->stop();
    if (params.accept && !manualCheck)
        return;
    showUpdateCheckFailure(reason);
}

void YRHidDFUMain::showUpdateCheckFailure(const QString &reason)
{
    // The reason may come from the server or the network: plain text only.
    const QString text = tr("Could not check for updates: %1").arg(reason);
    if (manualCheck) {
        manualCheck = false;
        QMessageBox box(QMessageBox::Warning, tr("Check for Updates"), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } else {
        ui->statusbar->showMessage(text, StatusMessageMs);
    }
}

QString YRHidDFUMain::updatePromptText(const QString &latest, const QString &url, bool askToUpdate)
{
    QString text = tr("An update to version <b>%1</b> is availale").arg(PlainText::toHtml(latest));
    if (askToUpdate)
        text += QStringLiteral("<br>") + tr("Update now?");
    const QUrl link(url, QUrl::TolerantMode);
    const QString scheme = link.scheme().toLower();
    if (link.isValid() && !link.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        text += QStringLiteral("<br>")
            + tr("You can download the latest version <a href=\"%1\">here</a>")
                  .arg(url.toHtmlEscaped());
    return text;
}

void YRHidDFUMain::updater_updatesAvailable(bool can_update, QString latest, QString changelog,
                                            QString url)
{
    updateTimer->stop();
    // An unattended run offers no update: nobody is there to answer.
    if (params.accept && !manualCheck)
        return;
    if (!can_update) {
        if (manualCheck) {
            manualCheck = false;
            QMessageBox::information(this, tr("Check for Updates"),
                                     tr("You have the latest version."));
        } else {
            ui->statusbar->showMessage(tr("The latest app version is installed."), StatusMessageMs);
        }
        return;
    }

    // Self-update needs the AppImage runtime; otherwise the prompt only
    // informs and offers the download link.
    const bool canSelfUpdate = AppUpdater::canSelfUpdate();
    QMessageBox box;
    box.setIconPixmap(QPixmap(QStringLiteral(":/images/images/software-update-available.ico")));
    box.setWindowTitle(tr("Check for Updates"));
    box.setTextFormat(Qt::RichText);
    box.setText(updatePromptText(latest, url, canSelfUpdate));
    box.setDetailedText(tr("Changelog:") + QLatin1Char('\n') + changelog);
    if (canSelfUpdate) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = box.exec();
    if (canSelfUpdate && answer == QMessageBox::Yes && AppUpdater::doSelfUpdate())
        QCoreApplication::exit(0);
}
