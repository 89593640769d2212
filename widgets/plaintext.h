// Showing text that comes from outside the application (package descriptions,
// file names, device strings, network and tool messages) so that it stays
// text. Qt widgets guess: a QLabel, a QMessageBox and QTextEdit::append()
// render anything that looks like HTML as rich text, and a message box opens
// the links in it with the desktop's opener. These helpers never let them
// guess for such text: it is escaped inside the application's own rich text,
// or shown in plain-text format.
#pragma once

#include <QMessageBox>
#include <QString>

class QTextEdit;

class PlainText
{
public:
    // The text as an HTML fragment that shows it literally; line breaks stay
    // line breaks, runs of spaces stay (as no-break spaces). For putting
    // outside text into the application's own rich text.
    static QString toHtml(const QString &text);

    // Appends the text to a log as a paragraph of its own, shown literally.
    static void append(QTextEdit *log, const QString &text);
    // Appends a line of the application's own rich text (outside parts in it
    // already passed through toHtml()); always taken as rich text, whatever
    // its first characters are.
    static void appendHtml(QTextEdit *log, const QString &html);

    // Shows a modal message box whose text is plain text, and returns the
    // button that closed it (QMessageBox::Cancel when none did). With a
    // time-out above 0 the box presses its default button after that many
    // seconds (a QAutoCloseMessageBox), otherwise it is a plain QMessageBox.
    // Without a default button the first accepting button is the default.
    static QMessageBox::StandardButton
    message(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton, int timeout = 0);
};
