#pragma once

#include "duvudado/enum_names.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

// The closed sets a run is chosen from, each with the one table of the names
// its stored files, options and events use. They sit below the engine because
// the settings store reads and writes some of them too.
namespace duvudado::jobs {

// How hard the encoder works; AUTO follows extra effort.
enum class Effort { AUTO, FAST, BALANCED, HIGH, MAX };
inline constexpr enum_names::Entry<Effort> EFFORT_NAMES[] = {{Effort::AUTO, "auto"},
                                                             {Effort::FAST, "fast"},
                                                             {Effort::BALANCED, "balanced"},
                                                             {Effort::HIGH, "high"},
                                                             {Effort::MAX, "max"}};

// The output's container, which is also its file extension.
enum class Container { MP4, MKV, WEBM };
inline constexpr enum_names::Entry<Container> CONTAINER_NAMES[] = {
    {Container::MP4, "mp4"}, {Container::MKV, "mkv"}, {Container::WEBM, "webm"}};

// What an advanced run does with the audio: the automatic rules, copy every
// track, or encode every track with the chosen codec and rate.
enum class AudioMode { AUTO, COPY, ENCODE };
inline constexpr enum_names::Entry<AudioMode> AUDIO_MODE_NAMES[] = {
    {AudioMode::AUTO, "auto"}, {AudioMode::COPY, "copy"}, {AudioMode::ENCODE, "encode"}};

// The codecs an advanced run may encode audio with; the names are ffmpeg's.
enum class AudioCodec { AAC, OPUS, AC3, MP3 };
inline constexpr enum_names::Entry<AudioCodec> AUDIO_CODEC_NAMES[] = {{AudioCodec::AAC, "aac"},
                                                                      {AudioCodec::OPUS, "libopus"},
                                                                      {AudioCodec::AC3, "ac3"},
                                                                      {AudioCodec::MP3, "libmp3lame"}};

// What happens to a result whose saving is small: ask, skip it, or keep it.
enum class SmallSavingAction { PROMPT, SKIP, KEEP };
inline constexpr enum_names::Entry<SmallSavingAction> SMALL_SAVING_ACTION_NAMES[] = {
    {SmallSavingAction::PROMPT, "prompt"}, {SmallSavingAction::SKIP, "skip"}, {SmallSavingAction::KEEP, "keep"}};

// The video format of a simple run.
enum class OutputFormat { AV1, HEVC };
inline constexpr enum_names::Entry<OutputFormat> OUTPUT_FORMAT_NAMES[] = {{OutputFormat::AV1, "av1"},
                                                                          {OutputFormat::HEVC, "hevc"}};

// Each set's table, found by the set's type.
constexpr std::span<const enum_names::Entry<Effort>> names_table(Effort) { return EFFORT_NAMES; }
constexpr std::span<const enum_names::Entry<Container>> names_table(Container) { return CONTAINER_NAMES; }
constexpr std::span<const enum_names::Entry<AudioMode>> names_table(AudioMode) { return AUDIO_MODE_NAMES; }
constexpr std::span<const enum_names::Entry<AudioCodec>> names_table(AudioCodec) { return AUDIO_CODEC_NAMES; }
constexpr std::span<const enum_names::Entry<SmallSavingAction>> names_table(SmallSavingAction)
{
    return SMALL_SAVING_ACTION_NAMES;
}
constexpr std::span<const enum_names::Entry<OutputFormat>> names_table(OutputFormat) { return OUTPUT_FORMAT_NAMES; }

// The name of a value ("balanced").
template <typename E>
QString name_of(E value)
{
    return enum_names::name_of<E>(names_table(E{}), value);
}

// The value with exactly this name, or none.
template <typename E>
std::optional<E> from_name(const QString &name)
{
    return enum_names::from_name<E>(names_table(E{}), name);
}

// Every name of the set, in the table's order.
template <typename E>
QStringList names_of()
{
    return enum_names::names<E>(names_table(E{}));
}

// Every value of the set, in the table's order.
template <typename E>
QList<E> values_of()
{
    QList<E> values;
    for (const enum_names::Entry<E> &entry : names_table(E{}))
        values << entry.value;
    return values;
}

// A stored or typed format name: "hevc" in any case, blanks around it
// ignored, is HEVC; anything else is AV1, the format every run could make.
inline OutputFormat output_format_from_text(const QString &text)
{
    return from_name<OutputFormat>(text.trimmed().toLower()).value_or(OutputFormat::AV1);
}

} // namespace duvudado::jobs
