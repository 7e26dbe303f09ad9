// The finish sound: the WAV it writes, and that it is written once.

#include "duvudado/ui/sound.h"

#include "testkit.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QtTest>

#include <algorithm>

using namespace duvudado;

namespace {

quint32 u32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

quint16 u16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

} // namespace

class TestSound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        qputenv("TMPDIR", testkit::workDir().toUtf8());
    }

    // A mono 16-bit 44100 Hz PCM file of 0.625 s that is loud but never clips
    // beyond the 16-bit range, silent at its very start.
    void theFileIsAValidWav()
    {
        const auto path = sound::_generate_finish_wav();
        QVERIFY(path);
        QVERIFY(QFileInfo(*path).fileName().startsWith(QStringLiteral("duvudado_finish_")));
        QVERIFY(path->endsWith(QStringLiteral(".wav")));
        QFile file(*path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray b = file.readAll();
        QCOMPARE(b.left(4), QByteArray("RIFF"));
        QCOMPARE(u32(b, 4), quint32(b.size() - 8));
        QCOMPARE(b.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(u16(b, 20), quint16(1));     // PCM
        QCOMPARE(u16(b, 22), quint16(1));     // mono
        QCOMPARE(u32(b, 24), quint32(44100));
        QCOMPARE(u16(b, 34), quint16(16));
        QCOMPARE(b.mid(36, 4), QByteArray("data"));
        QCOMPARE(u32(b, 40), quint32(27562 * 2));
        QCOMPARE(b.size(), 44 + 27562 * 2);

        const QList<qint16> samples = sound::_finish_samples();
        QCOMPARE(samples.size(), 27562);
        QCOMPARE(samples.first(), qint16(0));
        int peak = 0;
        for (qint16 s : samples)
            peak = std::max(peak, std::abs(int(s)));
        QVERIFY2(peak > 8000 && peak <= 32767, qPrintable(QString::number(peak)));
    }

    // The file is made once and reused; once deleted, the next play makes a
    // new one. Playing never fails, with or without an audio device.
    void theFileIsReusedUntilItIsGone()
    {
        const auto first = sound::_generate_finish_wav();
        QVERIFY(first);
        sound::play_finish();
        QCOMPARE(sound::_generate_finish_wav(), first);
        QVERIFY(QFile::remove(*first));
        sound::play_finish();
        const auto second = sound::_generate_finish_wav();
        QVERIFY(second);
        QVERIFY(QFileInfo(*second).isFile());
        QCOMPARE(QFileInfo(*second).size(), qint64(44 + 27562 * 2));
    }
};

QTEST_MAIN(TestSound)
#include "tst_sound.moc"
