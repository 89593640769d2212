// yr-screengrab: saves what an X display shows, cropped to the windows on it,
// as a PNG. Used with Xvfb to take the documentation's screenshots of the
// running application (tests/e2e/screenshots.sh).
//   yr-screengrab OUTPUT.png     (DISPLAY names the display)
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: yr-screengrab OUTPUT.png\n");
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "yr-screengrab: no screen\n");
        return 1;
    }
    const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    // The bare root window is one colour: keep the box around everything else.
    const QRgb background = shot.pixel(shot.width() - 1, shot.height() - 1);
    int left = shot.width(), top = shot.height(), right = -1, bottom = -1;
    for (int y = 0; y < shot.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            if (line[x] == background)
                continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    const QImage out = right < 0 ? shot : shot.copy(left, top, right - left + 1, bottom - top + 1);
    if (!out.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "yr-screengrab: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
