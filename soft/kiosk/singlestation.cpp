#include "singlestation.h"

#include "briskopaths.h"
#include "filelock.h"

#include <QFileInfo>

SingleStation::SingleStation()
{
    const QString folder = BriskoPaths::appDir();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    m_folder = canonical.isEmpty() ? folder : canonical;
    m_lock = std::make_unique<FileLock>(m_folder, FileLock::Try, FileLock::Folder);
    m_running = m_lock->isBusy();
    // A folder this account cannot open: a station that cannot tell still runs.
    if (!m_lock->isLocked() && !m_running)
        qWarning("cannot lock the program folder %s: another cash station from it would not be noticed",
                 qPrintable(m_folder));
}

SingleStation::~SingleStation() = default;
