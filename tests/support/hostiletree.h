#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Hostile trees, shared by the tests of every operation on a tree of files (copy, delete,
// listing, hand-over, the restore's swap, qvr): at each place an operation works, a link to a
// decoy folder, a dangling link, an unreadable folder, a FIFO or a name that is not UTF-8 is
// planted, and decoy folders, which no operation may touch, are compared by content, mode
// and owner before and after.
namespace HostileTree {

enum class Place {
    Source,        // the folder the operation reads or works on
    Staging,       // the folder it writes its own copy or new set into
    StagingParent, // the folder that holds the staging folder
    Inside,        // an entry inside the set
};

enum class Kind {
    LinkToDecoy,
    DanglingLink,
    UnreadableFolder, // mode 0, with a file in it; root reads it unless it respects file modes
    Fifo,
    NotUtf8Name,      // "caf\xe9" (Latin-1), a folder holding "\xff.txt"
    ForeignFolder,    // a folder of another account (nobody, 65534) that anyone may write in,
                      // holding its "planted.txt"; as root only, elsewhere an unowned one
};

// The account that owns what ForeignFolder plants.
constexpr unsigned ForeignAccount = 65534;

struct Case
{
    Place place = Place::Inside;
    Kind kind = Kind::LinkToDecoy;
    QString name() const;
    bool isLink() const { return kind == Kind::LinkToDecoy || kind == Kind::DanglingLink; }
};

QList<Kind> allKinds();
// The column "hostile" and one row per place and kind, named "<kind> at <place>", for
// example "link to a decoy at the staging folder".
void addRows(const QList<Place> &places, const QList<Kind> &kinds = allKinds());

// A folder no operation may touch, in a temporary folder of its own: files, a subfolder, a
// name that is not UTF-8, files a set also has ("a.txt"), and `numbered` files "f0", "f1" ...
class Decoy
{
public:
    explicit Decoy(int numbered = 0);
    ~Decoy();
    QString path() const { return m_dir.path() + QStringLiteral("/decoy"); }
    QByteArray nativePath() const;
    // Every entry below it: path, type, mode, owner, content.
    QStringList snapshot() const;
    // Empty when it is as it was made; else what changed, for a test's message.
    QString changes() const;

private:
    QTemporaryDir m_dir;
    QStringList m_made;
};

// The name that is not UTF-8 (Latin-1 "café").
QByteArray notUtf8Name();
// Puts the kind at `path`, where nothing is yet: a link to the decoy, a link to a path that
// does not exist, a folder of mode 0 holding "locked.txt", a FIFO, a folder named
// notUtf8Name() holding a file "\xff.txt" ("ff") inside the folder `path`, or a folder of
// mode 0777 holding "planted.txt" ("planted"), both another account's.
bool plant(Kind kind, const QByteArray &path, const Decoy &decoy);
// Replaces the folder at `path` by the kind; the folder itself is moved to `path`.real
// (a link's usual way in: the folder swapped for it). For NotUtf8Name the folder stays and
// gets the name inside.
bool replace(Kind kind, const QByteArray &path, const Decoy &decoy);

// Files by the file system's bytes: "relative path=content" of every file below `base`
// (links and special files as "relative path -> target" and "relative path (fifo)"), names
// percent-encoded, sorted as text.
QStringList contentOf(const QByteArray &base);
// The line contentOf() gives for what plant() put at `path` (relative, percent-encoded), as
// it is when kept as it was: a link with its target, a FIFO, the files of a folder.
QString contentLine(Kind kind, const QString &path, const Decoy &decoy);
// Every entry below `base` and `base` itself (as "."), with its type, mode, owner ("owner
// uid:gid") and content's hash, as a decoy's snapshot has them.
QStringList entriesOf(const QByteArray &base);

// While it lives, the calling thread (and the threads it starts) has no CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH, so even root meets a folder it may not read. Programs it starts as
// root have them again.
class RespectFileModes
{
public:
    RespectFileModes();
    ~RespectFileModes();
    RespectFileModes(const RespectFileModes &) = delete;
    RespectFileModes &operator=(const RespectFileModes &) = delete;

private:
    quint32 m_effective[2] = {0, 0};
    bool m_changed = false;
};

// Gives the unreadable folders planted below `base` their modes back, so they can be removed.
void unlock(const QByteArray &base);

} // namespace HostileTree

Q_DECLARE_METATYPE(HostileTree::Case)
