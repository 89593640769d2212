// The About box and the user-facing side of the update check: the manual
// check against a loopback feed server (answered, silent), reports arriving
// without a manual check, and the update prompt with outside text in it.
#include "mainwindowfixture.h"
#include "support/modalanswerer.h"
#include "updater/appupdater.h"
#include "yrversion.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace fixture;

namespace {
const QString checkTitle = QStringLiteral("Check for Updates");

// Serves one fixed body to every request, or holds every connection open
// without answering.
class FeedServer : public QTcpServer
{
public:
    explicit FeedServer(const QByteArray &body, bool silent = false)
        : m_body(body)
        , m_silent(silent)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++requests;
                held << socket;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (m_silent)
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Connection: close\r\nContent-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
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
    // Closes the held connections and answers from now on.
    void dropAll()
    {
        m_silent = false;
        for (const QPointer<QTcpSocket> &s : qAsConst(held)) {
            if (s)
                s->abort();
        }
    }

    int requests = 0;
    QList<QPointer<QTcpSocket>> held;

private:
    QByteArray m_body;
    bool m_silent;
};

// The box's own buttons, without the one that shows the changelog.
QStringList answerButtons(const ModalRecord &box)
{
    QStringList result;
    for (const QString &b : box.buttons) {
        if (!b.contains(QLatin1String("Details")))
            result << b;
    }
    return result;
}

QTimer *updateTimer(QObject *window)
{
    const auto timers = window->findChildren<QTimer *>();
    for (QTimer *t : timers) {
        if (t->isSingleShot() && t->interval() == 3000)
            return t;
    }
    return nullptr;
}
} // namespace

class TestUpdatePrompt : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void about();
    void defaultUrl();
    void promptText_data();
    void promptText();
    void manualCheckAnswered();
    void manualCheckWithUpdate();
    void manualCheckTimesOut();
    void reportWithoutManualCheck();
    void promptWithoutAppImage();
    void promptWithAppImage();
};

void TestUpdatePrompt::initTestCase()
{
    initApplication();
}

void TestUpdatePrompt::init()
{
    resetSettings();
    qunsetenv("APPIMAGE");
}

void TestUpdatePrompt::cleanup()
{
    qunsetenv("APPIMAGE");
}

void TestUpdatePrompt::about()
{
    auto w = openWindow();
    ModalAnswerer answerer;
    action(w.get(), "actionAbout")->trigger();
    QCOMPARE(answerer.count(), 1);
    const ModalRecord box = answerer.last();
    QCOMPARE(box.title, QStringLiteral("YR DFU Utility " YR_VERSION_STRING));
    const QString expected = QStringLiteral(
        "Utility to flash Ferrund DFU capable devices.<br><br>"
        "Made by Ferrund, 2019-2026<br><br>"
        "<a href=\"https://www.example.com/support\">https://www.example.com/support</a>"
        "<br><br>Uses:<ul>"
        "<li><a href=\"https://github.com/libusb/hidapi\">hidapi</a> (BSD-style license)</li>"
        "<li><a href=\"https://github.com/google/material-design-icons\">Material Icons</a>"
        " (Apache License Version 2.0)</li></ul>");
    QCOMPARE(box.text, expected);
    QCOMPARE(box.pressed, QStringLiteral("OK"));
}

void TestUpdatePrompt::defaultUrl()
{
    const QUrl url(YRHidDFUMain::defaultUpdateUrl());
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.path(), QStringLiteral("/software/yrhiddfu/updates/lin/appcast.json"));
}

