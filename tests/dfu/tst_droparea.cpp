// Tests of the file drop area: which drags it takes, what a drop and a
// double-click pick do (settings, label text, signal, accepting drops), the
// placement of the firmware picture, and its painting in both themes.
#include "dfu/droparea.h"
#include "resources/resources.h"
#include "support/modalanswerer.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {
// Sends made-up drag, drop and double-click events to a DropArea and checks what changes: its
// frame, label and changed signal, and the last file kept in the settings under UI/DropArea_File.
// That setting outlives a widget, so init() clears it before each test, after initTestCase() has
// named the settings store and created two real files. Tests that open the file dialog prepare a
// ModalAnswerer before the double-click, because the dialog comes and goes within that call. The
// last tests check the picture's square and sample pixels of a rendered area.
QMimeData *mimeWith(const QList<QUrl> &urls, const QString &text = QString())
{
    // The caller owns the result; the events only point to it, so it has to outlive them.
    auto *data = new QMimeData;
    // An empty argument leaves its format unset, so the data offers no URLs, or no text, at all.
    if (!urls.isEmpty())
        data->setUrls(urls);
    if (!text.isEmpty())
        data->setText(text);
    return data;
}

bool sendDragEnter(DropArea &area, const QMimeData *data)
{
    // sendEvent() delivers at once, so the accepted flag can be read on return.
    QDragEnterEvent ev(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&area, &ev);
    return ev.isAccepted();
}

// A drop reaches the widget that took the drag, as in a real drag.
bool sendDrop(DropArea &area, const QMimeData *data)
{
    // The result is dropped on purpose: the value returned is that of the drop, also when the drag
    // was refused.
    sendDragEnter(area, data);
    QDropEvent ev(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&area, &ev);
    return ev.isAccepted();
}

void doubleClick(DropArea &area)
{
    QTest::mouseDClick(&area, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
}
} // namespace

class TestDropArea : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void initialState();
    void dragRules_data();
    void dragRules();
    void dropOfAnyLocalFile();
    void dragMoveAndLeave();
    void doubleClickPicksFile();
    void doubleClickCancelled();
    void dialogStartsAtLastFileAcrossInstances();
    void pictureRect_data();
    void pictureRect();
    void painting_data();
    void painting();

private:
    // Removes the directory and both files when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_fileA;
    QString m_fileB;
};

void TestDropArea::initTestCase()
{
    yr::initResources();
    // QSettings() picks its store by these two names, so they must be set before init() first
    // clears it; otherwise the clearing would hit another store.
    QCoreApplication::setOrganizationName(QStringLiteral("YRTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_droparea"));
    QVERIFY(m_dir.isValid());
    m_fileA = m_dir.filePath(QStringLiteral("a.dfu"));
    m_fileB = m_dir.filePath(QStringLiteral("notes.txt"));
    // Each file is closed by its destructor at the end of the pass, which also writes out the "x".
    for (const QString &f : { m_fileA, m_fileB }) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
}

void TestDropArea::init()
{
    // Runs before every data row too, so no row sees the file remembered by the one before.
    QSettings().clear();
}

void TestDropArea::initialState()
{
    DropArea area;
    QCOMPARE(area.text(), QStringLiteral("Drop firmware file<br>here"));
    QVERIFY(area.acceptDrops());
    QCOMPARE(area.alignment(), Qt::AlignCenter);
    QCOMPARE(area.frameStyle(), 0);
    QVERIFY(area.autoFillBackground());
    QCOMPARE(area.backgroundRole(), QPalette::Base);
    QWidget plain;
    // Measured against a plain widget, so the check holds whatever the default font size is.
    QCOMPARE(area.font().pointSizeF(), plain.font().pointSizeF() + 2);
}

void TestDropArea::dragRules_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    // These files are never created here, so neither the drag nor the drop may depend on the file
    // existing.
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/tmp/a.dfu"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/tmp/b.dfu"));
    QTest::newRow("one local file") << QList<QUrl> { a } << QString() << true;
    QTest::newRow("any extension")
        << QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt")) } << QString()
        << true;
    // Either file would be taken alone; together they are refused, not cut down to the first.
    QTest::newRow("two files") << QList<QUrl> { a, b } << QString() << false;
    QTest::newRow("web url") << QList<QUrl> { QUrl(QStringLiteral("https://example.org/fw.dfu")) }
                             << QString() << false;
    // The text is a valid path, but without a URL it does not count as a file.
    QTest::newRow("plain text") << QList<QUrl>() << QStringLiteral("/tmp/a.dfu") << false;
}

