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
#include <QTranslator>

#include <memory>

using namespace fixture;

namespace {
// The answer, the prompt and the failure box of a check all carry this title, so the tests tell
// them apart by text and icon.
const QString checkTitle = QStringLiteral("Check for Updates");

// Serves one fixed body to every request, or holds every connection open
// without answering, or answers with another status line, or sends a body
// that never ends.
class FeedServer : public QTcpServer
{
public:
    enum Mode { Answer, Silent, Endless };

    // Short form for the two common cases. Endless, or another status line, needs the constructor
    // that takes a Mode.
    explicit FeedServer(const QByteArray &body, bool silent = false)
        : FeedServer(body, silent ? Silent : Answer)
    { }
    FeedServer(const QByteArray &body, Mode mode, const QByteArray &status = "200 OK")
        : m_body(body)
        , m_silent(mode == Silent)
        , m_endless(mode == Endless)
        , m_status(status)
    {
        // The server lives in the test's own thread and works only while the event loop runs, so a
        // test has to wait with QTRY_ macros or qWait() to get an answer. One signal may stand for
        // several connections, hence the loop until none is pending.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                // Counts connections, not parsed requests. With "Connection: close" an answered
                // connection carries one request, but a request sent again after a dropped
                // connection counts a second time.
                ++requests;
                held << socket;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    // One request may arrive in several pieces, each with its own readyRead. The
                    // property on the socket keeps a second answer from being sent; the request
                    // itself is read and thrown away, so any path gets the same body.
                    if (m_silent || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    if (m_endless) {
                        // There is no Content-Length, so the client cannot learn the size in
                        // advance and has to count what it receives.
                        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                        // Keeps at most about 128 KiB waiting in the socket: from empty it writes
                        // two blocks of 64 KiB, then returns and goes on when bytesWritten reports
                        // progress. Without the limit the loop would never give control back to
                        // the event loop. It ends when the client closes the connection.
                        const auto more = [socket] {
                            while (socket->state() == QAbstractSocket::ConnectedState
                                   && socket->bytesToWrite() < 128 * 1024)
                                socket->write(QByteArray(64 * 1024, ' '));
                        };
                        connect(socket, &QTcpSocket::bytesWritten, socket, more);
                        more();
                        return;
                    }
                    socket->write("HTTP/1.1 " + m_status
                                  + "\r\nContent-Type: application/json\r\n"
                                    "Connection: close\r\nContent-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    // Closes only after the pending data has been written, unlike abort(), which
                    // would discard the answer.
                    socket->disconnectFromHost();
                });
            }
        });
        // No port is given, so the system picks a free one and url() has to ask for it.
        listen(QHostAddress::LocalHost);
    }
    QString url() const
    {
        // serverPort() is 0 when the server is not listening, so the address must be taken before
        // close().
        return QStringLiteral("http://127.0.0.1:%1/feed.json").arg(serverPort());
    }
    // Closes the held connections and answers from now on.
    void dropAll()
    {
        m_silent = false;
        for (const QPointer<QTcpSocket> &s : qAsConst(held)) {
            // The sockets are children of the server and can be deleted while still listed here;
            // the QPointer is null then.
            if (s)
                s->abort();
        }
    }

    int requests = 0;
    QList<QPointer<QTcpSocket>> held;

private:
    QByteArray m_body;
    bool m_silent;
    bool m_endless;
    QByteArray m_status;
};

// Box and status bar begin a failure with the same words, and the reason follows directly.
const QString couldNotCheck = QStringLiteral("Could not check for updates: ");

// The box's own buttons, without the one that shows the changelog.
QStringList answerButtons(const ModalRecord &box)
{
    QStringList result;
    for (const QString &b : box.buttons) {
        // A message box with detailed text gets an extra button from Qt, labelled "Show
        // Details..." or "Hide Details..." depending on its state, so the word common to both is
        // matched.
        if (!b.contains(QLatin1String("Details")))
            result << b;
    }
    return result;
}

