#pragma once

#include "modaldriver.h"
#include "qrestore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QStringList>

// What a restore showed: its progress values and texts and the boxes it opened.
struct RestoreRun
{
    QList<int> values;
    QStringList texts;
    QList<ModalDriver::Seen> boxes;
};

// Restores the file, answering that many boxes.
inline RestoreRun runRestore(const QString &file, int boxes = 1)
{
    RestoreRun run;
    ModalDriver driver;
    for (int i = 0; i < boxes; ++i)
        driver.press(QStringLiteral("bt_yes"));
    QRestore restore;
    QObject::connect(&restore, &QRestore::progress, [&](int value, const QString &text) {
        run.values << value;
        run.texts << text;
    });
    restore.restore(file);
    run.boxes = driver.seen();
    return run;
}

// The files under base as "relative path=content", sorted.
inline QStringList filesIn(const QString &base)
{
    QStringList out;
    QDirIterator it(base, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        out << path.mid(base.size() + 1) + QLatin1Char('=') + QString::fromUtf8(file.readAll());
    }
    out.sort();
    return out;
}
