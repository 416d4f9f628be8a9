// qvr <archive> <root>: unpacks the second backup kind (.bkx, a 7z archive holding
// "tabo4.backup" and "files/...") for the restore. Leaves the dump in <root>/bin/tabo4.backup
// and the archive's files as <root>/data/files. The archive is unpacked into a staging folder
// first; nothing under <root> changes unless it holds a dump. The old files folder is swapped
// out in one step. Exit codes: 0 done, 1 usage, 2 unpack failed, 3 no dump, 4 cannot place.
#include "childprocess.h"
#include "programnames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>

namespace {

bool renamePath(const QString &from, const QString &to, unsigned int flags = 0)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                       flags)
           == 0;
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
    const QString files = root + QStringLiteral("/data/files");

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
    if (!filesInfo.isDir() || filesInfo.isSymLink())
        QDir().mkpath(stagedFiles);

    QDir().mkpath(root + QStringLiteral("/bin"));
    if (!renamePath(dump, root + QStringLiteral("/bin/tabo4.backup"))) {
        std::fprintf(stderr, "qvr: cannot place the dump in %s/bin\n", qPrintable(root));
        return 4;
    }
    const bool swapped = QFileInfo::exists(files) ? renamePath(stagedFiles, files, RENAME_EXCHANGE)
                                                  : renamePath(stagedFiles, files);
    if (!swapped) {
        std::fprintf(stderr, "qvr: cannot place the files in %s\n", qPrintable(files));
        return 4;
    }
    return 0;
}
