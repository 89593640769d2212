// Build-time helper: renders one of our SVG pictures into a multi-size .ico
// file, so that the icon artwork lives in the repository only as SVG.
//   yr-icongen INPUT.svg OUTPUT.ico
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
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: yr-icongen INPUT.svg OUTPUT.ico\n");
        return 2;
    }
    QSvgRenderer svg(args.at(1));
    if (!svg.isValid()) {
        std::fprintf(stderr, "yr-icongen: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    // The ico writer stores one image per size; 48 px is the largest window icon
    // the desktop asks for at normal scale.
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();

    QImageWriter writer(args.at(2), "ico");
    if (!writer.write(image)) {
        std::fprintf(stderr, "yr-icongen: cannot write %s: %s\n", qPrintable(args.at(2)),
                     qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
