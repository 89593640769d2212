// The window's panel page. See panelhost.h.
#include "mainwindow/panelhost.h"

#include "catalogue/qpathparser.h"
#include "dfu/hiddfu.h"
#include "runplan/runplan.h"
#include "serial/serialdefaults.h"
#include "widgets/plaintext.h"
#include "widgets/qautoclosemessagebox.h"

#include <QAction>
#include <QPointer>
#include <QStackedWidget>

namespace {
// How long an unattended run's question waits for an answer.
constexpr int UnattendedBoxSeconds = 5;
} // namespace

PanelHost::PanelHost(QStackedWidget *stack, const Actions &actions, HidDFUParams *params,
                     QWidget *window)
    : QObject(window)
    , m_stack(stack)
    , m_actions(actions)
    , m_params(params)
    , m_window(window)
{
    m_actions.disconnect->setVisible(false);
}

void PanelHost::execute(const QStringList &products)
{
    HidDFUParams &params = *m_params;
    if (QWidget *old = m_panel) {
        m_stack->removeWidget(old);
        old->setParent(m_window);
        m_panel = nullptr;
        delete old;
        updateActions();
    }

    m_panel = new HIDDfu(m_window);
    m_panel->setDevMode(false);
    m_panel->setJournal(m_journal);

    if (params.transport.isEmpty()) {
        showMessage(QMessageBox::Warning, tr("Specify a transport for this product type"));
        discardFailedPanel();
        return;
    }

    m_panel->setTransport(params.transport);
    m_panel->setProducts(params.product.isEmpty() ? products : QStringList { params.product });
    m_panel->setMedium(params.device);
    m_panel->setBaudrate(params.baud != 0 ? params.baud : SerialDefaults::Baud);
    m_panel->setAddress(params.address < 0 ? -1 : params.address);
    m_panel->job()->setSerial(params.serial);
    m_panelParams = params;
    m_panelProducts = products;

    if (!m_panel->init()) {
        showMessage(QMessageBox::Critical, RunPlan::notConnectedText());
        discardFailedPanel();
        return;
    }
    if (!params.file.isEmpty())
        m_panel->setFile(QPathParser::canonicalFilePath(params.file));
    // --fast for this run; without it the panel keeps what a person last
    // chose in the window.
    if (params.fast)
        m_panel->setFastMode(true);
    connect(m_panel, &HIDDfu::finished, this, &PanelHost::panelFinished);
    connect(m_panel, &HIDDfu::retryRequested, this, &PanelHost::retryPanel, Qt::QueuedConnection);
    showPanel();

    // The connection parameters are used up; the file stays for the next
    // panel.
    params.transport.clear();
    params.device.clear();
    params.type.clear();
    params.product.clear();
    params.address = -1;
    params.baud = 0;
}

void PanelHost::watch(FlashJob *job)
{
    dropPanel();
    m_panel = new HIDDfu(job, m_window);
    showPanel();
}

void PanelHost::showPanel()
{
    connect(m_panel, &HIDDfu::canOpenFileChanged, this, &PanelHost::updateActions);
    m_stack->addWidget(m_panel);
    m_stack->setCurrentWidget(m_panel);
    m_actions.disconnect->setVisible(true);
    updateActions();
}

void PanelHost::showMessage(QMessageBox::Icon icon, const QString &text)
{
    // The texts carry names from the command line and the catalogue: shown
    // as plain text.
    PlainText::message(m_window, icon, RunPlan::deviceTitle(), text);
}

bool PanelHost::confirmStop()
{
    if (!operationRunning())
        return true;
    QPointer<PanelHost> self(this);
    const QString title = tr("Firmware Update");
    const QString text = tr("A firmware update is in progress. Stop it? The device will stay in "
                            "its bootloader and needs flashing again.");
    const auto buttons = QMessageBox::Yes | QMessageBox::No;
    // Unattended, the question must not hold up the run: unanswered, it keeps going.
    const QMessageBox::StandardButton answer = m_params->accept
        ? QAutoCloseMessageBox::question(UnattendedBoxSeconds, m_window, title, text, buttons,
                                         QMessageBox::No)
        : QMessageBox::question(m_window, title, text, buttons, QMessageBox::No);
    if (!self)
        return false;
    return answer == QMessageBox::Yes;
}

