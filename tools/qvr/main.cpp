// qvr <archive> <root>: unpacks the second backup kind (.bkx, a 7z archive holding
// "tabo4.backup" and "files/...") for the restore. Leaves the dump in <root>/bin/tabo4.backup
// and the archive's files in <root>/data/.bkx-files; the shop's files folder is the restore's
// to replace once the database is back. The archive is unpacked into a staging folder first;
// nothing under <root> changes unless it holds a dump and a files folder whose links all stay
// inside it. Exit codes: 0 done, 1 usage, 2 unpack failed, 3 no dump, 4 cannot place,
// 5 files entry refused.
#include "childprocess.h"
#include "programnames.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool renamePath(const QString &from, const QString &to, unsigned int flags = 0)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                       flags)
           == 0;
}

// A link that names a path relative to its own folder and never climbs out stays inside the
// set wherever the set is moved; any other link points outside the archive.
QString linkLeavingSet(const QString &folder)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink())
            continue;
        char buffer[4096];
        const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer - 1);
        const QString target = size > 0 ? QFile::decodeName(QByteArray(buffer, int(size))) : QString();
        if (target.isEmpty() || target.startsWith(QLatin1Char('/'))
            || target.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return path;
    }
    return QString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: qvr <archive> <root>\n");
        return 1;
    }
    const QString archive = args.at(1);
    const QString root = QDir(args.at(2)).absolutePath();
    const QString placedFiles = root + QStringLiteral("/data/.bkx-files");

    QDir().mkpath(root + QStringLiteral("/data"));
    QTemporaryDir staging(root + QStringLiteral("/data/.qvr-XXXXXX"));
    if (!staging.isValid()) {
        std::fprintf(stderr, "qvr: cannot make a staging folder under %s\n", qPrintable(root));
        return 4;
    }
    const ChildProcess::Result unpacked = ChildProcess::run(
        ProgramNames::resolve(QStringLiteral("7z.exe")),
        {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + staging.path(), archive});
    if (!unpacked.ok()) {
        std::fprintf(stderr, "qvr: cannot unpack %s\n", qPrintable(archive));
        return 2;
    }
    const QString dump = staging.path() + QStringLiteral("/tabo4.backup");
    const QFileInfo dumpInfo(dump);
    if (!dumpInfo.isFile() || dumpInfo.isSymLink() || dumpInfo.size() <= 0) {
        std::fprintf(stderr, "qvr: %s holds no database dump\n", qPrintable(archive));
        return 3;
    }
    const QString stagedFiles = staging.path() + QStringLiteral("/files");
    const QFileInfo filesInfo(stagedFiles);
    if (filesInfo.isSymLink() || (filesInfo.exists() && !filesInfo.isDir())) {
        std::fprintf(stderr, "qvr: the files entry of %s is not a folder\n", qPrintable(archive));
        return 5;
    }
    if (!filesInfo.exists())
        QDir().mkpath(stagedFiles);
    const QString leaving = linkLeavingSet(stagedFiles);
    if (!leaving.isEmpty()) {
        std::fprintf(stderr, "qvr: the link %s in %s points outside the archive\n",
                     qPrintable(leaving.mid(staging.path().size() + 1)), qPrintable(archive));
        return 5;
    }

    QDir().mkpath(root + QStringLiteral("/bin"));
    // Files left by an earlier run go into the staging folder and away with it.
    const bool placed = QFileInfo(placedFiles).exists() || QFileInfo(placedFiles).isSymLink()
                            ? renamePath(stagedFiles, placedFiles, RENAME_EXCHANGE)
                            : renamePath(stagedFiles, placedFiles);
    if (!placed || !renamePath(dump, root + QStringLiteral("/bin/tabo4.backup"))) {
        std::fprintf(stderr, "qvr: cannot place the dump and files under %s\n", qPrintable(root));
        return 4;
    }
    return 0;
}