QTimer *updateTimer(QObject *window)
{
    const auto timers = window->findChildren<QTimer *>();
    for (QTimer *t : timers) {
        // The timer is recognised only by being single-shot with an interval of 3000 ms. If the
        // window's time-out changes, this returns null and the number here has to follow, as do
        // the waits of 3300 and 2500 ms in the tests.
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
    void checkFails_data();
    void checkFails();
    void refusedAddressTold();
    void reportWithoutManualCheck();
    void failureTranslated();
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
    // When the tests are themselves started from an AppImage the variable is set, and the prompt
    // would then ask a question instead of just informing.
    qunsetenv("APPIMAGE");
}

void TestUpdatePrompt::cleanup()
{
    // promptWithAppImage sets the variable and does not reset it. cleanup() runs even after a
    // failed check has ended the test early.
    qunsetenv("APPIMAGE");
}

void TestUpdatePrompt::about()
{
    auto w = openWindow();
    ModalAnswerer answerer;
    action(w.get(), "actionAbout")->trigger();
    // No waiting is needed: trigger() returns only after the box has been answered.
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
    // Only the scheme and the path are compared; the host is left open.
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
    // The question goes between the announcement and the link, so the link comes last with or
    // without it.
    QTest::newRow("with question")
        << "0.4.0"
        << "https://example.com/yr.AppImage" << true << head + "<br>Update now?" + link;
    QTest::newRow("without question") << "0.4.0"
                                      << "https://example.com/yr.AppImage" << false << head + link;
    // The version comes from the feed and is shown as rich text. Escaped, the tag appears as
    // characters and no image is loaded. The row also shows that a plain http address gives a
    // link.
    QTest::newRow("version escaped")
        << "<img src=x>&"
        << "http://example.com/a" << false
        << "An update to version <b>&lt;img src=x&gt;&amp;</b> is availale<br>You can "
           "download the latest version <a href=\"http://example.com/a\">here</a>";
    // The address ends up inside a quoted attribute, so the quotation mark has to be escaped too;
    // otherwise it would close the href and the rest would be read as markup.
    QTest::newRow("address escaped") << "0.4.0"
                                     << "https://example.com/a?x=1&y=\"><b>" << false
                                     << head
            + "<br>You can download the latest version <a "
              "href=\"https://example.com/a?x=1&amp;y=&quot;&gt;&lt;b&gt;\">here</a>";
    // Only the link is dropped. The announcement and the question stay, since they do not depend
    // on the address.
    QTest::newRow("javascript gives no link")
        << "0.4.0"
        << "javascript:alert(1)" << true << head + "<br>Update now?";
    QTest::newRow("file gives no link") << "0.4.0"
                                        << "file:///etc/passwd" << false << head;
    QTest::newRow("empty address gives no link") << "0.4.0"
                                                 << "" << false << head;
    // The scheme is accepted here, but there is no host between the slashes, so the scheme alone
    // is not enough for a link.
    QTest::newRow("no host gives no link") << "0.4.0"
                                           << "http:///x" << false << head;
    // With chained arg() calls, the "%2" from the version would be taken for the next placeholder
    // and replaced by the address. The "%41" must also stay as written and not be decoded to "A".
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
    // QTEST fetches the expected value from the "text" column by itself, so that column has no
    // QFETCH above.
    QTEST(YRHidDFUMain::updatePromptText(version, url, ask), "text");
}

void TestUpdatePrompt::manualCheckAnswered()
{
    // An empty list is a valid feed without any release, which counts as having the latest
    // version.
    FeedServer server("[]");
    resetSettings(server.url());
    auto w = openWindow();
    ModalAnswerer answerer;

    action(w.get(), "actionUpdApplication")->trigger();
    // The request cannot have been answered yet, because the event loop has not run since the
    // trigger, so the timer is sure to be still running.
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
    // The last argument is false because APPIMAGE is not set, so the prompt has no question. The
    // exact wording is covered by promptText.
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
    // The limit has to be above the 3000 ms of the window's own timer, which is what opens this
    // box.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.count(), 1, 5000);
    QCOMPARE(answerer.last().title, checkTitle);
    // No answer says nothing about whether an update exists.
    QCOMPARE(answerer.last().text, couldNotCheck + QStringLiteral("no answer within 3 s"));
    QCOMPARE(int(answerer.last().icon), int(QMessageBox::Warning));
    // Checked before dropAll(), since the request sent again afterwards arrives on a new
    // connection and raises the count.
    QCOMPARE(server.requests, 1);

    // The late answer (here: the server drops the connection, the request is
    // sent again and answered) goes to the status bar.
    server.dropAll();
    QTRY_COMPARE(statusBar(w.get())->currentMessage(),
                 QStringLiteral("The latest app version is installed."));
    // The time-out box has ended the manual check, so the late answer must not open a second one.
    QCOMPARE(answerer.count(), 1);
}

void TestUpdatePrompt::checkFails_data()
{
    QTest::addColumn<int>("mode"); // FeedServer::Mode, -1: nobody listens
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");

    QTest::newRow("server unreachable")
        << -1 << QByteArray() << QByteArray() << "Connection refused";
    // The body is a valid feed, so the status line alone has to make the check fail.
    QTest::newRow("HTTP 500") << int(FeedServer::Answer) << QByteArray("500 Internal Server Error")
                              << QByteArray("[]")
                              << "the update server answered 500 Internal Server Error";
    // The text contains something that looks like a version number, which must not be picked up as
    // an update.
    QTest::newRow("garbage feed") << int(FeedServer::Answer) << QByteArray("200 OK")
                                  << QByteArray("<html>0.9.9</html>")
                                  << "the update information is not valid JSON";
    // This is valid JSON with a high version number, but an object instead of a list, so 9.9.9
    // must not be offered.
    QTest::newRow("feed not a list")
        << int(FeedServer::Answer) << QByteArray("200 OK") << QByteArray(R"({"version":"9.9.9"})")
        << "the update information is not a list of releases";
    // The endless mode uses neither the status nor the body, so both columns stay empty. The
    // server never finishes, so the client has to stop at the limit by itself.
    QTest::newRow("over the cap") << int(FeedServer::Endless) << QByteArray() << QByteArray()
                                  << "the update information is larger than 1 MiB";
}

void TestUpdatePrompt::checkFails()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);

    // Declared before the window, so that it is destroyed after it and the window always has its
    // server.
    std::unique_ptr<FeedServer> server;
    QString url;
    if (mode < 0) {
        // Listening first and closing again gives a port number that was free a moment ago, so
        // connecting to it is refused at once instead of timing out.
        FeedServer closed("[]");
        url = closed.url();
        closed.close();
    } else {
        server = std::make_unique<FeedServer>(body, FeedServer::Mode(mode), status);
        url = server->url();
    }
    resetSettings(url);
    auto w = openWindow();
    ModalAnswerer answerer;

    // Asked for: a box, never the texts of an answer.
    action(w.get(), "actionUpdApplication")->trigger();
    // The limit stays below the 3000 ms time-out, so the box can only come from the failure
    // itself.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.count(), 1, 2500);
    QCOMPARE(answerer.last().title, checkTitle);
    // Only the beginning is compared, so more may follow the reason. On a failed check the whole
    // text is printed.
    QVERIFY2(answerer.last().text.startsWith(couldNotCheck + reason),
             qPrintable(answerer.last().text));
    QCOMPARE(int(answerer.last().icon), int(QMessageBox::Warning));
    QVERIFY(!updateTimer(w.get())->isActive());
    // The 3000 ms time-out does not follow with a second box.
    QTest::qWait(3300);
    QCOMPARE(answerer.count(), 1);

    // In the background: the status bar says the same.
    QMetaObject::invokeMethod(w->findChild<AppUpdater *>(), "checkUpdatesInt");
    QTRY_VERIFY_WITH_TIMEOUT(
        statusBar(w.get())->currentMessage().startsWith(couldNotCheck + reason), 2500);
    QCOMPARE(answerer.count(), 1);
}

