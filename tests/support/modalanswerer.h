// Answers modal message boxes and input dialogs in GUI tests so that they
// never hang: every box or dialog shown while an answerer exists is recorded
// (kind, title, text, buttons) and answered from a queue of prepared answers,
// or by a safe default when the queue is empty (a message box's default or
// escape button; an input dialog is cancelled).
#pragma once

#include <QDialogButtonBox>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

struct ModalRecord
{
    QString kind; // "message" or "input" or "file"
    QString className; // e.g. QMessageBox, QAutoCloseMessageBox, QInputDialog
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text; // message text, or the input dialog's label
    Qt::TextFormat textFormat = Qt::AutoText; // of a message box's text
    QString shownText; // a message box's text as it renders (see rendered())
    QStringList links; // link targets in the rendered text
    QString detailedText;
    QString shownDetailedText; // as the box's details view shows it
    QStringList buttons; // button texts as shown when the box appeared
    QStringList items; // combo items of an item chooser
    QVariant initialValue; // of an input dialog
    QString pressed; // text of the button pressed, "" when cancelled
};

class ModalAnswerer : public QObject
{
    Q_OBJECT
public:
    ModalAnswerer();
    ~ModalAnswerer() override;

    // Queue answers, used in order of appearance of boxes/dialogs.
    void pressButton(QMessageBox::StandardButton button);
    // Accept an input dialog with this value (int, or a text for item choosers).
    void acceptInput(const QVariant &value);
    // Cancel the next input dialog.
    void rejectInput();
    // Leave the next box alone (it closes itself, e.g. an auto-closing box).
    void leaveAlone();

    const QList<ModalRecord> &records() const { return m_records; }
    int count() const { return m_records.size(); }
    ModalRecord last() const { return m_records.isEmpty() ? ModalRecord() : m_records.last(); }
    void clear() { m_records.clear(); }
    // Texts of all recorded boxes, for diagnostics in failing tests.
    QString dump() const;

    // What a label (or a message box) in this format shows for the text:
    // rich text as its document's plain text, with the targets of its links
    // added to *links.
    static QString rendered(const QString &text, Qt::TextFormat format,
                            QStringList *links = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Answer
    {
        enum Kind { Button, Accept, Reject, None } kind;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        QVariant value;
    };
    void answer(QWidget *dialog, int recordIndex);

    QList<Answer> m_answers;
    QList<ModalRecord> m_records;
};
