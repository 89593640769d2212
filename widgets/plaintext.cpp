// Outside text shown as text; see plaintext.h.
#include "widgets/plaintext.h"

#include <QTextEdit>

#include "widgets/qautoclosemessagebox.h"

QString PlainText::toHtml(const QString &text)
{
    // Rich text folds runs of spaces into one and drops spaces at the start
    // of a line: a space there, or after another, is written as a no-break
    // space, which is kept.
    const QString escaped = text.toHtmlEscaped();
    QString html;
    html.reserve(escaped.size());
    bool lineStart = true;
    for (int i = 0; i < escaped.size(); ++i) {
        const QChar c = escaped.at(i);
        if (c == QLatin1Char('\r') && i + 1 < escaped.size()
            && escaped.at(i + 1) == QLatin1Char('\n'))
            continue;
        if (c == QLatin1Char('\n')) {
            html += QLatin1String("<br>");
            lineStart = true;
            continue;
        }
        if (c == QLatin1Char(' ') && (lineStart || escaped.at(i - 1) == QLatin1Char(' ')))
            html += QLatin1String("&nbsp;");
        else
            html += c;
        lineStart = false;
    }
    return html;
}

void PlainText::append(QTextEdit *log, const QString &text)
{
    appendHtml(log, toHtml(text));
}

void PlainText::appendHtml(QTextEdit *log, const QString &html)
{
    // append() decides between plain and rich text from the first tag or
    // entity it sees (Qt::mightBeRichText): escaped text without one would be
    // shown with its entities spelled out. A leading element settles it.
    log->append(QStringLiteral("<span>") + html + QStringLiteral("</span>"));
}

QMessageBox::StandardButton PlainText::message(QWidget *parent, QMessageBox::Icon icon,
                                               const QString &title, const QString &text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton,
                                               int timeout)
{
    const Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint;
    if (timeout > 0)
        return QAutoCloseMessageBox::showNewMessageBox(parent, icon, title, text, buttons,
                                                       defaultButton, timeout, Qt::PlainText);
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent, flags);
    box.setTextFormat(Qt::PlainText);
    return QAutoCloseMessageBox::execWithButtons(box, buttons, defaultButton);
}
