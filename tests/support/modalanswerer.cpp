/*
 * Watches the application for message, input and file dialogs, records what each one displays and
 * answers it without a user. An event filter on the application object catches the Show event,
 * appends a record and sets a zero timer; when that fires, the first queued answer is taken and
 * applied. The record is found again by its index, to note which button was pressed. A test
 * therefore queues its answers before the dialog opens, in the order the dialogs will appear, and
 * keeps the records until pending answers are done.
 */
#include "support/modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

ModalAnswerer::ModalAnswerer()
{
    // A filter on the application object sees events for all objects of its thread, so dialogs
    // need no registration. The QApplication must exist before an answerer is made.
    qApp->installEventFilter(this);
}

ModalAnswerer::~ModalAnswerer()
{
    qApp->removeEventFilter(this);
}

// If the box lacks this button, the fallbacks in answer() choose one. An input or file dialog that
// meets this entry is cancelled, and the entry is used up.
void ModalAnswerer::pressButton(QMessageBox::StandardButton button)
{
    m_answers.append({ Answer::Button, button, {} });
}

// A message box that meets this entry ignores the value and gets its default button.
void ModalAnswerer::acceptInput(const QVariant &value)
{
    m_answers.append({ Answer::Accept, QMessageBox::NoButton, value });
}

void ModalAnswerer::rejectInput()
{
    m_answers.append({ Answer::Reject, QMessageBox::NoButton, {} });
}

// This still uses up one place in the queue, and the record's pressed text stays empty.
void ModalAnswerer::leaveAlone()
{
    m_answers.append({ Answer::None, QMessageBox::NoButton, {} });
}

QString ModalAnswerer::dump() const
{
    QStringList lines;
    for (const ModalRecord &r : m_records)
        lines << QStringLiteral("[%1] %2: %3 {%4} -> %5")
                     .arg(r.className, r.title, r.text, r.buttons.join(QLatin1Char('|')),
                          r.pressed);
    return lines.join(QLatin1Char('\n'));
}

QString ModalAnswerer::rendered(const QString &text, Qt::TextFormat format, QStringList *links)
{
    const bool rich
        = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument doc;
    doc.setHtml(text);
    // Visits the fragments only when the caller wants links. A link with partly bold text consists
    // of several fragments with the same target, so the target is added only once.
    for (QTextBlock block = doc.begin(); links && block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isAnchor() && !f.anchorHref().isEmpty() && !links->contains(f.anchorHref()))
                links->append(f.anchorHref());
        }
    }
    return doc.toPlainText();
}

bool ModalAnswerer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    // A dialog that is hidden and shown again sends another Show event; the property keeps it from
    // being recorded twice and from taking a second answer.
    if (!w->isWindow() || w->property("_yr_seen").toBool())
        return false;

    ModalRecord rec;
    rec.className = QString::fromLatin1(w->metaObject()->className());
    rec.title = w->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(w)) {
        rec.kind = QStringLiteral("message");
        rec.icon = box->icon();
        rec.text = box->text();
        rec.textFormat = box->textFormat();
        rec.shownText = rendered(rec.text, rec.textFormat, &rec.links);
        rec.detailedText = box->detailedText();
        // The details view is a child text edit of the box; reading it gives the text as
        // displayed, which can differ from the string that was set.
        if (auto *details = box->findChild<QTextEdit *>())
            rec.shownDetailedText = details->toPlainText();
        const auto buttons = box->buttons();
        for (QAbstractButton *b : buttons)
            rec.buttons << b->text();
    } else if (auto *in = qobject_cast<QInputDialog *>(w)) {
        rec.kind = QStringLiteral("input");
        rec.text = in->labelText();
        rec.items = in->comboBoxItems();
        rec.initialValue = in->inputMode() == QInputDialog::IntInput ? QVariant(in->intValue())
                                                                     : QVariant(in->textValue());
    } else if (qobject_cast<QFileDialog *>(w)) {
        rec.kind = QStringLiteral("file");
    } else {
        return false;
    }
    w->setProperty("_yr_seen", true);
    m_records.append(rec);
    // The index is kept, not a reference, because another dialog may add a record before the timer
    // fires and move the list's contents.
    const int index = m_records.size() - 1;
    QPointer<QWidget> guard(w);
    // Answer once the dialog's own event loop runs.
    QTimer::singleShot(0, this, [this, guard, index] {
        if (guard)
            answer(guard, index);
    });
    return false;
}

void ModalAnswerer::answer(QWidget *dialog, int recordIndex)
{
    // With an empty queue this Reject stands: input and file dialogs are cancelled, while a
    // message box goes on to its own default button.
    Answer a { Answer::Reject, QMessageBox::NoButton, {} };
    bool queued = !m_answers.isEmpty();
    if (queued)
        a = m_answers.takeFirst();
    ModalRecord &rec = m_records[recordIndex];

    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        if (a.kind == Answer::None)
            return;
        QAbstractButton *b = nullptr;
        if (queued && a.kind == Answer::Button)
            b = box->button(a.button);
        if (!b)
            b = box->defaultButton();
        if (!b)
            b = box->escapeButton();
        if (!b && !box->buttons().isEmpty())
            b = box->buttons().first();
        if (b) {
            // The text is stored before the click: the click can run code that opens another box,
            // whose new record may move the list and leave rec dangling.
            rec.pressed = b->text();
            b->click();
        } else {
            box->reject();
        }
        return;
    }
    if (auto *in = qobject_cast<QInputDialog *>(dialog)) {
        if (a.kind == Answer::None)
            return;
        if (a.kind == Answer::Accept) {
            if (in->inputMode() == QInputDialog::IntInput)
                in->setIntValue(a.value.toInt());
            else
                in->setTextValue(a.value.toString());
            rec.pressed = QStringLiteral("OK");
            in->accept();
        } else {
            in->reject();
        }
        return;
    }
    if (auto *fd = qobject_cast<QFileDialog *>(dialog)) {
        if (a.kind == Answer::Accept) {
            fd->selectFile(a.value.toString());
            rec.pressed = QStringLiteral("Open");
            // accept() is virtual, so the file dialog's own version still runs through the base
            // class pointer.
            static_cast<QDialog *>(fd)->accept(); // protected in QFileDialog
        } else if (a.kind != Answer::None) {
            fd->reject();
        }
    }
}