void TestUpdatePrompt::promptText_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ask");
    QTest::addColumn<QString>("text");

    const QString head = QStringLiteral("An update to version <b>0.4.0</b> is availale");
    const QString link = QStringLiteral(
        "<br>You can download the latest version <a href=\"https://example.com/yr.AppImage\">"
        "here</a>");
    QTest::newRow("with question")
        << "0.4.0"
        << "https://example.com/yr.AppImage" << true << head + "<br>Update now?" + link;
    QTest::newRow("without question") << "0.4.0"
                                      << "https://example.com/yr.AppImage" << false << head + link;
    QTest::newRow("version escaped")
        << "<img src=x>&"
        << "http://example.com/a" << false
        << "An update to version <b>&lt;img src=x&gt;&amp;</b> is availale<br>You can "
           "download the latest version <a href=\"http://example.com/a\">here</a>";
    QTest::newRow("address escaped") << "0.4.0"
                                     << "https://example.com/a?x=1&y=\"><b>" << false
                                     << head
            + "<br>You can download the latest version <a "
              "href=\"https://example.com/a?x=1&amp;y=&quot;&gt;&lt;b&gt;\">here</a>";
    QTest::newRow("javascript gives no link")
        << "0.4.0"
        << "javascript:alert(1)" << true << head + "<br>Update now?";
    QTest::newRow("file gives no link") << "0.4.0"
                                        << "file:///etc/passwd" << false << head;
    QTest::newRow("empty address gives no link") << "0.4.0"
                                                 << "" << false << head;
    QTest::newRow("no host gives no link") << "0.4.0"
                                           << "http:///x" << false << head;
    QTest::newRow("placeholder in version stays text")
        << "%2%1"
        << "https://example.com/%41" << false
        << "An update to version <b>%2%1</b> is availale<br>You can download the latest "
           "version <a href=\"https://example.com/%41\">here</a>";
}

void TestUpdatePrompt::promptText()
{
    QFETCH(QString, version);
    QFETCH(QString, url);
    QFETCH(bool, ask);
    QTEST(YRHidDFUMain::updatePromptText(version, url, ask), "text");
}

void TestUpdatePrompt::manualCheckAnswered()
{
    FeedServer server("[]");
    resetSettings(server.url());
    auto w = openWindow();
    ModalAnswerer answerer;

    action(w.get(), "actionUpdApplication")->trigger();
    QVERIFY(updateTimer(w.get())->isActive());
    QTRY_COMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, checkTitle);
    QCOMPARE(answerer.last().text, QStringLiteral("You have the latest version."));
    QCOMPARE(int(answerer.last().icon), int(QMessageBox::Information));
    QCOMPARE(server.requests, 1);
    QVERIFY(!updateTimer(w.get())->isActive());

    // The 3000 ms time-out does not follow with a second box.
    QTest::qWait(3300);
    QCOMPARE(answerer.count(), 1);

    // A later report without a manual check only reaches the status bar.
    emit w->findChild<AppUpdater *>()->updateInfoAvailable(false, {}, {}, {});
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(statusBar(w.get())->currentMessage(),
             QStringLiteral("The latest app version is installed."));
}

void TestUpdatePrompt::manualCheckWithUpdate()
{
    FeedServer server(R"([{"version":"0.4.0","changelog":["faster"],
                          "url86":"https://example.com/yr-0.4.0.AppImage"}])");
    resetSettings(server.url());
    auto w = openWindow();
    ModalAnswerer answerer;

    action(w.get(), "actionUpdApplication")->trigger();
    QTRY_COMPARE(answerer.count(), 1);
    const ModalRecord prompt = answerer.last();
    QCOMPARE(prompt.title, checkTitle);
    QCOMPARE(prompt.text,
             YRHidDFUMain::updatePromptText(QStringLiteral("0.4.0"),
                                            QStringLiteral("https://example.com/yr-0.4.0.AppImage"),
                                            false));
    QCOMPARE(prompt.detailedText, QStringLiteral("Changelog:\n\nfaster"));
    QVERIFY(!updateTimer(w.get())->isActive());

    // The prompt left the manual flag set: the next negative report, even
    // one nobody asked for, is shown in a box.
    emit w->findChild<AppUpdater *>()->updateInfoAvailable(false, {}, {}, {});
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.last().text, QStringLiteral("You have the latest version."));
}

