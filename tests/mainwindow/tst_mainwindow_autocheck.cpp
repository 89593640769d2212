// The question before the first automatic update check: asked once on the
// first interactive start, its answer stored as "Updates/Auto"; nothing goes
// to the update server by itself before a Yes, a manual check works either
// way, and an unattended run neither asks nor checks. Against a loopback feed
// server that counts its requests.
#include "mainwindowfixture.h"
#include "support/modalanswerer.h"
#include "updater/appupdater.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

using namespace fixture;

namespace {
const QString AutoKey = QStringLiteral("Updates/Auto");
const QString Question = QStringLiteral("Check for updates automatically?");
// The automatic check starts a second after the window; this is well past it.
constexpr int QuietMs = 2500;

// Answers every request with an empty list of releases, and counts them.
class CountingFeed : public QTcpServer
{
public:
    CountingFeed()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++requests;
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Connection: close\r\nContent-Length: 2\r\n\r\n[]");
                    socket->disconnectFromHost();
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/feed.json").arg(serverPort());
    }
    int requests = 0;
};

int questionsAsked(const ModalAnswerer &answerer)
{
    int n = 0;
    for (const ModalRecord &r : answerer.records()) {
        if (r.text == Question)
            ++n;
    }
    return n;
}
} // namespace

class TestMainWindowAutoCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void firstStart_data();
    void firstStart();
    void storedAnswer_data();
    void storedAnswer();
    // Last: an unattended run ends the application.
    void unattendedNeverAsks();
};

void TestMainWindowAutoCheck::initTestCase()
{
    initApplication();
    removeLocalCatalogue();
}

void TestMainWindowAutoCheck::firstStart_data()
{
    QTest::addColumn<int>("answer"); // QMessageBox::StandardButton; NoButton: Escape
    QTest::addColumn<bool>("checks");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
    QTest::newRow("escape counts as no") << int(QMessageBox::NoButton) << false;
}

void TestMainWindowAutoCheck::firstStart()
{
    QFETCH(int, answer);
    QFETCH(bool, checks);

    CountingFeed feed;
    QVERIFY(feed.isListening());
    resetSettings(feed.url());
    QSettings().remove(AutoKey);

    ModalAnswerer answerer;
    if (answer != QMessageBox::NoButton)
        answerer.pressButton(QMessageBox::StandardButton(answer));
    auto w = openWindow();
    QTRY_COMPARE(answerer.count(), 1);
    const ModalRecord asked = answerer.last();
    QCOMPARE(asked.title, QStringLiteral("Check for Updates"));
    QCOMPARE(asked.text, Question);
    QCOMPARE(asked.icon, QMessageBox::Question);
    QCOMPARE(asked.buttons, (QStringList { QStringLiteral("&Yes"), QStringLiteral("&No") }));
    QCOMPARE(asked.pressed, checks ? QStringLiteral("&Yes") : QStringLiteral("&No"));
    // Nothing went out while the question was open.
    QCOMPARE(feed.requests, 0);

    QVERIFY(QSettings().contains(AutoKey));
    QCOMPARE(QSettings().value(AutoKey).toBool(), checks);
    if (checks) {
        QTRY_COMPARE_WITH_TIMEOUT(feed.requests, 1, 5000);
    } else {
        QTest::qWait(QuietMs);
        QCOMPARE(feed.requests, 0);
        // A manual check still goes out, and does not ask again.
        action(w.get(), "actionUpdApplication")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(feed.requests, 1, 5000);
    }
    QCOMPARE(questionsAsked(answerer), 1);
    w.reset();

    // The next start does not ask again.
    answerer.clear();
    auto second = openWindow();
    QTest::qWait(100);
    QCOMPARE(questionsAsked(answerer), 0);
}

void TestMainWindowAutoCheck::storedAnswer_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void TestMainWindowAutoCheck::storedAnswer()
{
    QFETCH(bool, stored);
    CountingFeed feed;
    QVERIFY(feed.isListening());
    resetSettings(feed.url());
    QSettings().setValue(AutoKey, stored);

    ModalAnswerer answerer;
    auto w = openWindow();
    if (stored)
        QTRY_COMPARE_WITH_TIMEOUT(feed.requests, 1, 5000);
    else
        QTest::qWait(QuietMs);
    QCOMPARE(feed.requests, stored ? 1 : 0);
    QCOMPARE(questionsAsked(answerer), 0);
    QCOMPARE(QSettings().value(AutoKey).toBool(), stored);
}

void TestMainWindowAutoCheck::unattendedNeverAsks()
{
    CountingFeed feed;
    QVERIFY(feed.isListening());
    resetSettings(feed.url());
    QSettings().remove(AutoKey);

    ModalAnswerer answerer;
    HidDFUParams params;
    params.accept = true;
    // Refused at once (no package): the run ends, without a question.
    params.product = QStringLiteral("WDG DFU");
    auto w = std::make_unique<YRHidDFUMain>(params);
    w->show();
    QTest::qWait(QuietMs);
    QCOMPARE(questionsAsked(answerer), 0);
    QCOMPARE(feed.requests, 0);
    QVERIFY(!QSettings().contains(AutoKey));
}

QTEST_MAIN(TestMainWindowAutoCheck)
#include "tst_mainwindow_autocheck.moc"