void TestDropArea::dragRules()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(bool, accepted);

    DropArea area;
    QSignalSpy changed(&area, &DropArea::changed);
    const QString before = area.text();
    QScopedPointer<QMimeData> data(mimeWith(urls, text));

    QCOMPARE(sendDragEnter(area, data.data()), accepted);
    // 0 is the style a new area has, and 48 the one an accepted drag gives it.
    QCOMPARE(area.frameStyle(), accepted ? 48 : 0);

    // sendDrop() sends a drag enter of its own, so the area sees two in this test, and still one
    // signal at most.
    QCOMPARE(sendDrop(area, data.data()), accepted);
    QCOMPARE(changed.count(), accepted ? 1 : 0);
    if (accepted) {
        // The first argument of the first emission is the full path, while the label below shows
        // just the file name.
        QCOMPARE(changed.first().first().toString(), urls.first().toLocalFile());
        QCOMPARE(QSettings().value(QStringLiteral("UI/DropArea_File")).toString(),
                 urls.first().toLocalFile());
        QCOMPARE(area.text(), QFileInfo(urls.first().toLocalFile()).fileName());
    } else {
        // A refused drop leaves no trace: the old label, no signal and nothing stored.
        QCOMPARE(area.text(), before);
        QVERIFY(!QSettings().contains(QStringLiteral("UI/DropArea_File")));
    }
    // Drops stay enabled after a drop.
    QVERIFY(area.acceptDrops());
}

void TestDropArea::dropOfAnyLocalFile()
{
    DropArea area;
    QSignalSpy changed(&area, &DropArea::changed);
    QScopedPointer<QMimeData> data(mimeWith({ QUrl::fromLocalFile(m_fileB) }));
    QVERIFY(sendDrop(area, data.data()));
    QCOMPARE(area.text(), QStringLiteral("notes.txt"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toString(), m_fileB);

    // clear() brings the prompt back after a drop has replaced it with a file name.
    area.clear();
    QCOMPARE(area.text(), QStringLiteral("Drop firmware file<br>here"));
}

void TestDropArea::dragMoveAndLeave()
{
    DropArea area;
    QScopedPointer<QMimeData> good(mimeWith({ QUrl::fromLocalFile(m_fileA) }));
    QVERIFY(sendDragEnter(area, good.data()));
    QCOMPARE(area.frameStyle(), 48);

    // Move accepts whatever is proposed, even data that enter would refuse.
    QScopedPointer<QMimeData> bad(mimeWith({}, QStringLiteral("text")));
    QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction, bad.data(), Qt::LeftButton, Qt::NoModifier);
    // Cleared first, so that the accepted flag can only come from the area's handler; the leave
    // event below is treated the same way.
    move.ignore();
    QCoreApplication::sendEvent(&area, &move);
    QVERIFY(move.isAccepted());

    QDragLeaveEvent leave;
    leave.ignore();
    QCoreApplication::sendEvent(&area, &leave);
    QVERIFY(leave.isAccepted());
    // The frame keeps the style the drag enter gave it.
    QCOMPARE(area.frameStyle(), 48);
}

void TestDropArea::doubleClickPicksFile()
{
    // Another file is already stored, so the check after the pick shows that it is overwritten.
    QSettings().setValue(QStringLiteral("UI/DropArea_File"), m_fileA);
    DropArea area;
    area.resize(300, 200);
    area.show();
    QSignalSpy changed(&area, &DropArea::changed);
    const QString textBefore = area.text();

    ModalAnswerer answerer;
    // The answer has to be set before the double-click, which returns only once the dialog is
    // closed.
    answerer.acceptInput(m_fileB);
    doubleClick(area);

    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().kind, QStringLiteral("file"));
    QCOMPARE(answerer.last().title, QStringLiteral("Select DFU File"));
    // One pick gives one signal, with the full path just as a drop does.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toString(), m_fileB);
    QCOMPARE(QSettings().value(QStringLiteral("UI/DropArea_File")).toString(), m_fileB);
    // A pick leaves the label alone and refuses drops until clear().
    QCOMPARE(area.text(), textBefore);
    QVERIFY(!area.acceptDrops());
    area.clear();
    QVERIFY(area.acceptDrops());
}

void TestDropArea::doubleClickCancelled()
{
    // Stored beforehand to show that cancelling leaves the remembered file as it was.
    QSettings().setValue(QStringLiteral("UI/DropArea_File"), m_fileA);
    DropArea area;
    area.show();
    QSignalSpy changed(&area, &DropArea::changed);
    ModalAnswerer answerer;
    answerer.rejectInput();
    doubleClick(area);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(changed.count(), 0);
    // Unlike a completed pick, a cancelled one keeps drops enabled.
    QVERIFY(area.acceptDrops());
    QCOMPARE(QSettings().value(QStringLiteral("UI/DropArea_File")).toString(), m_fileA);
}

