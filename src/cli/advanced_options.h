#pragma once

#include "duvudado/engine/jobs.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// The advanced settings as the command line sets them: one value per control
// of the window's advanced panel, written with the command line's words, and
// the mapping into a run's JobSettings that the panel performs.
namespace duvudado::cli {

// The choices of each list control, in the panel's order. The command line
// accepts exactly these words.
inline const QStringList RATE_CHOICES = {QStringLiteral("auto"), QStringLiteral("cq"),
                                         QStringLiteral("vbr"), QStringLiteral("cbr")};
inline const QStringList EFFORT_CHOICES = {QStringLiteral("auto"), QStringLiteral("fast"),
                                           QStringLiteral("balanced"), QStringLiteral("high"),
                                           QStringLiteral("max")};
inline const QList<int> MAX_HEIGHT_CHOICES = {0, 2160, 1440, 1080, 900, 720, 480, 360};
inline const QStringList CONTAINER_CHOICES = {QStringLiteral("mp4"), QStringLiteral("mkv"),
                                              QStringLiteral("webm")};
inline const QStringList AUDIO_MODE_CHOICES = {QStringLiteral("auto"), QStringLiteral("copy"),
                                               QStringLiteral("encode")};
inline const QStringList AUDIO_CODEC_CHOICES = {QStringLiteral("aac"), QStringLiteral("libopus"),
                                                QStringLiteral("ac3"), QStringLiteral("libmp3lame")};
inline const QList<int> AUDIO_BITRATE_CHOICES = {96, 128, 160, 192, 256, 320};

// Ranges of the two number controls.
inline constexpr int CQ_MIN = 1;
inline constexpr int CQ_MAX = 100;
inline constexpr int BITRATE_MIN = 100;
inline constexpr int BITRATE_MAX = 100000;
inline constexpr int KEYINT_MIN = 1;
inline constexpr int KEYINT_MAX = 30;

// Every value starts at the panel's default.
struct AdvancedChoices
{
    QString encoder = QStringLiteral("auto");   // "auto" or a catalogue key
    QString rate = QStringLiteral("auto");      // one of RATE_CHOICES
    int cq = 30;
    int bitrate_kbps = 4000;
    bool two_pass = false;
    QString effort = QStringLiteral("auto");    // one of EFFORT_CHOICES
    bool ten_bit = false;
    int keyint_seconds = 8;
    int max_height = 0;                          // one of MAX_HEIGHT_CHOICES
    QString container = QStringLiteral("mp4");  // one of CONTAINER_CHOICES
    QString audio = QStringLiteral("auto");     // one of AUDIO_MODE_CHOICES
    QString audio_codec = QStringLiteral("aac"); // one of AUDIO_CODEC_CHOICES
    int audio_bitrate_kbps = 128;                // one of AUDIO_BITRATE_CHOICES
};

// The p range (pmin, pmax) of the encoder a key resolves to, or nothing when
// it cannot be worked out.
using EncoderRangeFn = std::function<std::optional<std::pair<int, int>>(const QString &key)>;

// The range from the encoder catalogue. For "auto" this is the default
// encoder, which waits for encoder detection, but only when `cq` lies outside
// the range every encoder shares (otherwise the answer cannot matter).
std::optional<std::pair<int, int>> catalogue_range(const QString &key, int cq);

// The CQ value as the panel's spin box holds it: kept within the p range of
// the encoder the selection resolves to; unchanged when there is no range.
int narrowed_cq(int cq, const std::optional<std::pair<int, int>> &range);

// Writes the choices into the run's settings exactly as the advanced panel
// does when a run starts with it shown (advanced mode on; extra effort follows
// the effort; 2-pass only with a bitrate mode). `range` narrows the CQ value.
void apply_to(const AdvancedChoices &choices, jobs::JobSettings &settings,
              const EncoderRangeFn &range);

} // namespace duvudado::cli