void TestUpdatePrompt::manualCheckTimesOut()
{
    FeedServer server("[]", true);
    resetSettings(server.url());
    auto w = openWindow();
    ModalAnswerer answerer;

    action(w.get(), "actionUpdApplication")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.count(), 1, 5000);
    QCOMPARE(answerer.last().title, checkTitle);
    QCOMPARE(answerer.last().text, QStringLiteral("No available updates."));
    QCOMPARE(int(answerer.last().icon), int(QMessageBox::Information));
    QCOMPARE(server.requests, 1);

    // The late answer (here: the server gives up) goes to the status bar.
    server.dropAll();
    QTRY_COMPARE(statusBar(w.get())->currentMessage(),
                 QStringLiteral("The latest app version is installed."));
    QCOMPARE(answerer.count(), 1);
}

void TestUpdatePrompt::reportWithoutManualCheck()
{
    auto w = openWindow();
    ModalAnswerer answerer;
    emit w->findChild<AppUpdater *>()->updateInfoAvailable(false, {}, {}, {});
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(statusBar(w.get())->currentMessage(),
             QStringLiteral("The latest app version is installed."));

    // The time-out of a check nobody is waiting for also stays in the status bar.
    QTimer *timer = updateTimer(w.get());
    QVERIFY(timer);
    statusBar(w.get())->clearMessage();
    emit timer->timeout({});
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(statusBar(w.get())->currentMessage(), QStringLiteral("No available updates."));
}

void TestUpdatePrompt::promptWithoutAppImage()
{
    auto w = openWindow();
    ModalAnswerer answerer;
    emit w->findChild<AppUpdater *>()->updateInfoAvailable(true, QStringLiteral("<i>9</i>"),
                                                           QStringLiteral("\nline"),
                                                           QStringLiteral("javascript:evil()"));
    QCOMPARE(answerer.count(), 1);
    const ModalRecord prompt = answerer.last();
    QCOMPARE(answerButtons(prompt), QStringList { QStringLiteral("OK") });
    QCOMPARE(prompt.text,
             QStringLiteral("An update to version <b>&lt;i&gt;9&lt;/i&gt;</b> is availale"));
    QCOMPARE(prompt.detailedText, QStringLiteral("Changelog:\n\nline"));
    QCOMPARE(prompt.pressed, QStringLiteral("OK"));
    // Nothing else (no self-update attempt) followed.
    QTest::qWait(50);
    QCOMPARE(answerer.count(), 1);
}

void TestUpdatePrompt::promptWithAppImage()
{
    qputenv("APPIMAGE", "/nonexistent/YRHidDFU.AppImage");
    auto w = openWindow();
    ModalAnswerer answerer;
    AppUpdater *updater = w->findChild<AppUpdater *>();

    // The default answer is No: nothing happens.
    emit updater->updateInfoAvailable(true, QStringLiteral("0.4.0"), QString(),
                                      QStringLiteral("https://example.com/u"));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerButtons(answerer.last()).size(), 2);
    QCOMPARE(answerer.last().pressed, QStringLiteral("&No"));
    QVERIFY(answerer.last().text.contains(QStringLiteral("<br>Update now?<br>")));

    // Yes runs the self-update; here it cannot start and says so, and the
    // application keeps running.
    answerer.pressButton(QMessageBox::Yes);
    emit updater->updateInfoAvailable(true, QStringLiteral("0.4.0"), QString(),
                                      QStringLiteral("https://example.com/u"));
    QTRY_COMPARE(answerer.count(), 3);
    QCOMPARE(answerer.records().at(1).pressed, QStringLiteral("&Yes"));
    QVERIFY2(answerer.last().text.startsWith(QStringLiteral("AppImage is corrupted")),
             qPrintable(answerer.dump()));
    QVERIFY(w->isVisible());
}

QTEST_MAIN(TestUpdatePrompt)
#include "tst_updateprompt.moc"
