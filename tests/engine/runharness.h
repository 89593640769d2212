// Records what a hiddfu_runner reports (progress values, report codes with
// their details) and, for UART runs, on which thread the channel was each
// time a result reached the GUI thread, where the panel would handle it.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QObject>
#include <QTest>
#include <QThread>
#include <QVariant>
#include <cmath>

#include "dfu/engine/hiddfu_runner.h"

// resultCode() when no result came.
constexpr WorkerError NoResult = WorkerError(-1);

class RunHarness : public QObject
{
public:
    explicit RunHarness(hiddfu_runner *runner, QObject *channel = nullptr)
        : m_runner(runner)
        , m_channel(channel)
    {
        connect(runner, &hiddfu_runner::progress, this, [this](int v) { progress << v; });
        connect(runner, &hiddfu_runner::reported, this, [this](const WorkerReport &report) {
            codes << report.code;
            params << report.detail;
            if (report.endsOperation()) {
                ++results;
                if (m_channel && m_channel->thread() != QCoreApplication::instance()->thread())
                    channelAwayAtResult = true;
            }
        });
    }

    // Waits until a result (any report but a log line) has arrived and the
    // runner is idle.
    bool waitResult(int ms)
    {
        return QTest::qWaitFor([this] { return results > 0 && !m_runner->isBusy(); }, ms);
    }
    // Waits until the runner is idle (runs that end without a result code).
    bool waitIdle(int ms)
    {
        return QTest::qWaitFor([this] { return !m_runner->isBusy(); }, ms);
    }

    // Progress without the erase wait's -1 steps.
    QList<int> percents() const
    {
        QList<int> out;
        for (int v : progress)
            if (v != -1)
                out << v;
        return out;
    }
    int dots() const { return int(progress.count(-1)); }
    // The first result's code and its detail as text (NoResult / empty when
    // none came).
    WorkerError resultCode() const
    {
        for (WorkerError c : codes)
            if (c != WorkerError::Log)
                return c;
        return NoResult;
    }
    QString resultText() const
    {
        for (int i = 0; i < codes.size(); ++i)
            if (codes[i] != WorkerError::Log)
                return params[i].toString();
        return QString();
    }
    QStringList logLines() const
    {
        QStringList out;
        for (int i = 0; i < codes.size(); ++i)
            if (codes[i] == WorkerError::Log)
                out << params[i].toString();
        return out;
    }

    QList<int> progress;
    QList<WorkerError> codes;
    QVariantList params;
    int results = 0;
    bool channelAwayAtResult = false;

private:
    hiddfu_runner *m_runner;
    QObject *m_channel;
};

// The progress values of a successful run of an n-byte image in blocks of
// block bytes: 0, one value per body block, 100.
inline QList<int> expectedProgress(int n, int block)
{
    QList<int> p { 0 };
    qint64 written = 0;
    for (int off = block; off < n; off += block) {
        written += qMin(block, n - off);
        p << int(std::floor(double(written) * 100.0 / double(n) + 0.5));
    }
    p << 100;
    return p;
}

// Offsets at which a successful run programs its blocks: the body in order,
// then the held-back first block.
inline QList<quint32> expectedOffsets(int n, int block)
{
    QList<quint32> o;
    for (int off = block; off < n; off += block)
        o << quint32(off);
    o << 0u;
    return o;
}

// A package file whose reads fail once they reach a given position, to
// script a file error at one chosen block. Open it unbuffered so that every
// read reaches readData at the position asked for.
class FailingFile : public QFile
{
public:
    using QFile::QFile;
    qint64 failAt = -1;

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        if (failAt >= 0 && pos() == failAt) {
            setErrorString(QStringLiteral("simulated read failure"));
            return -1;
        }
        return QFile::readData(data, maxlen);
    }
};
