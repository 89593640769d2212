// Entry point: application identity, command line, language and theme, the
// main window, and the orderly shut-down of the window, the HID libraries and
// the translators once the event loop has ended.
#include "app/commandline.h"
#include "app/qlang.h"
#include "app/themedetector.h"
#include "hid/hidproxy.h"
#include "mainwindow/yrhiddfumain.h"
#include "resources/resources.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QLocale>
#include <QTranslator>

// --help, --version and command-line errors only print, and must work where
// no display exists (a build machine, a production-line script). Without a
// display the GUI application object could not even be created, so such runs
// use the offscreen platform.
static void allowPrintingWithoutDisplay(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (CommandLine::onlyPrints(arguments))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

int main(int argc, char *argv[])
{
    allowPrintingWithoutDisplay(argc, argv);
    QApplication app(argc, argv);
    yr::initResources();

    CommandLine::setIdentity();
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/yrhiddfu.ico")));

    QCommandLineParser parser;
    CommandLine::setup(parser);
    parser.process(app);

    CommandLine::storeLanguage(parser, QLocale::system().name());
    ThemeDetector::init(&parser, QString());
    const QList<QTranslator *> translators
        = QLANG::installLanguage(&app, nullptr, QStringLiteral("lang"));

    auto *window = new YRHidDFUMain(CommandLine::params(parser));
    window->show();

    const int status = QApplication::exec();

    delete window;
    HIDProxy::deinit();
    for (QTranslator *translator : translators)
        QCoreApplication::removeTranslator(translator);
    qDeleteAll(translators);
    return status;
}