void TestUpdatePrompt::refusedAddressTold()
{
    // A stored address the check may not use (ftp to a server that would
    // answer): said in the status bar at the start, before every manual
    // check and with every report in the status bar, and never contacted.
    FeedServer server("[]");
    resetSettings(QStringLiteral("ftp://127.0.0.1:%1/feed.json").arg(server.serverPort()));
    auto w = openWindow();
    const QString refused = QStringLiteral(
        "The update address in the settings (Update/URL) is refused: the scheme \"ftp\" is not "
        "allowed, only https. The built-in address is used instead.");
    QCOMPARE(statusBar(w.get())->currentMessage(), refused);

    ModalAnswerer answerer;
    action(w.get(), "actionUpdApplication")->trigger();
    QTRY_COMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, checkTitle);
    QCOMPARE(answerer.last().text, refused);
    QCOMPARE(int(answerer.last().icon), int(QMessageBox::Warning));
    // The check itself goes to the built-in address (unreachable here) and
    // ends with a box of its own.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.count(), 2, 5000);
    QVERIFY2(answerer.last().text.startsWith(couldNotCheck), qPrintable(answerer.last().text));

    emit w->findChild<AppUpdater *>()->updateInfoAvailable(false, {}, {}, {});
    QCOMPARE(statusBar(w.get())->currentMessage(),
             QStringLiteral("The latest app version is installed.  ") + refused);
    QCOMPARE(server.requests, 0);
}