bool PanelHost::operationRunning() const
{
    return m_panel && m_panel->operationRunning();
}

bool PanelHost::succeeded() const
{
    return m_panel && m_panel->succeeded();
}

void PanelHost::stopRunning()
{
    if (!operationRunning())
        return;
    m_stoppedByUser = true;
    dropPanel();
}

void PanelHost::dropPanel()
{
    HIDDfu *current = m_panel;
    if (!current)
        return;
    m_panel = nullptr;
    m_stack->removeWidget(current);
    disconnect(current, nullptr, this, nullptr);
    delete current;
    updateActions();
}

void PanelHost::updateActions()
{
    m_actions.open->setEnabled(m_panel && m_panel->canOpenFile());
    m_actions.saveLog->setEnabled(m_panel && m_stack->currentWidget() == m_panel);
}

void PanelHost::saveLog()
{
    if (m_panel && m_stack->currentWidget() == m_panel)
        m_panel->saveLog();
}

void PanelHost::openFile()
{
    if (m_panel && m_panel->canOpenFile())
        m_panel->openFile();
}

void PanelHost::retryPanel()
{
    if (!m_panel || !m_panel->retryOffered())
        return;
    // The earlier tries stay in the new panel's log: what failed before is
    // what the technician compares the new try with, and what a saved log
    // should hold.
    const QString earlier = m_panel->logText();
    const QString package = m_panel->retryPackage();
    dropPanel();
    HidDFUParams &params = *m_params;
    const QString file = params.file;
    params.transport = m_panelParams.transport;
    params.device = m_panelParams.device;
    params.type = m_panelParams.type;
    params.product = m_panelParams.product;
    params.address = m_panelParams.address;
    params.baud = m_panelParams.baud;
    params.serial = m_panelParams.serial;
    params.file = package;
    execute(m_panelProducts);
    // The package of this try is not the one a later choice of a type
    // starts with.
    params.file = file;
    if (m_panel)
        m_panel->keepEarlierLog(earlier);
}

void PanelHost::discardFailedPanel()
{
    // params stay as they are, so the next choice reuses the chosen port,
    // address and baud rate without asking again.
    if (QWidget *failed = m_panel)
        failed->deleteLater();
    m_panel = nullptr;
    updateActions();
}

void PanelHost::disconnectPanel()
{
    if (!m_panel || !confirmStop())
        return;
    // The operation may have ended, or the panel gone, while the question
    // was open.
    if (!m_panel)
        return;
    const bool watched = m_panel->watching();
    if (m_panel->operationRunning()) {
        stopRunning();
        if (watched) {
            emit runEndRequested();
            return;
        }
        m_actions.disconnect->setVisible(false);
        m_stack->setCurrentIndex(0);
        return;
    }
    // A watched run ends with its driver; the page stays until then.
    if (watched) {
        emit runEndRequested();
        return;
    }
    m_panel->close();
    QMetaObject::invokeMethod(this, &PanelHost::closePanel, Qt::QueuedConnection);
}

void PanelHost::panelFinished()
{
    // A failed operation or a search that found nothing keeps the panel with
    // its log and a "Try again"; a search the person cancelled goes back to
    // the selector, as does a panel whose work succeeded.
    if (m_panel && !m_panel->succeeded() && !m_panel->searchCancelledByUser()) {
        m_panel->offerRetry();
        updateActions();
        return;
    }
    closePanel();
}

void PanelHost::closePanel()
{
    QWidget *current = m_panel;
    if (!current)
        return;
    m_stack->removeWidget(current);
    current->setParent(m_window);
    disconnect(current, nullptr, this, nullptr);
    current->deleteLater();
    m_panel = nullptr;
    updateActions();
    m_actions.disconnect->setVisible(false);
    m_stack->setCurrentIndex(0);
}
