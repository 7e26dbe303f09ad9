#pragma once

#include <QString>

// Where every choice starts. The run's settings, the advanced panel, the
// settings store and the command line all begin from these, so a default
// changed here changes everywhere at once.
namespace duvudado::defaults {

inline constexpr int LEVEL = 8;
inline constexpr int CQ = 30;
inline constexpr int VIDEO_BITRATE_KBPS = 4000;
inline constexpr int KEYINT_SECONDS = 8;
inline constexpr int AUDIO_BITRATE_KBPS = 128;
inline constexpr int SMALL_SAVING_THRESHOLD = 5; // percent
inline const QString SMALL_SAVING_ACTION = QStringLiteral("prompt");
inline const QString OUTPUT_FORMAT = QStringLiteral("av1");

} // namespace duvudado::defaults
