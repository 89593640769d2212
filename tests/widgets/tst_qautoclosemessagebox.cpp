// Tests of the auto-closing message box: the countdown on the default button,
// the choice of that button, the press when the time runs out, and the static
// functions in their three argument orders.
#include "support/modalanswerer.h"
#include "widgets/qautoclosemessagebox.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using Button = QMessageBox::StandardButton;
using Buttons = QMessageBox::StandardButtons;

// Some data tables have columns of this enum, and Qt Test accepts only column types known to the
// meta-type system.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {
// Finds the box's timer by its object name among the direct children only, so a timer deeper
// inside the box is not picked up. Gives null if there is none; timeoutProperty() checks for that.
QTimer *countdownTimer(QAutoCloseMessageBox &box)
{
    return box.findChild<QTimer *>(QStringLiteral("countdownTimer"), Qt::FindDirectChildrenOnly);
}

// Runs one countdown step without waiting a second. The slot is called by name through the
// meta-object system and, being in the same thread, finishes before this returns. The result is
// false if no such slot exists, which is why callers wrap it in QVERIFY.
bool tick(QAutoCloseMessageBox &box)
{
    return QMetaObject::invokeMethod(&box, "d_timeout");
}

// The order of the values matters: staticForms_data() loops from the first to the last and uses
// them as indexes into its list of names.
enum Form { TimeoutFirst, TimeoutLast, TextFirst };

using FirstFn = Button (*)(int, QWidget *, const QString &, const QString &, Buttons, Button);
using LastFn = Button (*)(QWidget *, const QString &, const QString &, Buttons, Button, int);
using TextFn = Button (*)(QWidget *, const QString &, int, const QString &, Buttons, Button);

// Pointers to the three overloads of one static function, one for each argument order.
struct Functions
{
    FirstFn first;
    LastFn last;
    TextFn text;
};

// The name alone is ambiguous because it is overloaded. Each cast picks the overload with exactly
// that signature, so a change to one of them stops the build here.
#define YR_FUNCTIONS(name)                                                                         \
    Functions                                                                                      \
    {                                                                                              \
        static_cast<FirstFn>(&QAutoCloseMessageBox::name),                                         \
            static_cast<LastFn>(&QAutoCloseMessageBox::name),                                      \
            static_cast<TextFn>(&QAutoCloseMessageBox::name)                                       \
    }

// Calls the named static function in the chosen argument order, so that one test body can cover
// all the combinations. The name has to be one of the four in the table: for another, value()
// returns a Functions with null pointers.
Button callStatic(const QString &name, int form, QWidget *parent, const QString &title,
                  const QString &text, Buttons buttons, Button defaultButton, int timeout)
{
    static const QHash<QString, Functions> table = {
        { QStringLiteral("critical"), YR_FUNCTIONS(critical) },
        { QStringLiteral("information"), YR_FUNCTIONS(information) },
        { QStringLiteral("question"), YR_FUNCTIONS(question) },
        { QStringLiteral("warning"), YR_FUNCTIONS(warning) },
    };
    const Functions f = table.value(name);
    switch (form) {
    case TimeoutFirst:
        return f.first(timeout, parent, title, text, buttons, defaultButton);
    case TimeoutLast:
        return f.last(parent, title, text, buttons, defaultButton, timeout);
    default:
        // Here the text comes before the time-out and the title after it, unlike in the other two
        // forms.
        return f.text(parent, text, timeout, title, buttons, defaultButton);
    }
}
} // namespace

// Drives the box in two ways. The first tests build one on the stack, show it without blocking and
// step the countdown with tick(), or wait for the real timer. The later ones call the static
// functions, which block until the box closes, so a ModalAnswerer has to be set up before the call
// and is asked afterwards what was shown. Each test makes its own box and answerer, so none
// depends on another.
class TestQAutoCloseMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void timeoutProperty();
    void countdownTexts();
    void countdownRunsInRealTime();
    void noCountdown_data();
    void noCountdown();
    void userClickStopsCountdown();
    void removedDefaultStopsCountdown();
    void showAgainRestartsCountdown();
    void defaultButtonChoice_data();
    void defaultButtonChoice();
    void pressesDefaultWhenTimeRunsOut_data();
    void pressesDefaultWhenTimeRunsOut();
    void staticForms_data();
    void staticForms();
    void textFirstTitle_data();
    void textFirstTitle();
};

