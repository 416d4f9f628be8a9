#include "sevenzipwriter.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>

namespace {

struct ArchiveFree
{
    void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryFree
{
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

} // namespace

SevenZipWriter::SevenZipWriter(const QString &archivePath)
    : m_path(archivePath)
{
}

void SevenZipWriter::addFile(const QString &sourcePath, const QString &entryName)
{
    m_files.append({sourcePath, entryName});
}

bool SevenZipWriter::fail(const QString &error)
{
    m_error = error;
    qWarning("[ARCHIVE] %s: %s", qPrintable(m_path), qPrintable(error));
    return false;
}

bool SevenZipWriter::write()
{
    m_error.clear();
    const QString temp = m_path + QStringLiteral(".tmp");
    QFile::remove(temp);
    const bool ok = [&] {
        std::unique_ptr<archive, ArchiveFree> a(archive_write_new());
        if (!a)
            return fail(QStringLiteral("out of memory"));
        if (archive_write_set_format_7zip(a.get()) != ARCHIVE_OK
            || archive_write_set_format_option(a.get(), "7zip", "compression", "bzip2") != ARCHIVE_OK
            || archive_write_set_format_option(a.get(), "7zip", "compression-level", "5") != ARCHIVE_OK)
            return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
        if (archive_write_open_filename(a.get(), QFile::encodeName(temp).constData()) != ARCHIVE_OK)
            return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
        for (const auto &file : qAsConst(m_files)) {
            QFile in(file.first);
            if (!in.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read %1: %2").arg(file.first, in.errorString()));
            std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
            const QByteArray name = file.second.toUtf8();
            archive_entry_set_pathname_utf8(entry.get(), name.constData());
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), in.size());
            archive_entry_set_mtime(entry.get(), QFileInfo(in).lastModified().toSecsSinceEpoch(), 0);
            if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
                return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
            qint64 left = in.size();
            while (left > 0) {
                const QByteArray chunk = in.read(qMin<qint64>(left, 1 << 16));
                if (chunk.isEmpty())
                    return fail(QStringLiteral("cannot read %1: %2").arg(file.first, in.errorString()));
                if (archive_write_data(a.get(), chunk.constData(), size_t(chunk.size())) != chunk.size())
                    return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
                left -= chunk.size();
            }
            if (archive_write_finish_entry(a.get()) != ARCHIVE_OK)
                return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
        }
        if (archive_write_close(a.get()) != ARCHIVE_OK)
            return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
        return true;
    }();
    if (!ok) {
        QFile::remove(temp);
        return false;
    }
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(m_path).constData()) != 0) {
        QFile::remove(temp);
        return fail(QStringLiteral("cannot rename the archive into place"));
    }
    return true;
}
