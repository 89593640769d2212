// The feed download against a server that accepts the request and never
// answers: the check fails with the time-out as its reason once the download
// time-out has passed, and destroying the updater meanwhile waits for the
// download.
#include "feedserver.h"
#include "updater/appupdater.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

class TestDownloadTimeout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void silentServerReportsAfterTimeout();
    void destructionWaitsForDownload();

private:
    FeedServer m_server;
};

void TestDownloadTimeout::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("YRHidDFU"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.3.0"));
    QSettings().setValue(QStringLiteral("Updates/Auto"), false);
    QVERIFY(m_server.start());
    FeedServer::Answer silent;
    silent.silent = true;
    m_server.serve("/feed.json", silent);
}

void TestDownloadTimeout::silentServerReportsAfterTimeout()
{
    AppUpdater updater(m_server.url(QStringLiteral("/feed.json")), nullptr);
    QSignalSpy answered(&updater, &AppUpdater::updateInfoAvailable);
    QSignalSpy failed(&updater, &AppUpdater::checkFailed);
    QElapsedTimer clock;
    clock.start();
    updater.checkForUpdates();
    QVERIFY(failed.wait(AppUpdater::DownloadTimeoutMs + 10000));
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= AppUpdater::DownloadTimeoutMs - 500, qPrintable(QString::number(elapsed)));
    QCOMPARE(failed.takeFirst().at(0).toString(),
             QStringLiteral("no answer from the update server within 10 s"));
    QCOMPARE(answered.count(), 0);
    QCOMPARE(m_server.requests(), 1);
    // The aborted request closes its connection.
    QTRY_COMPARE(m_server.droppedSilent(), 1);
}

void TestDownloadTimeout::destructionWaitsForDownload()
{
    const int before = m_server.requests();
    auto *updater = new AppUpdater(m_server.url(QStringLiteral("/feed.json")), nullptr);
    int reports = 0;
    connect(updater, &AppUpdater::updateInfoAvailable, this, [&reports] { ++reports; });
    connect(updater, &AppUpdater::checkFailed, this, [&reports] { ++reports; });
    updater->checkForUpdates();
    QSignalSpy requested(&m_server, &FeedServer::requestReceived);
    QVERIFY(requested.wait(5000));
    QCOMPARE(m_server.requests(), before + 1);

    QElapsedTimer clock;
    clock.start();
    delete updater;
    const qint64 elapsed = clock.elapsed();
    // Bounded by the download's own time-out, and no report reaches anyone
    // after the updater has gone.
    QVERIFY2(elapsed < AppUpdater::DownloadTimeoutMs + 3000, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed > AppUpdater::DownloadTimeoutMs - 3000, qPrintable(QString::number(elapsed)));
    QCoreApplication::processEvents();
    QCOMPARE(reports, 0);
}

QTEST_GUILESS_MAIN(TestDownloadTimeout)
#include "tst_downloadtimeout.moc"