void TestQAutoCloseMessageBox::timeoutProperty()
{
    QAutoCloseMessageBox box;
    QCOMPARE(box.timeout(), 0);
    QTimer *timer = countdownTimer(box);
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 1000);
    QVERIFY(!timer->isSingleShot());
    QVERIFY(!timer->isActive());

    QSignalSpy changed(&box, &QAutoCloseMessageBox::timeoutChanged);
    // The time-out is already 0, and the signal is sent only when the value changes.
    box.setTimeout(0);
    QCOMPARE(changed.count(), 0);
    box.setTimeout(5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 5);
    box.setTimeout(5);
    QCOMPARE(changed.count(), 1);
    // setProperty() returns true only for a property declared in the class, so this also checks
    // the name and that it can be written.
    QVERIFY(box.setProperty("timeout", 3));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toInt(), 3);
    QCOMPARE(box.property("timeout").toInt(), 3);
    // Setting a time-out starts nothing by itself; the countdown begins when the box is shown.
    QVERIFY(!timer->isActive());
}

void TestQAutoCloseMessageBox::countdownTexts()
{
    QAutoCloseMessageBox box(QMessageBox::Warning, QStringLiteral("Title"), QStringLiteral("Text"),
                             QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTimeout(5);
    QAbstractButton *ok = box.button(QMessageBox::Ok);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QSignalSpy finished(&box, &QDialog::finished);

    box.show();
    QTimer *timer = countdownTimer(box);
    QVERIFY(timer->isActive());
    // A real tick arriving between the manual ones would take an extra second off and upset the
    // expected texts.
    timer->stop(); // the ticks are driven by hand below
    QCOMPARE(ok->text(), QStringLiteral("OK (5)"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancel"));

    // Showing the box put 5 on the button, so four ticks lead through 4, 3, 2 and 1, and none of
    // them may close the box.
    for (int left = 4; left >= 1; --left) {
        QVERIFY(tick(box));
        QCOMPARE(ok->text(), QStringLiteral("OK (%1)").arg(left));
        QCOMPARE(finished.count(), 0);
    }
    // The fifth tick brings the count to zero and presses the button. The check after it polls the
    // event loop, so the press may also finish after the tick has returned.
    QVERIFY(tick(box));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(box.clickedButton(), ok);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QMessageBox::Ok));
    QVERIFY(!box.isVisible());
    // The countdown suffix is taken off again once the box has closed.
    QCOMPARE(ok->text(), QStringLiteral("OK"));
}

void TestQAutoCloseMessageBox::countdownRunsInRealTime()
{
    QAutoCloseMessageBox box(QMessageBox::Information, QStringLiteral("Title"),
                             QStringLiteral("Text"), QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTimeout(2);
    QAbstractButton *ok = box.button(QMessageBox::Ok);
    QSignalSpy finished(&box, &QDialog::finished);
    QElapsedTimer clock;
    clock.start();
    box.show();
    QCOMPARE(ok->text(), QStringLiteral("OK (2)"));
    // The limit is just below two seconds, so that "OK (1)" has to be seen before the second tick
    // ends the countdown.
    QTRY_COMPARE_WITH_TIMEOUT(ok->text(), QStringLiteral("OK (1)"), 1900);
    QCOMPARE(finished.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 3000);
    // Two ticks of a coarse one-second timer.
    QVERIFY2(clock.elapsed() >= 1800, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(box.clickedButton(), ok);
    QVERIFY(!countdownTimer(box)->isActive());
}

void TestQAutoCloseMessageBox::noCountdown_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("withDefault");
    QTest::newRow("time-out 0") << 0 << true;
    QTest::newRow("negative time-out") << -3 << true;
    // A plain box does not choose a default button for itself, even though Ok is there. That
    // choice belongs to the static functions, which defaultButtonChoice() covers.
    QTest::newRow("no default button") << 5 << false;
}

void TestQAutoCloseMessageBox::noCountdown()
{
    QFETCH(int, timeout);
    QFETCH(bool, withDefault);
    QAutoCloseMessageBox box(QMessageBox::Warning, QStringLiteral("Title"), QStringLiteral("Text"),
                             QMessageBox::Ok | QMessageBox::Cancel);
    if (withDefault)
        box.setDefaultButton(QMessageBox::Ok);
    box.setTimeout(timeout);
    QSignalSpy finished(&box, &QDialog::finished);
    box.show();
    QVERIFY(!countdownTimer(box)->isActive());
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));

    // Stray ticks press nothing: the box waits for the user.
    for (int i = 0; i < 7; ++i)
        QVERIFY(tick(box));
    // Lets a press that was only queued take effect before the check that nothing was finished.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QVERIFY(box.isVisible());
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));

    box.button(QMessageBox::Cancel)->click();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(box.clickedButton(), box.button(QMessageBox::Cancel));
}

