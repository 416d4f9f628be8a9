// qvr <archive> <root>: unpacks the second backup kind (.bkx, a 7z archive holding
// "tabo4.backup" and "files/...") for the restore. Leaves the dump in <root>/bin/tabo4.backup
// and the archive's files in <root>/data/.bkx-files; the shop's files folder is the restore's
// to replace once the database is back. The archive is unpacked into a staging folder first;
// nothing under <root> changes unless it holds a dump and a files folder whose links all stay
// inside it. Folders are used through descriptors (TreeWalker), never through a link. Exit
// codes: 0 done, 1 usage, 2 unpack failed, 3 no dump, 4 cannot place, 5 files entry refused,
// 6 not enough disk space to unpack.
#include "childprocess.h"
#include "logkit.h"
#include "diskspace.h"
#include "programnames.h"
#include "treewalker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>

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

    QDir().mkpath(root + QStringLiteral("/data"));
    QDir().mkpath(root + QStringLiteral("/bin"));
    const TreeWalker::Folder data = TreeWalker::open(root + QStringLiteral("/data"), TreeWalker::FollowLast);
    const TreeWalker::Folder bin = TreeWalker::open(root + QStringLiteral("/bin"), TreeWalker::FollowLast);
    const TreeWalker::TemporaryFolder staging(data, ".qvr-");
    // A disk too full even for a folder is said as such.
    const auto noSpace = [&](int error) {
        return DiskSpace::isNoSpace(error) || DiskSpace::isFull(root + QStringLiteral("/data"));
    };
    if (!bin.isOpen() || !staging.folder().isOpen()) {
        const int error = bin.isOpen() ? staging.folder().error() : bin.error();
        std::fprintf(stderr, "qvr: cannot make a staging folder under %s: %s\n", qPrintable(root), std::strerror(error));
        return noSpace(error) ? 6 : 4;
    }
    const ChildProcess::Result unpacked = ChildProcess::run(
        ProgramNames::resolve(QStringLiteral("7z.exe")),
        {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + staging.path(), archive});
    if (!unpacked.ok()) {
        if (DiskSpace::reportedFull(unpacked.output) || DiskSpace::isFull(staging.path())) {
            std::fprintf(stderr, "qvr: not enough disk space to unpack %s under %s\n", qPrintable(archive),
                         qPrintable(root));
            return 6;
        }
        std::fprintf(stderr, "qvr: cannot unpack %s\n", qPrintable(archive));
        return 2;
    }
    TreeWalker::Entry dump;
    if (!TreeWalker::stat(staging.folder(), "tabo4.backup", &dump) || !dump.isFile() || dump.info.st_size <= 0) {
        std::fprintf(stderr, "qvr: %s holds no database dump\n", qPrintable(archive));
        return 3;
    }
    QByteArray stray;
    TreeWalker::Problems problems;
    switch (TreeWalker::checkSetFiles(staging.folder(), &stray, &problems)) {
    case TreeWalker::SetFiles::Missing: {
        const TreeWalker::Folder made = TreeWalker::makeChild(staging.folder(), "files");
        if (!made.isOpen()) {
            std::fprintf(stderr, "qvr: cannot make the files folder under %s: %s\n", qPrintable(staging.path()),
                         std::strerror(made.error()));
            return noSpace(made.error()) ? 6 : 4;
        }
        break;
    }
    case TreeWalker::SetFiles::Fits:
        break;
    case TreeWalker::SetFiles::NotAFolder:
        std::fprintf(stderr, "qvr: the files entry of %s is not a folder\n", qPrintable(archive));
        return 5;
    case TreeWalker::SetFiles::Unreadable:
        std::fprintf(stderr, "qvr: the files of %s cannot be read: %s\n", qPrintable(archive),
                     qPrintable(TreeWalker::describe(problems)));
        return 5;
    case TreeWalker::SetFiles::Stray:
        std::fprintf(stderr, "qvr: files/%s in %s points outside the archive or is not a file\n",
                     qPrintable(LogKit::escaped(stray)), qPrintable(archive));
        return 5;
    }

    // Files left by an earlier run (whatever is at the name, a link as itself) go into the
    // staging folder and away with it.
    TreeWalker::Entry earlier;
    const bool placed = TreeWalker::stat(data, ".bkx-files", &earlier)
                            ? TreeWalker::move(staging.folder(), "files", data, ".bkx-files", RENAME_EXCHANGE)
                            : TreeWalker::move(staging.folder(), "files", data, ".bkx-files");
    if (!placed || !TreeWalker::move(staging.folder(), "tabo4.backup", bin, "tabo4.backup", 0)) {
        std::fprintf(stderr, "qvr: cannot place the dump and files under %s: %s\n", qPrintable(root),
                     std::strerror(errno));
        return 4;
    }
    return 0;
}
