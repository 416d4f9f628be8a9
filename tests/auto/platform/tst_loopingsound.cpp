/*
 * Plays, refuses and stops sounds, then compares the record file with the exact lines expected.
 * The variable naming that file is set before the first call.
 */
#include "loopingsound.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The alert sound in its recording form: what plays, what fails, and the lines written.
class tst_LoopingSound : public QObject
{
    Q_OBJECT
private slots:
    void playAndStop();
};

void tst_LoopingSound::playAndStop()
{
    QTemporaryDir dir;
    const QString record = dir.filePath("sound.log");
    qputenv("BRISKO_SOUND_RECORD", record.toLocal8Bit());
    const QString wave = dir.filePath("alert.wav");
    const QString text = dir.filePath("alert.txt");
    QFile file(wave);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The length keeps the zeros inside the header: 4 + 4 + 4 + 4 bytes make 16. Without it the
    // array would end after five bytes, before "WAVE".
    file.write(QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16));
    file.close();
    QFile other(text);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("not a sound at all");
    other.close();

    QVERIFY(!LoopingSound::play(dir.filePath("missing.wav")));
    QVERIFY(!LoopingSound::play(text));
    QVERIFY(!LoopingSound::isPlaying());
    QVERIFY(LoopingSound::play(wave));
    QVERIFY(LoopingSound::isPlaying());
    QVERIFY(!LoopingSound::play(wave)); // one sound at a time
    LoopingSound::stop();
    QVERIFY(!LoopingSound::isPlaying());
    QVERIFY(LoopingSound::play(wave));
    LoopingSound::stop();

    QFile log(record);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray line = "play " + wave.toUtf8() + "\n";
    // The three refused calls leave no line, so two play and stop pairs are the whole record.
    QCOMPARE(log.readAll(), line + "stop\n" + line + "stop\n");
}

QTEST_GUILESS_MAIN(tst_LoopingSound)
#include "tst_loopingsound.moc"
