// The panel's log with its context menu and saving. See panellog.h.
#include "dfu/panellog.h"

#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QSaveFile>
#include <QTextBrowser>

#include "widgets/plaintext.h"

PanelLog::PanelLog(QTextBrowser *view, QWidget *panel)
    : QObject(panel)
    , m_view(view)
    , m_panel(panel)
{
    // A QTextBrowser follows links by default: none of the log's text may
    // take the person anywhere.
    m_view->setOpenLinks(false);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QPointer<QMenu> menu = createMenu(pos);
        menu->exec(m_view->viewport()->mapToGlobal(pos));
        delete menu;
    });
}

void PanelLog::append(const QString &text)
{
    PlainText::append(m_view, text);
}

void PanelLog::appendHtml(const QString &html)
{
    PlainText::appendHtml(m_view, html);
}

void PanelLog::appendDot()
{
    m_view->insertPlainText(QStringLiteral("."));
}

QString PanelLog::text() const
{
    return m_view->toPlainText();
}

void PanelLog::reset()
{
    m_view->clear();
    if (!m_earlier.isEmpty())
        PlainText::append(m_view, m_earlier);
}

void PanelLog::keepEarlier(const QString &text)
{
    // The earlier lines first, then a line that tells them from this try's.
    m_earlier
        = text.isEmpty() ? tr("Trying again.") : text + QLatin1Char('\n') + tr("Trying again.");
    reset();
}

bool PanelLog::writeFile(const QString &path, const QString &text, QString *why)
{
    // A failed write leaves an existing file as it was: the new content only
    // replaces it once all of it is on disk.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = file.errorString();
        return false;
    }
    QByteArray data = text.toUtf8();
    if (!data.isEmpty() && !data.endsWith('\n'))
        data += '\n';
    if (file.write(data) != data.size() || !file.commit()) {
        *why = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

bool PanelLog::save()
{
    QPointer<PanelLog> self(this);
    // Taken now: the log may grow while the dialog is open, and what is saved
    // is what the person saw when asking.
    const QString logText = text();
    const QString path = QFileDialog::getSaveFileName(m_panel, tr("Save log"), QString(),
                                                      tr("Text files (*.txt);;All files (*)"));
    if (!self || path.isEmpty())
        return false;
    QString why;
    if (writeFile(path, logText, &why))
        return true;
    PlainText::message(m_panel, QMessageBox::Warning, tr("Save log"),
                       tr("Cannot save the log to %1: %2").arg(path, why), QMessageBox::Ok);
    return false;
}

QMenu *PanelLog::createMenu(const QPoint &pos)
{
    QMenu *menu = m_view->createStandardContextMenu(pos);
    menu->addSeparator();
    QAction *saveAction = menu->addAction(tr("Save log…"));
    saveAction->setObjectName(QStringLiteral("saveLogAction"));
    // Queued: the file dialog opens once the menu is gone.
    connect(saveAction, &QAction::triggered, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { save(); }, Qt::QueuedConnection);
    });
    return menu;
}
