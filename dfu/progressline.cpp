// The panel's progress bar and its line of bytes, speed and time left. See
// progressline.h.
#include "dfu/progressline.h"

#include <QLabel>
#include <QProgressBar>

#include "dfu/engine/transferrate.h"

ProgressLine::ProgressLine(QProgressBar *bar, QLabel *label, QObject *parent)
    : QObject(parent)
    , m_bar(bar)
    , m_label(label)
{
    m_bar->setRange(0, 100);
    m_bar->hide();
    m_label->setTextFormat(Qt::PlainText);
    m_label->hide();
}

void ProgressLine::stepBegins(FlashJob::Step step)
{
    using S = FlashJob::Step;
    if (step == S::Flashing)
        m_bar->setValue(0);
    if (step == S::CheckingPackage || step == S::Flashing)
        m_bar->show();
    // What the last operation's label said is not this one's.
    if (step == S::CheckingPackage)
        m_label->hide();
    if (step == S::Flashing || step == S::ErasingStorage) {
        m_writing = step == S::Flashing;
        m_writeClock.invalidate();
        m_label->setText(tr("Erasing…"));
        m_label->show();
    }
}

void ProgressLine::setPercent(int percent, qint64 total)
{
    m_bar->setValue(percent);
    if (!m_writing)
        return;
    if (!m_writeClock.isValid())
        m_writeClock.start();
    m_label->setText(
        transferText(TransferRate::bytesDone(percent, total), total, m_writeClock.elapsed()));
}

void ProgressLine::restart()
{
    m_bar->setValue(0);
}

void ProgressLine::operationEnded()
{
    m_writing = false;
}

void ProgressLine::hide()
{
    m_bar->hide();
    m_label->hide();
}

QString ProgressLine::transferText(qint64 bytes, qint64 total, qint64 ms)
{
    const double rate = TransferRate::bytesPerSecond(bytes, ms);
    if (rate <= 0.0)
        return tr("%1 / %2 bytes").arg(bytes).arg(total);
    const QString kib = QString::number(rate / 1024.0, 'f', 1);
    if (bytes >= total)
        return tr("%1 / %2 bytes, %3 KiB/s").arg(bytes).arg(total).arg(kib);
    const qint64 left = qRound64(TransferRate::secondsLeft(bytes, total, ms));
    return tr("%1 / %2 bytes, %3 KiB/s, %4 s left").arg(bytes).arg(total).arg(kib).arg(left);
}
