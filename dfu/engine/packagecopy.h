// A firmware package read once and kept in memory for a run that flashes many
// boards: whatever happens to the file on disk afterwards (a new build copied
// over it in the middle of a shift), every board of the run gets the bytes
// that were checked and hashed at its start.
//
// The copy lives in an anonymous memory file (memfd) that is sealed against
// any change once written. Each flash opens it anew as a read-only QFile with
// a position of its own, so several boards read it at the same time and the
// workers read it exactly as they read a package on disk.
//
// Loading checks the package's own form (header, magic, description, a
// non-empty image); whether it fits a board is checked per board, as always.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "dfu/engine/flashjob.h"

class QFile;

class PackageCopy
{
    Q_DECLARE_TR_FUNCTIONS(PackageCopy)

public:
    // The largest package kept in memory.
    static constexpr qint64 MaxBytes = 256 * 1024 * 1024;

    PackageCopy() = default;
    ~PackageCopy();
    PackageCopy(const PackageCopy &) = delete;
    PackageCopy &operator=(const PackageCopy &) = delete;

    // Reads the file at path (a regular file) and checks its form. On failure
    // nothing is kept, and *reason with *args says why as a flash's refusal
    // would (CannotOpenFile: the path and the error; NotAPackage: the file
    // name; PackageInvalid).
    bool load(const QString &path, FlashJob::Refusal *reason, QStringList *args);
    bool isLoaded() const { return m_fd >= 0; }

    // Opens the copy for reading into file (which must be closed), at its
    // start. False, with the file's error, when it cannot be opened.
    bool open(QFile &file) const;

    // The path it was read from, and its file name for messages.
    QString path() const { return m_path; }
    QString fileName() const;
    qint64 size() const { return m_size; }
    // SHA-256 of the whole file, in lower-case hexadecimal.
    QString sha256() const { return m_sha256; }
    quint32 hardwareId() const { return m_hardwareId; }
    QString description() const { return m_description; }
    qint64 imageLength() const { return m_imageLength; }

    // SHA-256 of data in lower-case hexadecimal.
    static QString sha256Of(const QByteArray &data);

private:
    // Writes data into a new sealed memory file; its descriptor, or -1 with
    // the reason in *why.
    static int sealedCopy(const QByteArray &data, QString *why);

    int m_fd = -1;
    QString m_path;
    qint64 m_size = 0;
    QString m_sha256;
    quint32 m_hardwareId = 0;
    QString m_description;
    qint64 m_imageLength = 0;
};
