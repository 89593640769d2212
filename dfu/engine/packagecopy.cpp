// A package read once into sealed memory. See packagecopy.h.
#include "dfu/engine/packagecopy.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "dfu/engine/packagecheck.h"

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

PackageCopy::~PackageCopy()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString PackageCopy::fileName() const
{
    return QFileInfo(m_path).fileName();
}

QString PackageCopy::sha256Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

int PackageCopy::sealedCopy(const QByteArray &data, QString *why)
{
    const int fd = ::memfd_create("yrhiddfu-package", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        *why = errnoText();
        return -1;
    }
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = n < 0 ? errnoText() : QStringLiteral("short write");
            ::close(fd);
            return -1;
        }
        done += n;
    }
    // From here on nobody, this process included, can change the copy.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        *why = errnoText();
        ::close(fd);
        return -1;
    }
    return fd;
}

bool PackageCopy::load(const QString &path, FlashJob::Refusal *reason, QStringList *args)
{
    auto refuse = [reason, args](FlashJob::Refusal r, const QStringList &a = QStringList()) {
        *reason = r;
        *args = a;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(FlashJob::Refusal::CannotOpenFile, { path, file.errorString() });
    const QString tooLarge = tr("larger than %1 MiB, more than a station run keeps in memory")
                                 .arg(MaxBytes / (1024 * 1024));
    if (file.size() > MaxBytes)
        return refuse(FlashJob::Refusal::CannotOpenFile, { path, tooLarge });
    // The size may change while it is read: what was read is what counts.
    const QByteArray data = file.read(MaxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return refuse(FlashJob::Refusal::CannotOpenFile, { path, file.errorString() });
    if (data.size() > MaxBytes)
        return refuse(FlashJob::Refusal::CannotOpenFile, { path, tooLarge });
    file.close();

    // The form of the package, without a board: any board id passes here.
    dfu::PackageHeader header;
    dfu::parse_package_header(data, header);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const dfu::PackageCheck check = dfu::check_package(buffer, [&header](DFUStatus &st) {
        st.hardwareId = header.hardwareId;
        return true;
    });
    switch (check.result) {
    case dfu::PackageResult::Ok:
        break;
    case dfu::PackageResult::NotAPackage:
        return refuse(FlashJob::Refusal::NotAPackage, { QFileInfo(path).fileName() });
    case dfu::PackageResult::Invalid:
    case dfu::PackageResult::IncompatibleHardware:
        return refuse(FlashJob::Refusal::PackageInvalid);
    }

    QString why;
    const int fd = sealedCopy(data, &why);
    if (fd < 0)
        return refuse(FlashJob::Refusal::CannotOpenFile, { path, why });
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_path = path;
    m_size = data.size();
    m_sha256 = sha256Of(data);
    m_hardwareId = check.header.hardwareId;
    m_description = check.description;
    m_imageLength = check.imageLength;
    return true;
}

bool PackageCopy::open(QFile &file) const
{
    // A path through /proc opens a new file description: its position is
    // this file's alone, while a dup() of the descriptor would share one
    // position among every board reading at the same time.
    file.setFileName(QStringLiteral("/proc/self/fd/%1").arg(m_fd));
    return m_fd >= 0 && file.open(QIODevice::ReadOnly);
}
