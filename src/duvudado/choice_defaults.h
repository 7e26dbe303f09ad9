#pragma once

#include "duvudado/choices.h"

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
inline constexpr jobs::SmallSavingAction SMALL_SAVING_ACTION = jobs::SmallSavingAction::PROMPT;
inline constexpr jobs::OutputFormat OUTPUT_FORMAT = jobs::OutputFormat::AV1;
inline constexpr jobs::Effort EFFORT = jobs::Effort::AUTO;
inline constexpr jobs::Container CONTAINER = jobs::Container::MP4;
inline constexpr jobs::AudioMode AUDIO_MODE = jobs::AudioMode::AUTO;
inline constexpr jobs::AudioCodec AUDIO_CODEC = jobs::AudioCodec::AAC;

} // namespace duvudado::defaults
