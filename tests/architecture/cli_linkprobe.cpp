// Links the command-line drivers' library and uses its drivers, so that the
// linker keeps what they need; architecture_cli_core_only reads which shared
// libraries the result names.
#include "app/allrun.h"
#include "runplan/eventwriter.h"
#include "runplan/headlessrun.h"
#include "app/listrun.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QFile out;
    EventWriter writer(EventWriter::Format::Text, &out, &out, false);
    HidDFUParams params;
    if (argc > 3) {
        ListRun list(params, writer);
        AllRun all(params, writer);
        HeadlessRun one(params, writer);
        one.start();
        list.start();
        all.start();
    }
    return 0;
}
