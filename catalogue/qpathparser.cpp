// Tilde expansion and canonicalisation of user-supplied file paths.
#include "catalogue/qpathparser.h"

#include <QDir>
#include <QFileInfo>

QString QPathParser::canonicalFilePath(const QString &path)
{
    QString expanded = path;
    if (expanded.startsWith(QLatin1Char('~')))
        expanded = QDir::homePath() + expanded.mid(1);
    // QFileInfo gives an empty canonical path for a file that does not exist.
    return QFileInfo(expanded).canonicalFilePath();
}