void TestQAutoCloseMessageBox::userClickStopsCountdown()
{
    QAutoCloseMessageBox box(QMessageBox::Question, QStringLiteral("Title"), QStringLiteral("Text"),
                             QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTimeout(5);
    QSignalSpy finished(&box, &QDialog::finished);
    box.show();
    QVERIFY(countdownTimer(box)->isActive());
    QVERIFY(tick(box));
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK (4)"));

    // Clicking another button than the one counting down has to stop the timer and restore the
    // text of Ok, and the clicked button is the one reported.
    QTest::mouseClick(box.button(QMessageBox::Cancel), Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(box.clickedButton(), box.button(QMessageBox::Cancel));
    QVERIFY(!countdownTimer(box)->isActive());
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
}

void TestQAutoCloseMessageBox::removedDefaultStopsCountdown()
{
    QAutoCloseMessageBox box(QMessageBox::Warning, QStringLiteral("Title"), QStringLiteral("Text"),
                             QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTimeout(2);
    QSignalSpy finished(&box, &QDialog::finished);
    box.show();
    // removeButton() takes the button out of the box without deleting it, so the test has to
    // delete it at the end. The QPointer turns null if the button goes earlier, and deleting null
    // does nothing.
    QPointer<QAbstractButton> ok = box.button(QMessageBox::Ok);
    box.removeButton(ok);
    QVERIFY(!box.defaultButton());

    // Two ticks use up the whole time-out of 2. With the default button gone there is nothing to
    // press, so the timer has to stop and the box stay open.
    QVERIFY(tick(box));
    QVERIFY(tick(box));
    QVERIFY(!countdownTimer(box)->isActive());
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QVERIFY(box.isVisible());
    delete ok;
}

void TestQAutoCloseMessageBox::showAgainRestartsCountdown()
{
    QAutoCloseMessageBox box(QMessageBox::Warning, QStringLiteral("Title"), QStringLiteral("Text"),
                             QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setTimeout(3);
    QAbstractButton *ok = box.button(QMessageBox::Ok);
    box.show();
    QVERIFY(tick(box));
    QCOMPARE(ok->text(), QStringLiteral("OK (2)"));
    // The box is still visible here, and show() nevertheless sets the count from 2 back to 3.
    box.show();
    QCOMPARE(ok->text(), QStringLiteral("OK (3)"));

    ok->click();
    QVERIFY(!box.isVisible());
    // The second case is a box that was closed and is shown again: it starts from the full
    // time-out, with the timer running, and not from where it stopped.
    box.show();
    QCOMPARE(ok->text(), QStringLiteral("OK (3)"));
    QVERIFY(countdownTimer(box)->isActive());
    QVERIFY(tick(box));
    QCOMPARE(ok->text(), QStringLiteral("OK (2)"));
}

// The expected column is the button that the answerer presses and the call must return. The
// decorated column is the text of the button that counts down, or empty if none should.
void TestQAutoCloseMessageBox::defaultButtonChoice_data()
{
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<Button>("defaultButton");
    QTest::addColumn<Button>("expected");
    QTest::addColumn<QString>("decorated");

    // The conversion is needed because a single enumerator has the type Button, which does not
    // match the Buttons column. Two values joined with | already have the right type.
    QTest::newRow("Ok alone") << Buttons(QMessageBox::Ok) << QMessageBox::NoButton
                              << QMessageBox::Ok << QStringLiteral("OK (5)");
    QTest::newRow("first accept role")
        << (QMessageBox::Cancel | QMessageBox::Ok) << QMessageBox::NoButton << QMessageBox::Ok
        << QStringLiteral("OK (5)");
    // Both buttons have the accept role. The flags do not remember the order in which they were
    // written, so Save wins by the order in which the function goes through them.
    QTest::newRow("Save before Open")
        << (QMessageBox::Open | QMessageBox::Save) << QMessageBox::NoButton << QMessageBox::Save
        << QStringLiteral("Save (5)");
    QTest::newRow("Retry is accept role")
        << (QMessageBox::Abort | QMessageBox::Retry) << QMessageBox::NoButton << QMessageBox::Retry
        << QStringLiteral("Retry (5)");
    // Without the explicit choice Ok would be taken for its accept role, so a given default button
    // has priority.
    QTest::newRow("explicit Cancel")
        << (QMessageBox::Ok | QMessageBox::Cancel) << QMessageBox::Cancel << QMessageBox::Cancel
        << QStringLiteral("Cancel (5)");
    // The suffix goes after the button's own text, and the & that marks its shortcut key stays.
    QTest::newRow("explicit No") << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::No
                                 << QMessageBox::No << QStringLiteral("&No (5)");
    // Yes has the yes role, not the accept role: no default, no countdown.
    QTest::newRow("Yes/No without default")
        << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::NoButton << QMessageBox::No
        << QString();
}

void TestQAutoCloseMessageBox::defaultButtonChoice()
{
    QFETCH(Buttons, buttons);
    QFETCH(Button, defaultButton);
    QFETCH(Button, expected);
    QFETCH(QString, decorated);

    // The answerer has to be ready first, since the next call returns only when the box has been
    // closed.
    ModalAnswerer answerer;
    answerer.pressButton(expected);
    const Button result = QAutoCloseMessageBox::showNewMessageBox(
        nullptr, QMessageBox::Warning, QStringLiteral("Title"), QStringLiteral("Text"), buttons,
        defaultButton, 5);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(result, expected);
    const QStringList shown = answerer.last().buttons;
    // Each button is one bit in the flags, so the number of set bits is the number of buttons
    // expected: Ok and Cancel give 2.
    QCOMPARE(uint(shown.size()), qPopulationCount(uint(buttons)));
    // The list has to match exactly, so a second button that also showed a countdown would fail
    // the test.
    const QStringList withCountdown = shown.filter(QStringLiteral(" (5)"));
    if (decorated.isEmpty())
        QVERIFY2(withCountdown.isEmpty(), qPrintable(shown.join(QLatin1Char('|'))));
    else
        QCOMPARE(withCountdown, QStringList { decorated });
}

void TestQAutoCloseMessageBox::pressesDefaultWhenTimeRunsOut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<Button>("defaultButton");
    QTest::addColumn<Button>("expected");
    QTest::newRow("warning Ok") << QStringLiteral("warning") << Buttons(QMessageBox::Ok)
                                << QMessageBox::NoButton << QMessageBox::Ok;
    QTest::newRow("question No") << QStringLiteral("question")
                                 << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::No
                                 << QMessageBox::No;
}

void TestQAutoCloseMessageBox::pressesDefaultWhenTimeRunsOut()
{
    QFETCH(QString, name);
    QFETCH(Buttons, buttons);
    QFETCH(Button, defaultButton);
    QFETCH(Button, expected);

    ModalAnswerer answerer;
    // The answerer presses nothing, so the box can only be closed by its own countdown.
    answerer.leaveAlone();
    QElapsedTimer clock;
    clock.start();
    const Button result = callStatic(name, TimeoutFirst, nullptr, QStringLiteral("Title"),
                                     QStringLiteral("Text"), buttons, defaultButton, 1);
    QCOMPARE(result, expected);
    // The time-out is one second. The limit of 900 ms leaves room for a coarse timer that fires a
    // little early, but still catches a box that closes at once.
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(answerer.count(), 1);
    // The suffix (1) has to be on exactly one button, the one that is then pressed.
    QVERIFY2(answerer.last().buttons.filter(QStringLiteral(" (1)")).size() == 1,
             qPrintable(answerer.dump()));
}

void TestQAutoCloseMessageBox::staticForms_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("form");
    QTest::addColumn<QMessageBox::Icon>("icon");
    const QList<QPair<QString, QMessageBox::Icon>> names = {
        { QStringLiteral("critical"), QMessageBox::Critical },
        { QStringLiteral("information"), QMessageBox::Information },
        { QStringLiteral("question"), QMessageBox::Question },
        { QStringLiteral("warning"), QMessageBox::Warning },
    };
    const QStringList forms = { QStringLiteral("time-out first"), QStringLiteral("time-out last"),
                                QStringLiteral("text first") };
    // Four functions in three argument orders give twelve rows, each named after both, such as
    // "critical time-out last".
    for (const auto &n : names) {
        for (int form = TimeoutFirst; form <= TextFirst; ++form)
            QTest::newRow(qPrintable(n.first + QLatin1Char(' ') + forms.at(form)))
                << n.first << form << n.second;
    }
}

void TestQAutoCloseMessageBox::staticForms()
{
    QFETCH(QString, name);
    QFETCH(int, form);
    QFETCH(QMessageBox::Icon, icon);

    QWidget parent;
    parent.setWindowTitle(QStringLiteral("Parent"));
    // The user presses Cancel while Ok counts down.
    ModalAnswerer answerer;
    // Cancel is not the button that counts down, so the result shows that the user's choice is
    // returned and not the default.
    answerer.pressButton(QMessageBox::Cancel);
    // No default button is given, so Ok gets the countdown for its accept role. The distinct title
    // and text reveal an overload that swaps the two.
    const Button result
        = callStatic(name, form, &parent, QStringLiteral("Title"), QStringLiteral("Text"),
                     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton, 5);
    QCOMPARE(result, QMessageBox::Cancel);
    QCOMPARE(answerer.count(), 1);
    const ModalRecord rec = answerer.last();
    QCOMPARE(rec.className, QStringLiteral("QAutoCloseMessageBox"));
    QCOMPARE(rec.icon, icon);
    QCOMPARE(rec.title, QStringLiteral("Title"));
    QCOMPARE(rec.text, QStringLiteral("Text"));
    QVERIFY2(rec.buttons.contains(QStringLiteral("OK (5)")), qPrintable(answerer.dump()));
    QVERIFY2(rec.buttons.contains(QStringLiteral("Cancel")), qPrintable(answerer.dump()));
}

// In the text-first form an empty title is replaced by the window title of the parent. A title
// that was given is kept, and without a parent it stays empty.
void TestQAutoCloseMessageBox::textFirstTitle_data()
{
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty title, parent") << true << QString() << QStringLiteral("DFU Device");
    QTest::newRow("own title, parent")
        << true << QStringLiteral("Erase") << QStringLiteral("Erase");
    QTest::newRow("empty title, no parent") << false << QString() << QString();
}

void TestQAutoCloseMessageBox::textFirstTitle()
{
    QFETCH(bool, withParent);
    QFETCH(QString, title);
    QFETCH(QString, expected);

    QWidget parent;
    parent.setWindowTitle(QStringLiteral("DFU Device"));
    ModalAnswerer answerer;
    // The buttons and the default button are left out, so this also checks the defaults of the
    // text-first form: a single Ok, which counts down. The int in third place selects that
    // overload.
    const Button result = QAutoCloseMessageBox::warning(withParent ? &parent : nullptr,
                                                        QStringLiteral("Storage erased"), 5, title);
    QCOMPARE(result, QMessageBox::Ok);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, expected);
    QCOMPARE(answerer.last().text, QStringLiteral("Storage erased"));
    QCOMPARE(answerer.last().buttons, QStringList { QStringLiteral("OK (5)") });
}

// Creates the application object before the tests run, which widgets need.
QTEST_MAIN(TestQAutoCloseMessageBox)
#include "tst_qautoclosemessagebox.moc"
