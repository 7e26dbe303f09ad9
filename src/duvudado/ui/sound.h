#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The short rising arpeggio played when a run ends with a file done. It is
// synthesised once into a temporary WAV file; playing it is best effort and
// never reaches the user as an error.
namespace duvudado::sound {

inline constexpr int SAMPLE_RATE = 44100;
inline constexpr double VOLUME = 0.6;

// Generates the file if needed and starts playing it; returns at once.
void play_finish() noexcept;

// The cached file while it exists, else a newly written one; absent when
// writing fails.
std::optional<QString> _generate_finish_wav() noexcept;

// The arpeggio's 16-bit mono samples.
QList<qint16> _finish_samples();
// A RIFF WAVE file of 16-bit mono PCM samples.
QByteArray _wav_bytes(const QList<qint16> &samples, int sample_rate = SAMPLE_RATE);

} // namespace duvudado::sound
