// Saves a picture of the main window as the application starts it, for the
// documentation: screenshot OUTPUT.png [application options, e.g. --force-dark].
#include "shell/commandline.h"
#include "widgets/themedetector.h"
#include "mainwindow/yrhiddfumain.h"
#include "resources/resources.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLayout>
#include <QSettings>
#include <QTimer>

// Starts the main window from the command line, lets the event loop run for 300 ms and writes what
// the window then shows to the file named first. Exit code 0 means the picture was written, 1 that
// it was not, and 2 that no file name was given.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    yr::initResources();
    CommandLine::setIdentity();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/yrhiddfu.ico")));

    QStringList args = QCoreApplication::arguments();
    if (args.size() < 2)
        return 2;
    // Taken out before parsing, so the parser sees only the application's options.
    const QString output = args.takeAt(1);
    QCommandLineParser parser;
    CommandLine::setup(parser);
    parser.process(args);
    ThemeDetector::init(&parser, QString());
    QSettings().setValue(QStringLiteral("Updates/Auto"), false);

    YRHidDFUMain window(CommandLine::params(parser));
    window.show();
    bool saved = false;
    QTimer::singleShot(300, &window, [&] {
        saved = window.grab().save(output);
        QCoreApplication::quit();
    });
    QApplication::exec();
    return saved ? 0 : 1;
}
