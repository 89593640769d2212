// The panel's view of a job's device search: the window-modal progress dialog
// that counts the failed attempts and whose Cancel ends the search after the
// attempt that runs, and the question which device to use when several match.
// The dialogs are children of the panel, so that deleting the panel ends
// them; every call that shows or updates one may return with the panel (and
// this object) deleted, which the callers are told.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "dfu/engine/devicecandidate.h"

class FlashJob;
class QProgressDialog;
class QWidget;

class DeviceSearchView : public QObject
{
    Q_OBJECT

public:
    // Follows job's failed attempts and choices; panel owns this object.
    DeviceSearchView(FlashJob *job, QWidget *panel);

    // A new progress dialog, replacing one that is up.
    void show();
    // The progress dialog while the search runs; null otherwise.
    QProgressDialog *dialog() const;
    // A device is connected: the dialog fills up and goes. False when this
    // object was deleted meanwhile.
    bool complete();
    // The dialog goes without further ado (the search is over).
    void close();
    // The person pressed the dialog's Cancel.
    bool cancelledByUser() const { return m_cancelledByUser; }

private:
    void attemptFailed(int attempts);
    // Several devices match: the person picks one, or none.
    void offerChoice(const QList<DeviceCandidate> &candidates);

    QPointer<FlashJob> m_job;
    QWidget *m_panel;
    QPointer<QProgressDialog> m_dialog;
    bool m_cancelledByUser = false;
};
