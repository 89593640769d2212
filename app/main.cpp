// Entry point: application identity, command line, language and theme, the
// main window, and the orderly shut-down of the window, the HID libraries and
// the translators once the event loop has ended. Runs that show no window
// (--json, --dry-run, --serial, --list, --all, --watch, and --accept without
// a display) run headless: no GUI application at all, one driver
// (HeadlessRun, ListRun, AllRun or WatchRun) reporting through an
// EventWriter. --accept with a display runs HeadlessRun too, with the window
// as its view.
#include "app/allrun.h"
#include "app/boardruns.h"
#include "app/historyrun.h"
#include "app/listrun.h"
#include "app/toolkitnoise.h"
#include "app/watchrun.h"
#include "dfu/engine/outcome.h"
#include "hid/hidproxy.h"
#include "mainwindow/yrhiddfumain.h"
#include "records/recordjournal.h"
#include "records/recordstore.h"
#include "resources/resources.h"
#include "runplan/eventwriter.h"
#include "runplan/headlessrun.h"
#include "runplan/runplan.h"
#include "shell/commandline.h"
#include "shell/qlang.h"
#include "widgets/themedetector.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QIcon>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// --help, --version and command-line errors only print, and must work where
// no display exists (a build machine, a production-line script). Without a
// display the GUI application object could not even be created, so such runs
// use the offscreen platform.
static void allowPrintingWithoutDisplay(const QStringList &arguments)
{
    if (CommandLine::hasDisplay())
        return;
    if (CommandLine::onlyPrints(arguments))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Settles the language and installs the translators before the parser that
// prints --help, --version and command-line errors is built, so that those
// come out in the user's language too. A command line that does not parse
// stores no language: its error is printed in the one already in use.
static QList<QTranslator *> installTranslators(QCoreApplication &app)
{
    QCommandLineParser probe;
    CommandLine::setup(probe);
    if (probe.parse(QCoreApplication::arguments()))
        CommandLine::storeLanguage(probe, CommandLine::systemLanguage());
    return QLANG::installLanguage(&app, nullptr, QStringLiteral("lang"));
}

static void removeTranslators(const QList<QTranslator *> &translators)
{
    for (QTranslator *translator : translators)
        QCoreApplication::removeTranslator(translator);
    qDeleteAll(translators);
}

// --help lists the options and then the device types of the catalogue in
// use, which --type accepts. The rest (--version first, errors) is the
// parser's own.
static void processCommandLine(QCommandLineParser &parser, QCoreApplication &app)
{
    if (parser.parse(QCoreApplication::arguments()) && !parser.isSet(QStringLiteral("version"))
        && parser.isSet(QStringLiteral("help"))) {
        const QString text = parser.helpText() + QLatin1Char('\n')
            + RunPlan::typesHelp(RunPlan::readOnlyCatalogue());
        std::fputs(qPrintable(text), stdout);
        std::fflush(stdout);
        ::exit(EXIT_SUCCESS);
    }
    parser.process(app);
}

// Runs a headless driver (HeadlessRun, ListRun, AllRun, WatchRun) to its end: its
// status is the exit status.
template<class Run> static int execute(Run &run)
{
    QObject::connect(
        &run, &Run::finished, QCoreApplication::instance(),
        [](int code) { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    run.start();
    return QCoreApplication::exec();
}

// A run nobody watches: no window, no box, its report on the standard
// streams, its outcome as the exit status.
static int runHeadless(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    yr::initResources();
    CommandLine::setIdentity();

    const QList<QTranslator *> translators = installTranslators(app);
    QCommandLineParser parser;
    CommandLine::setup(parser);
    processCommandLine(parser, app);

    int status = 0;
    {
        const HidDFUParams params = CommandLine::params(parser);
        // Unbuffered: every line reaches a pipe when it is written, and the
        // lines of the two streams keep their order.
        QFile out, err;
        out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
        err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
        EventWriter writer(params.json ? EventWriter::Format::Json : EventWriter::Format::Text,
                           &out, &err, ::isatty(STDOUT_FILENO) == 1);
        if (params.history) {
            status = HistoryRun::run(params, RecordStore::defaultPath(), writer);
        } else if (params.list && !params.watch) {
            ListRun run(params, writer);
            status = execute(run);
        } else {
            // A check writes nothing to a device: nothing to record.
            RecordJournal journal(
                RecordJournal::config(params.noRecords || params.dryRun, params.recordsServer));
            QString why;
            if (params.refusal.isEmpty() && !journal.check(&why)) {
                // Before any device is touched, as any refused option.
                BoardRuns::writeRefusal(writer, RecordJournal::title(), why, dfu::NotStarted);
                status = dfu::NotStarted;
            } else {
                QObject::connect(&journal, &RecordJournal::notice, [&writer](const QString &text) {
                    writer.message(EventWriter::Level::Warning, RecordJournal::title(), text);
                });
                journal.sendPending();
                if (params.watch) {
                    WatchRun run(params, writer);
                    run.setJournal(&journal);
                    status = execute(run);
                } else if (params.all) {
                    AllRun run(params, writer);
                    run.setJournal(&journal);
                    status = execute(run);
                } else {
                    HeadlessRun run(params, writer);
                    run.setJournal(&journal);
                    status = execute(run);
                }
                journal.finish(RecordJournal::finishBoundMs());
            }
        }
    }

    HIDProxy::deinit();
    removeTranslators(translators);
    return status;
}

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool display = CommandLine::hasDisplay();
    // Without a display (or on a platform that only pretends to have one)
    // nothing the toolkit says about windows or session directories means
    // anything to the reader of the run's log.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!display || platform.startsWith("offscreen") || platform.startsWith("minimal"))
        ToolkitNoise::install();
    if (!CommandLine::onlyPrints(arguments)) {
        if (CommandLine::runsHeadless(arguments, display))
            return runHeadless(argc, argv);
        if (!display) {
            // Only to say why there is no window, in the user's language.
            QCoreApplication app(argc, argv);
            yr::initResources();
            CommandLine::setIdentity();
            const QList<QTranslator *> translators = installTranslators(app);
            std::fprintf(stderr, "%s\n", qPrintable(CommandLine::noDisplayText()));
            removeTranslators(translators);
            return dfu::NotStarted;
        }
    }
    allowPrintingWithoutDisplay(arguments);
    QApplication app(argc, argv);
    yr::initResources();

    CommandLine::setIdentity();
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/yrhiddfu.ico")));

    const QList<QTranslator *> translators = installTranslators(app);
    QCommandLineParser parser;
    CommandLine::setup(parser);
    processCommandLine(parser, app);
    ThemeDetector::init(&parser, QString());

    const HidDFUParams params = CommandLine::params(parser);
    // An unattended run with a window is driven as one without: its
    // progress and final line on standard output, its messages on standard
    // error; the window is its view.
    auto *window = new YRHidDFUMain(params);
    window->show();

    const int status = QApplication::exec();

    delete window;
    HIDProxy::deinit();
    removeTranslators(translators);
    return status;
}
