// Build-time helper: renders one of our SVG pictures into an .ico file for the
// resources, or into a PNG of a given size for the desktop's icon theme, so
// that the icon artwork lives in the repository only as SVG.
//   yr-icongen INPUT.svg OUTPUT.ico
//   yr-icongen INPUT.svg OUTPUT.png SIZE
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: yr-icongen INPUT.svg OUTPUT.ico | OUTPUT.png SIZE\n");
        return 2;
    }
    // The ico writer stores one image per size; 48 px is the largest window icon
    // the desktop asks for at normal scale. Theme icons come in the sizes the
    // theme's folders are named after.
    int size = 48;
    QByteArray format("ico");
    if (args.size() == 4) {
        bool ok = false;
        size = args.at(3).toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "yr-icongen: bad size %s\n", qPrintable(args.at(3)));
            return 2;
        }
        format = "png";
    }
    QSvgRenderer svg(args.at(1));
    if (!svg.isValid()) {
        std::fprintf(stderr, "yr-icongen: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();

    QImageWriter writer(args.at(2), format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "yr-icongen: cannot write %s: %s\n", qPrintable(args.at(2)),
                     qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
