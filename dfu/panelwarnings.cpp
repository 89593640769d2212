// The panel's warning boxes and their copies on standard error. See
// panelwarnings.h.
#include "dfu/panelwarnings.h"

#include <QPointer>
#include <cstdio>

#include "widgets/plaintext.h"

PanelWarnings::PanelWarnings(QWidget *panel)
    : QObject(panel)
    , m_panel(panel)
{ }

bool PanelWarnings::warn(const QString &text)
{
    if (m_watching)
        return true;
    return show(text, m_unattended ? AutoCloseSeconds : 0);
}

bool PanelWarnings::warnAutoClose(const QString &text)
{
    return show(text, AutoCloseSeconds);
}

bool PanelWarnings::show(const QString &text, int timeout)
{
    const QString title = tr("Firmware Update");
    if (m_unattended)
        toStderr(title, text);
    QPointer<PanelWarnings> self(this);
    PlainText::message(m_panel, QMessageBox::Warning, title, text, QMessageBox::Ok,
                       QMessageBox::NoButton, timeout);
    return !self.isNull();
}

void PanelWarnings::toStderr(const QString &title, const QString &text)
{
    QString line = text;
    line.replace(QLatin1String("<br>"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray out = (title + QStringLiteral(": ") + line.simplified()).toLocal8Bit();
    std::fprintf(stderr, "%s\n", out.constData());
    std::fflush(stderr);
}
