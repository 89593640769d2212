// Answers the main window's serial connection dialog in GUI tests: each
// dialog shown while an answerer exists is recorded as it appeared (ports
// listed, the values it proposes, which fields are shown and editable) and
// answered from a queue: a port, address and speed chosen and OK pressed,
// OK pressed on what it proposes, or Cancel. With the queue empty it is
// cancelled, so a test never hangs on it.
#pragma once

#include "mainwindow/serialdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

struct SerialDialogRecord
{
    QString title;
    QStringList ports; // labels, in order
    QString port; // name proposed
    bool portShown = false;
    bool portEditable = false;
    int address = SerialDialog::ScanAll; // proposed
    bool addressShown = false;
    bool addressEditable = false;
    QString baud; // text proposed
    bool baudShown = false;
    bool baudEditable = false;
    bool accepted = false; // the answer closed it with OK
};

class SerialDialogAnswerer : public QObject
{
public:
    // Leaves a field as the dialog proposes it.
    static constexpr int KeepAddress = -2;

    SerialDialogAnswerer() { qApp->installEventFilter(this); }
    ~SerialDialogAnswerer() override { qApp->removeEventFilter(this); }

    // Chooses these values where the field is editable (an empty port and a
    // zero speed leave them), then presses OK.
    void choose(const QString &port, int address = KeepAddress, const QString &baud = QString())
    {
        m_answers.append({ true, port, address, baud });
    }
    // Presses OK on the values as proposed.
    void acceptProposed() { choose(QString()); }
    void cancel() { m_answers.append({ false, QString(), KeepAddress, QString() }); }

    const QList<SerialDialogRecord> &records() const { return m_records; }
    int count() const { return m_records.size(); }
    SerialDialogRecord last() const
    {
        return m_records.isEmpty() ? SerialDialogRecord() : m_records.last();
    }
    void clear() { m_records.clear(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<SerialDialog *>(watched);
        if (event->type() != QEvent::Show || !dialog
            || dialog->property("_yr_serial_seen").toBool())
            return false;
        dialog->setProperty("_yr_serial_seen", true);
        QPointer<SerialDialog> guard(dialog);
        // Once the dialog's own event loop runs and its fields are shown.
        QTimer::singleShot(0, this, [this, guard] {
            if (guard)
                answer(guard);
        });
        return false;
    }

private:
    struct Answer
    {
        bool ok;
        QString port;
        int address;
        QString baud;
    };

    void answer(SerialDialog *dialog)
    {
        auto *port = dialog->findChild<QComboBox *>(QStringLiteral("portCombo"));
        auto *scan = dialog->findChild<QRadioButton *>(QStringLiteral("scanRadio"));
        auto *single = dialog->findChild<QRadioButton *>(QStringLiteral("addressRadio"));
        auto *address = dialog->findChild<QSpinBox *>(QStringLiteral("addressSpin"));
        auto *baud = dialog->findChild<QComboBox *>(QStringLiteral("baudCombo"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        if (!port || !scan || !single || !address || !baud || !buttons) {
            dialog->reject();
            return;
        }
        SerialDialogRecord rec;
        rec.title = dialog->windowTitle();
        for (int i = 0; i < port->count(); ++i)
            rec.ports << port->itemText(i);
        rec.port = dialog->portName();
        rec.portShown = port->isVisible();
        rec.portEditable = port->isEnabled();
        rec.address = dialog->address();
        rec.addressShown = scan->isVisible();
        rec.addressEditable = scan->isEnabled();
        rec.baud = baud->currentText();
        rec.baudShown = baud->isVisible();
        rec.baudEditable = baud->isEnabled();
        m_records.append(rec);
        const int index = m_records.size() - 1;

        const Answer a = m_answers.isEmpty() ? Answer { false, QString(), KeepAddress, QString() }
                                             : m_answers.takeFirst();
        if (!a.ok) {
            dialog->reject();
            return;
        }
        if (!a.port.isEmpty() && port->isEnabled())
            port->setCurrentIndex(port->findData(a.port));
        if (a.address != KeepAddress && scan->isEnabled()) {
            if (a.address < 0) {
                scan->click();
            } else {
                single->click();
                address->setValue(a.address);
            }
        }
        if (!a.baud.isEmpty() && baud->isEnabled())
            baud->lineEdit()->setText(a.baud);
        QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
        if (ok && ok->isEnabled()) {
            ok->click();
            m_records[index].accepted = dialog->result() == QDialog::Accepted;
        }
        if (dialog->isVisible())
            dialog->reject();
    }

    QList<Answer> m_answers;
    QList<SerialDialogRecord> m_records;
};
