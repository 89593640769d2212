// The panel's log: the read-only text view of what a run did, which a
// technician keeps. Lines from outside (package descriptions, file names,
// device and system error texts) stay plain text and never become links.
// Its context menu is the standard one of a read-only text (Copy, Select All)
// with "Save log…", which writes the log as it was when asked for through
// QSaveFile, and names a file that cannot be written in a message. The log of
// an earlier panel for the same device can be kept above this one's lines.
#pragma once

#include <QObject>
#include <QString>

class QMenu;
class QPoint;
class QTextBrowser;
class QWidget;

class PanelLog : public QObject
{
    Q_OBJECT

public:
    // view is the panel's log widget; panel owns this object and parents
    // its dialogs and boxes.
    PanelLog(QTextBrowser *view, QWidget *panel);

    // Appends a line shown literally.
    void append(const QString &text);
    // Appends a line of the application's own rich text.
    void appendHtml(const QString &html);
    // One step of a wait whose length is not known: a dot on the last line.
    void appendDot();

    // The log as plain text, as it is shown.
    QString text() const;
    // Empties the log down to the earlier panel's part.
    void reset();
    // Keeps text (an earlier panel's log) above this log's lines from now on.
    void keepEarlier(const QString &text);

    // Asks for a file and writes the log to it; false when nothing was
    // written (no file chosen, or the file could not be written: then a
    // message says why).
    bool save();
    // Writes text to path as UTF-8, replacing the file only once all of it
    // is written; why gets the reason on failure.
    static bool writeFile(const QString &path, const QString &text, QString *why);
    // The context menu at pos of the view; the caller owns it.
    QMenu *createMenu(const QPoint &pos);

private:
    QTextBrowser *m_view;
    QWidget *m_panel;
    QString m_earlier;
};
