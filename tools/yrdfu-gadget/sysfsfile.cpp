// Attribute files of sysfs and configfs (see sysfsfile.h).
#include "sysfsfile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool failed(const QString &what, const QString &path, QString *error)
{
    *error = QStringLiteral("%1%2: %3").arg(what, path, QString::fromLocal8Bit(strerror(errno)));
    return false;
}

} // namespace

bool SysfsFile::write(const QString &path, const QByteArray &value, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return failed(QString(), path, error);
    ssize_t n;
    do {
        n = ::write(fd, value.constData(), size_t(value.size()));
    } while (n < 0 && errno == EINTR);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (n < 0)
        return failed(QStringLiteral("writing \"%1\" to ").arg(QString::fromUtf8(value.trimmed())),
                      path, error);
    return true;
}

QByteArray SysfsFile::read(const QString &path, bool *ok)
{
    QFile f(path);
    const bool opened = f.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    if (!opened)
        return QByteArray();
    QByteArray text = f.readAll();
    while (text.endsWith('\n'))
        text.chop(1);
    return text;
}

bool SysfsFile::makeDir(const QString &path, QString *error)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0 || errno == EEXIST)
        return true;
    return failed(QStringLiteral("mkdir "), path, error);
}

bool SysfsFile::removeDir(const QString &path, QString *error)
{
    if (::rmdir(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    return failed(QStringLiteral("rmdir "), path, error);
}

bool SysfsFile::link(const QString &target, const QString &linkPath, QString *error)
{
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData())
        == 0)
        return true;
    return failed(QStringLiteral("symlink "), linkPath, error);
}

bool SysfsFile::unlink(const QString &path, QString *error)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    return failed(QStringLiteral("unlink "), path, error);
}
