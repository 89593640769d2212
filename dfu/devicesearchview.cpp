// The search's progress dialog and the choice among devices. See
// devicesearchview.h.
#include "dfu/devicesearchview.h"

#include <QInputDialog>
#include <QListView>
#include <QProgressDialog>

#include "dfu/engine/dfuprotocol.h"
#include "dfu/engine/flashjob.h"
#include "dfu/engine/paneltexts.h"

DeviceSearchView::DeviceSearchView(FlashJob *job, QWidget *panel)
    : QObject(panel)
    , m_job(job)
    , m_panel(panel)
{
    connect(job, &FlashJob::attemptFailed, this, &DeviceSearchView::attemptFailed);
    // The job ends the search itself (a port that does not open).
    connect(job, &FlashJob::searchCancelled, this, [this] {
        if (m_dialog)
            m_dialog->cancel();
    });
    connect(job, &FlashJob::deviceChoiceOffered, this, &DeviceSearchView::offerChoice);
}

void DeviceSearchView::show()
{
    if (m_dialog) {
        m_dialog->close();
        delete m_dialog;
    }
    m_dialog = new QProgressDialog(tr("Search DFU Devices"), tr("Cancel"), 0,
                                   dfu::timing::SearchAttempts, m_panel);
    m_dialog->setWindowModality(Qt::WindowModal);
    connect(m_dialog, &QProgressDialog::canceled, m_job, &FlashJob::cancelSearch);
    // Only the dialog's button emits canceled(): the job ending the search
    // itself cancels the dialog without it.
    connect(m_dialog, &QProgressDialog::canceled, this, [this] { m_cancelledByUser = true; });
}

QProgressDialog *DeviceSearchView::dialog() const
{
    return m_dialog;
}

void DeviceSearchView::attemptFailed(int attempts)
{
    if (!m_dialog)
        return;
    // A modal progress dialog runs events in setValue().
    QPointer<DeviceSearchView> self(this);
    m_dialog->setValue(attempts);
    if (self && m_job && m_dialog && m_dialog->wasCanceled())
        m_job->cancelSearch();
}

bool DeviceSearchView::complete()
{
    if (!m_dialog)
        return true;
    QPointer<DeviceSearchView> self(this);
    m_dialog->setValue(dfu::timing::SearchAttempts);
    if (!self)
        return false;
    close();
    return true;
}

void DeviceSearchView::close()
{
    if (m_dialog)
        m_dialog->deleteLater();
    m_dialog = nullptr;
}

void DeviceSearchView::offerChoice(const QList<DeviceCandidate> &candidates)
{
    QStringList items;
    for (const DeviceCandidate &candidate : candidates)
        items << PanelTexts::candidate(candidate);
    // The dialog is the panel's child: deleting the panel ends it, and the
    // job with it.
    QPointer<DeviceSearchView> self(this);
    QInputDialog dialog(m_panel);
    dialog.setWindowTitle(tr("Choose a Device"));
    dialog.setLabelText(tr("Several devices match. Choose the one to work with:"));
    dialog.setOption(QInputDialog::UseListViewForComboBoxItems);
    dialog.setComboBoxEditable(false);
    dialog.setComboBoxItems(items);
    dialog.setTextValue(items.value(0));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (!self || !m_job)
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
