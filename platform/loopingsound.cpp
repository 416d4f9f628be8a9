/*
 * Loops one WAVE file at a time through a single QSoundEffect, or, when BRISKO_SOUND_RECORD names
 * a file, only logs the calls there and keeps the playing state in a flag. The variable is read
 * anew on each call, so play(), stop() and isPlaying() agree only while it stays the same.
 */
#include "loopingsound.h"

#include <QCoreApplication>
#include <QFile>
#include <QSoundEffect>
#include <QUrl>

namespace {

bool recording(QString *file)
{
    *file = QString::fromLocal8Bit(qgetenv("BRISKO_SOUND_RECORD"));
    return !file->isEmpty();
}

void record(const QString &file, const QByteArray &line)
{
    QFile out(file);
    if (out.open(QIODevice::Append))
        out.write(line + '\n');
}

bool recordedPlaying = false;

bool isWave(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(12);
    // The form type stands at offset 8, after the four-byte tag and the four-byte size.
    return header.size() == 12 && header.startsWith("RIFF") && header.mid(8, 4) == "WAVE";
}

} // namespace

QSoundEffect *LoopingSound::effect()
{
    static QSoundEffect *sound = nullptr;
    if (!sound) {
        // The application owns and deletes it; the instance() checks in stop() and isPlaying()
        // keep them off the pointer afterwards.
        sound = new QSoundEffect(QCoreApplication::instance());
        sound->setLoopCount(QSoundEffect::Infinite);
    }
    return sound;
}

bool LoopingSound::play(const QString &path)
{
    if (isPlaying() || !isWave(path))
        return false;
    QString file;
    if (recording(&file)) {
        record(file, "play " + path.toUtf8());
        recordedPlaying = true;
        return true;
    }
    effect()->setSource(QUrl::fromLocalFile(path));
    effect()->play();
    return effect()->status() != QSoundEffect::Error;
}

void LoopingSound::stop()
{
    QString file;
    if (recording(&file)) {
        record(file, "stop");
        recordedPlaying = false;
        return;
    }
    if (QCoreApplication::instance())
        effect()->stop();
}

bool LoopingSound::isPlaying()
{
    QString file;
    if (recording(&file))
        return recordedPlaying;
    return QCoreApplication::instance() && effect()->isPlaying();
}
