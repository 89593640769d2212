// libFuzzer target for the reading of the AppImage update tool's output: any
// bytes the tool may print, as the updater reads them. Besides memory errors
// it checks that the text stops at a zero byte, that the progress is -1 or a
// figure within 0..100 and that the last progress bar printed wins, and that
// an error is reported exactly when the marker is there, as one line that
// follows the marker.
#include "updater/selfupdateoutput.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char *>(data), int(size));
    const QString text = selfUpdateText(output);
    check(!text.contains(QChar(0)));
    const int zero = output.indexOf('\0');
    if (zero >= 0)
        check(selfUpdateText(output.left(zero)) == text);

    const int progress = selfUpdateProgress(text);
    check(progress >= -1 && progress <= 100);
    if (!text.contains(QLatin1Char('%')) || !text.contains(QLatin1Char('#')))
        check(progress == -1);
    // A bar printed after everything else is the one that counts.
    check(selfUpdateProgress(text + QStringLiteral("\r#-----  42.7%")) == 42);
    check(selfUpdateProgress(text + QStringLiteral("#-- 100.0%")) == 100);
    check(selfUpdateProgress(text + QStringLiteral("#-0%")) == 0);

    QString error = QStringLiteral("untouched");
    const bool failed = selfUpdateError(text, &error);
    check(failed == text.contains(QLatin1String("ERROR: ")));
    if (failed) {
        check(!error.contains(QLatin1Char('\n')));
        check(text.contains(QLatin1String("ERROR: ") + error));
    } else {
        check(error == QLatin1String("untouched"));
    }
    return 0;
}
