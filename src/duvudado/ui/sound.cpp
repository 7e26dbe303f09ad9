/*
 * Synthesises a short rising tone into 16-bit mono samples and wraps them in a WAV header. It
 * writes them once to a temporary file whose path is kept for later calls, and plays that file
 * through a QSoundEffect. play_finish drives the chain: _generate_finish_wav reuses the file or
 * writes it from _wav_bytes(_finish_samples()), and each call replaces the previous effect. A
 * failure at any step ends in silence, never an exception.
 */
#include "duvudado/ui/sound.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPointer>
#include <QSoundEffect>
#include <QTemporaryFile>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>

#ifdef Q_OS_WIN
#include <windows.h>
#include <mmsystem.h>
#endif

namespace duvudado::sound {

namespace {

struct Note
{
    double frequency;
    double length;
};

constexpr std::array<Note, 4> NOTES{{{523.25, 0.10}, {659.25, 0.10}, {783.99, 0.10}, {1046.5, 0.22}}};
constexpr double TAIL = 0.15;
// Each note starts after 85 % of the previous note's length, so neighbouring notes overlap.
constexpr double OVERLAP = 0.85;
constexpr double GAIN = 0.55;

// Module state, used on the window's thread only.
QString g_path;
QPointer<QSoundEffect> g_effect;

void put_u32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void put_u16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

} // namespace

QList<qint16> _finish_samples()
{
    // Start times trace to 0, 0.085, 0.17 and 0.255 s. The end is the latest start plus length,
    // 0.475 s, so the sample count is 44100 x (0.475 + 0.15) = 27562.
    std::array<double, NOTES.size()> starts{};
    double end = 0.0;
    for (std::size_t i = 0; i < NOTES.size(); ++i) {
        starts[i] = i == 0 ? 0.0 : starts[i - 1] + OVERLAP * NOTES[i - 1].length;
        end = std::max(end, starts[i] + NOTES[i].length);
    }
    const auto count = static_cast<qsizetype>(SAMPLE_RATE * (end + TAIL));
    QList<qint16> samples(count);
    for (qsizetype i = 0; i < count; ++i) {
        const double t = double(i) / SAMPLE_RATE;
        double sum = 0.0;
        int sounding = 0;
        for (std::size_t n = 0; n < NOTES.size(); ++n) {
            // A note sounds from its start until TAIL past its length, so it rings on into the
            // next note.
            if (t < starts[n] || t >= starts[n] + NOTES[n].length + TAIL)
                continue;
            const double u = t - starts[n];
            // The attack rises from zero at the note's start, so there is no click, then the note
            // decays slowly.
            const double envelope = std::exp(-3.2 * u) * (1.0 - std::exp(-60.0 * u));
            sum += std::sin(2.0 * M_PI * NOTES[n].frequency * t) * envelope;
            ++sounding;
        }
        // Dividing by the square root of the notes sounding keeps overlaps from doubling the
        // level. Two notes at full level give 2 / 1.41 x 0.55 ≈ 0.78 before clamping.
        if (sounding > 0)
            sum /= std::sqrt(double(sounding));
        const double v = std::clamp(sum * GAIN, -1.0, 1.0) * 32767.0;
        samples[i] = static_cast<qint16>(std::trunc(v));
    }
    return samples;
}

QByteArray _wav_bytes(const QList<qint16> &samples, int sample_rate)
{
    // Trace for 27562 samples: 55124 data bytes, a RIFF size of 55160 (the file less its first 8
    // bytes), and a file of 55168 bytes.
    const auto data_bytes = static_cast<quint32>(samples.size() * 2);
    QByteArray out;
    out.reserve(44 + int(data_bytes));
    out.append("RIFF", 4);
    put_u32(out, 36 + data_bytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    put_u32(out, 16);                        // format chunk size
    put_u16(out, 1);                         // PCM
    put_u16(out, 1);                         // mono
    put_u32(out, quint32(sample_rate));
    put_u32(out, quint32(sample_rate) * 2);  // bytes per second
    put_u16(out, 2);                         // bytes per frame
    put_u16(out, 16);                        // bits per sample
    out.append("data", 4);
    put_u32(out, data_bytes);
    for (qint16 s : samples)
        put_u16(out, static_cast<quint16>(s));
    return out;
}

std::optional<QString> _generate_finish_wav() noexcept
{
    try {
        // The cached path is reused only while the file still exists; otherwise a new file is
        // written.
        if (!g_path.isEmpty() && QFileInfo(g_path).isFile())
            return g_path;
        QTemporaryFile file(QDir::temp().filePath(QStringLiteral("duvudado_finish_XXXXXX.wav")));
        // The file is kept after the QTemporaryFile object is destroyed, since the sound effect
        // reads it later.
        file.setAutoRemove(false);
        if (!file.open())
            return std::nullopt;
        const QByteArray bytes = _wav_bytes(_finish_samples());
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            file.remove();
            return std::nullopt;
        }
        g_path = file.fileName();
        return g_path;
    } catch (...) {
        return std::nullopt;
    }
}

void play_finish() noexcept
{
    try {
        const auto path = _generate_finish_wav();
        if (!path)
            return;
        // The earlier effect is released on the next event loop pass, so repeated calls do not
        // pile up effects.
        if (g_effect)
            g_effect->deleteLater();
        // Owned by the application so it is gone before the multimedia
        // backend shuts down; kept here so it lives while it plays.
        auto *effect = new QSoundEffect(QCoreApplication::instance());
        g_effect = effect;
#ifdef Q_OS_WIN
        // When Qt Multimedia cannot play it, the system still may.
        const QString file = *path;
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect, file] {
            if (effect->status() == QSoundEffect::Error)
                PlaySoundW(reinterpret_cast<LPCWSTR>(file.utf16()), nullptr, SND_FILENAME | SND_ASYNC);
        });
#endif
        effect->setSource(QUrl::fromLocalFile(*path));
        effect->setVolume(float(VOLUME));
        effect->play();
    } catch (...) {
        // Best effort: silence.
    }
}

} // namespace duvudado::sound