void TestDropArea::dialogStartsAtLastFileAcrossInstances()
{
    {
        // This area is gone at the end of the block, so the second one can learn the file only
        // from the settings.
        DropArea first;
        QScopedPointer<QMimeData> data(mimeWith({ QUrl::fromLocalFile(m_fileA) }));
        QVERIFY(sendDrop(first, data.data()));
    }
    DropArea second;
    second.show();
    QString shownDir;
    QString filter;
    // Look at the dialog while it is up, then cancel it.
    QTimer::singleShot(0, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *fd = qobject_cast<QFileDialog *>(w)) {
                // Dialogs that exist but are not on screen must not supply the directory or the
                // filter.
                if (!fd->isVisible())
                    continue;
                shownDir = fd->directory().absolutePath();
                filter = fd->nameFilters().join(QLatin1Char(';'));
            }
        }
    });
    ModalAnswerer answerer;
    answerer.rejectInput();
    doubleClick(second);
    // The directory of the dropped file is expected, not the file's own path.
    QCOMPARE(shownDir, QFileInfo(m_fileA).absolutePath());
    QCOMPARE(filter, QStringLiteral("DFU Files (*.dfu)"));
}

void TestDropArea::pictureRect_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("expected");
    // The side is the least of a third of the width, half the height and 128. Here 600/3 and 400/2
    // both give 200, so 128 applies. The left edge is 8 and the top is height minus side minus 9:
    // 400 - 128 - 9 = 263.
    QTest::newRow("600x400 capped") << QSize(600, 400) << QRect(8, 263, 128, 128);
    QTest::newRow("300x200") << QSize(300, 200) << QRect(8, 91, 100, 100);
    // Half of 100 is 50, less than 600/3 = 200, so the side is 50 and the top 100 - 50 - 9 = 41.
    QTest::newRow("height limits") << QSize(600, 100) << QRect(8, 41, 50, 50);
    // 100/3 is cut to 33, and the top follows from the cut value: 400 - 33 - 9 = 358.
    QTest::newRow("integer division") << QSize(100, 400) << QRect(8, 358, 33, 33);
}

void TestDropArea::pictureRect()
{
    QFETCH(QSize, size);
    QFETCH(QRect, expected);
    QCOMPARE(DropArea::pictureRect(size.width(), size.height()), expected);
}

void TestDropArea::painting_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("600x400") << QSize(600, 400);
    QTest::newRow("300x200") << QSize(300, 200);
}

void TestDropArea::painting()
{
    QFETCH(QSize, size);
    DropArea area;
    // Without the prompt no letters can fall on the sampled pixels.
    area.setText(QString());
    area.resize(size);
    QImage img(size, QImage::Format_ARGB32);
    // A new QImage has undefined content, so it needs a known colour before the area is drawn over
    // it.
    img.fill(Qt::white);
    area.render(&img);

    // Inside both outlines, away from the picture: the translucent light grey
    // fill over the white base, a grey between the two.
    const QColor inside = img.pixelColor(size.width() - 20, 20);
    QVERIFY2(inside.red() > 0xd6 && inside.red() < 0xf0 && inside.red() == inside.green()
                 && inside.green() == inside.blue(),
             qPrintable(inside.name()));
    // The outer outline: half-transparent black, darker than the fill.
    QVERIFY(img.pixelColor(1, size.height() / 2).red() < inside.red());

    // The picture is drawn in its square and nowhere to its right.
    const QRect pic = DropArea::pictureRect(size.width(), size.height());
    int differentInPicture = 0;
    int differentRight = 0;
    // Every second pixel is enough, and the margin of 2 keeps off the edge of the square. At
    // 300x200 that makes 48 by 48 samples.
    for (int y = pic.top() + 2; y < pic.bottom() - 2; y += 2) {
        for (int x = pic.left() + 2; x < pic.right() - 2; x += 2) {
            if (img.pixelColor(x, y) != inside)
                ++differentInPicture;
            // The same spot moved right by the picture's width plus 10, so x = 10 is paired with x
            // = 120 at 300x200. The limit of 12 from the right keeps the outlines out of the
            // count.
            const QPoint right(x + pic.width() + 10, y);
            if (right.x() < size.width() - 12 && img.pixelColor(right) != inside)
                ++differentRight;
        }
    }
    // A low bar, so that the picture may have see-through parts, yet an area without a picture
    // fails.
    QVERIFY(differentInPicture > 20);
    QCOMPARE(differentRight, 0);
}

// Widgets need a QApplication, which this macro creates, unlike the guiless one.
QTEST_MAIN(TestDropArea)
#include "tst_droparea.moc"
