#pragma once

#include "duvudado/engine/jobs.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace duvudado::settings {
class AppSettings;
}

// How a front end turns what the user chose into the one JobSettings record
// of a run, and how it shows the run's phase texts. The window and the
// command line both go through here, so the two can never disagree.
namespace duvudado::run_setup {

// The rate controls as the command line and the advanced panel's list name
// them, in the panel's order. (A saved queue names them by RATE_MODE_NAMES.)
// The other lists take their names and order from their sets' own tables.
inline constexpr enum_names::Entry<jobs::RateMode> RATE_OPTION_NAMES[] = {{jobs::RateMode::CRF, "auto"},
                                                                          {jobs::RateMode::CRF_MANUAL, "cq"},
                                                                          {jobs::RateMode::VBR, "vbr"},
                                                                          {jobs::RateMode::CBR, "cbr"}};
inline const QList<int> MAX_HEIGHT_CHOICES = {0, 2160, 1440, 1080, 900, 720, 480, 360};
inline const QList<int> AUDIO_BITRATE_CHOICES = {96, 128, 160, 192, 256, 320};

// Ranges of the number controls.
inline constexpr int CQ_MIN = 1;
inline constexpr int CQ_MAX = 100;
inline constexpr int BITRATE_MIN = 100;
inline constexpr int BITRATE_MAX = 100000;
inline constexpr int KEYINT_MIN = 1;
inline constexpr int KEYINT_MAX = 30;

// One value per advanced control; every value starts at the panel's default.
// The window reads its widgets into this record, the command line its options.
struct AdvancedChoices
{
    QString encoder = QStringLiteral("auto");    // "auto" or a catalogue key
    jobs::RateMode rate = jobs::RateMode::CRF;
    int cq = defaults::CQ;
    int bitrate_kbps = defaults::VIDEO_BITRATE_KBPS;
    bool two_pass = false;
    jobs::Effort effort = defaults::EFFORT;
    bool ten_bit = false;
    int keyint_seconds = defaults::KEYINT_SECONDS;
    int max_height = 0;                          // one of MAX_HEIGHT_CHOICES
    jobs::Container container = defaults::CONTAINER;
    jobs::AudioMode audio = defaults::AUDIO_MODE;
    jobs::AudioCodec audio_codec = defaults::AUDIO_CODEC;
    int audio_bitrate_kbps = defaults::AUDIO_BITRATE_KBPS; // one of AUDIO_BITRATE_CHOICES
};

// The p range (pmin, pmax) of the encoder a key resolves to, or nothing when
// it cannot be worked out.
using EncoderRangeFn = std::function<std::optional<std::pair<int, int>>(const QString &key)>;

// The range from the encoder catalogue. For "auto" this is the default
// encoder, which waits for encoder detection, but only when `cq` lies outside
// the range every encoder shares (otherwise the answer cannot matter).
std::optional<std::pair<int, int>> catalogue_range(const QString &key, int cq);

// The range of the encoder a key resolves to, without ever waiting for
// encoder detection: a catalogue key gives its own range; "auto" (or a key
// the catalogue lacks) resolves among `working`, detection's answer, and has
// no range while that answer is still missing. For a window, which must not
// block on the trial encodes.
std::optional<std::pair<int, int>> known_range(const QString &key,
                                               const std::optional<QStringList> &working);

// The CQ value as the panel's spin box holds it: kept within the p range of
// the encoder the selection resolves to; unchanged when there is no range.
int narrowed_cq(int cq, const std::optional<std::pair<int, int>> &range);

// Writes the advanced choices into the run's settings: advanced mode on,
// extra effort following the effort, 2-pass only with a bitrate mode, and the
// CQ value narrowed by `range` (when given).
void apply_to(const AdvancedChoices &choices, jobs::JobSettings &settings,
              const EncoderRangeFn &range);

// The simple controls of a run. `advanced` is present exactly when the run is
// an advanced one; then the format and the size target do not apply.
struct RunChoices
{
    int slider = defaults::LEVEL;
    bool extra_effort = false;
    bool replace_original = false;
    QString output_dir;                       // empty: next to each source
    jobs::OutputFormat output_format = defaults::OUTPUT_FORMAT;
    bool size_target = false;
    qint64 target_size_bytes = 0;
    bool smallest_possible = false;
    std::optional<AdvancedChoices> advanced;
};

// What a run takes from the settings store.
struct StoredChoices
{
    QString suffix_simple = jobs::DEFAULT_SIMPLE_SUFFIX;
    QString suffix_advanced = jobs::DEFAULT_ADVANCED_SUFFIX;
    int small_saving_threshold = defaults::SMALL_SAVING_THRESHOLD;
    jobs::SmallSavingAction small_saving_action = defaults::SMALL_SAVING_ACTION;
    // The simple mode's format, where the command line does not name one.
    jobs::OutputFormat output_format = defaults::OUTPUT_FORMAT;
};

StoredChoices stored_choices(const settings::AppSettings &store);

// The run's settings from the choices: the simple ones, or the advanced ones
// through apply_to; the name templates and the small-saving rule from the
// store.
jobs::JobSettings gather_settings(const RunChoices &choices, const StoredChoices &stored,
                                  const EncoderRangeFn &range);

// The phase line to show for a worker's phase. An advanced run uses no
// quality level, so the encode phase, whose text names one, is shown as the
// plain "Glonching your video".
Message shown_phase(const Message &phase, bool advanced_run);

} // namespace duvudado::run_setup