void TestUpdatePrompt::reportWithoutManualCheck()
{
    auto w = openWindow();
    ModalAnswerer answerer;
    emit w->findChild<AppUpdater *>()->updateInfoAvailable(false, {}, {}, {});
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(statusBar(w.get())->currentMessage(),
             QStringLiteral("The latest app version is installed."));

    // A failure nobody asked about only changes the status bar too.
    emit w->findChild<AppUpdater *>()->checkFailed(QStringLiteral("<b>down</b>"));
    QCOMPARE(answerer.count(), 0);
    // The markup is expected back unchanged, because the status bar shows plain text and needs no
    // escaping.
    QCOMPARE(statusBar(w.get())->currentMessage(), couldNotCheck + QStringLiteral("<b>down</b>"));

    // The time-out of a check nobody is waiting for also stays in the status bar.
    QTimer *timer = updateTimer(w.get());
    QVERIFY(timer);
    // The previous message begins with the same words, so it is cleared to make sure the next one
    // comes from the timer.
    statusBar(w.get())->clearMessage();
    // timeout() is a private signal whose extra argument can only be given as {}. Emitting it
    // avoids a real wait of three seconds.
    emit timer->timeout({});
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(statusBar(w.get())->currentMessage(),
             couldNotCheck + QStringLiteral("no answer within 3 s"));
}

void TestUpdatePrompt::failureTranslated()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/lang/yrhiddfu_ru.qm")));
    QCoreApplication::installTranslator(&translator);
    auto w = openWindow();
    emit w->findChild<AppUpdater *>()->checkFailed(QStringLiteral("x"));
    const QString shown = statusBar(w.get())->currentMessage();
    emit updateTimer(w.get())->timeout({});
    const QString timedOut = statusBar(w.get())->currentMessage();
    // Removed before the comparisons, because a failed QCOMPARE returns at once and would skip
    // this call.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(shown, QStringLiteral("Не удалось проверить наличие обновлений: x"));
    // The time-out reason is the window's own text and is translated as well, while the reason "x"
    // passed in with the signal stays as it was.
    QCOMPARE(timedOut,
             QStringLiteral("Не удалось проверить наличие обновлений: нет ответа за 3 с"));
}

void TestUpdatePrompt::promptWithoutAppImage()
{
    auto w = openWindow();
    ModalAnswerer answerer;
    // Both the version and the address are hostile here: the tags must come out escaped, and the
    // address must give no link.
    emit w->findChild<AppUpdater *>()->updateInfoAvailable(true, QStringLiteral("<i>9</i>"),
                                                           QStringLiteral("\nline"),
                                                           QStringLiteral("javascript:evil()"));
    QCOMPARE(answerer.count(), 1);
    const ModalRecord prompt = answerer.last();
    // Without an AppImage there is nothing to replace, so the prompt only informs and offers no
    // choice.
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
    // Any value makes the prompt ask its question. A path that does not exist lets the self-update
    // be tried without anything being replaced.
    qputenv("APPIMAGE", "/nonexistent/YRHidDFU.AppImage");
    auto w = openWindow();
    ModalAnswerer answerer;
    AppUpdater *updater = w->findChild<AppUpdater *>();

    // The default answer is No: nothing happens.
    emit updater->updateInfoAvailable(true, QStringLiteral("0.4.0"), QString(),
                                      QStringLiteral("https://example.com/u"));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerButtons(answerer.last()).size(), 2);
    // The labels are recorded with the "&" that marks the keyboard shortcut.
    QCOMPARE(answerer.last().pressed, QStringLiteral("&No"));
    QVERIFY(answerer.last().text.contains(QStringLiteral("<br>Update now?<br>")));

    // Yes runs the self-update; here it cannot start and says so, and the
    // application keeps running.
    answerer.pressButton(QMessageBox::Yes);
    emit updater->updateInfoAvailable(true, QStringLiteral("0.4.0"), QString(),
                                      QStringLiteral("https://example.com/u"));
    // The first prompt, the second prompt and the box with the failed self-update make three. The
    // wait allows for the last one coming from the event loop.
    QTRY_COMPARE(answerer.count(), 3);
    QCOMPARE(answerer.records().at(1).pressed, QStringLiteral("&Yes"));
    QVERIFY2(answerer.last().text.startsWith(QStringLiteral("AppImage is corrupted")),
             qPrintable(answerer.dump()));
    QVERIFY(w->isVisible());
}

QTEST_MAIN(TestUpdatePrompt)
#include "tst_updateprompt.moc"
