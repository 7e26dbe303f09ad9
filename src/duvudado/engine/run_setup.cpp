/*
 * Turns a front end's choices into the one JobSettings record of a run. gather_settings copies the
 * simple controls, hands an advanced selection to apply_to, and adds the name suffixes and
 * small-saving rule that stored_choices read from the store. apply_to narrows CQ through a
 * caller-given range function; catalogue_range, which may wait on encoder detection for "auto",
 * and known_range, which never waits, are the two ranges a caller can pass. shown_phase picks the
 * phase text to display.
 */
#include "duvudado/engine/run_setup.h"

#include "duvudado/engine/codecs.h"
#include "duvudado/engine/tools.h"
#include "duvudado/settings.h"

#include <algorithm>

namespace duvudado::run_setup {

std::optional<std::pair<int, int>> catalogue_range(const QString &key, int cq)
{
    // Any exception ends in the final nullopt, so narrowed_cq leaves the CQ value untouched.
    try {
        if (key != QLatin1String("auto")) {
            // A catalogue key answers with its own range at once; "auto" and keys the catalogue
            // lacks fall through to the shared-range test.
            if (const auto spec = codecs::find_encoder(key))
                return std::make_pair(spec->pmin, spec->pmax);
        }
        // "auto" depends on what detection finds; skip the wait when every
        // encoder would accept the value as it is.
        int shared_min = CQ_MIN;
        int shared_max = CQ_MAX;
        // The shared range is the intersection of every encoder's range, started from [CQ_MIN,
        // CQ_MAX]. Example: encoders at (1, 51) and (0, 63) give (1, 51). CQ 30 then returns
        // nullopt without resolving, while CQ 60 calls resolve. With no encoders the range stays
        // (1, 100). If the ranges do not overlap, min exceeds max and every CQ falls through to
        // resolve.
        for (const auto &spec : codecs::ENCODERS()) {
            shared_min = std::max(shared_min, spec->pmin);
            shared_max = std::min(shared_max, spec->pmax);
        }
        if (cq >= shared_min && cq <= shared_max)
            return std::nullopt;
        if (const auto spec = codecs::resolve(key))
            return std::make_pair(spec->pmin, spec->pmax);
    } catch (...) {
        // A failure leaves the range as it was.
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> known_range(const QString &key,
                                               const std::optional<QStringList> &working)
{
    try {
        codecs::EncoderSpecPtr spec;
        if (key != QLatin1String("auto"))
            spec = codecs::find_encoder(key);
        // Reached for "auto" or an unknown key. It resolves only when detection's list is present,
        // picking the default with no preferred key; without the list there is no range.
        if (!spec && working)
            spec = codecs::find_encoder(
                codecs::choose_default_encoder_key(std::nullopt, *working, tools::current_os()));
        if (spec)
            return std::make_pair(spec->pmin, spec->pmax);
    } catch (...) {
        // A failure leaves the range as it was.
    }
    return std::nullopt;
}

int narrowed_cq(int cq, const std::optional<std::pair<int, int>> &range)
{
    // An inverted range counts as none, because std::clamp needs low <= high. With range (1, 51),
    // a CQ of 60 becomes 51 and 0 becomes 1.
    if (!range || range->first > range->second)
        return cq;
    return std::clamp(cq, range->first, range->second);
}

void apply_to(const AdvancedChoices &choices, jobs::JobSettings &settings,
              const EncoderRangeFn &range)
{
    const bool bitrate_mode = jobs::is_video_bitrate_mode(choices.rate);
    // An empty encoder choice is stored and looked up as "auto".
    const QString encoder = choices.encoder.isEmpty() ? QStringLiteral("auto") : choices.encoder;

    settings.advanced = true;
    settings.encoder_key = encoder;
    settings.rate_mode = choices.rate;
    // A null range function means no narrowing.
    settings.manual_q = narrowed_cq(choices.cq, range ? range(encoder) : std::nullopt);
    settings.video_bitrate_kbps = choices.bitrate_kbps;
    settings.two_pass = bitrate_mode && choices.two_pass;
    settings.effort = choices.effort;
    // This overrides the extra_effort that gather_settings copied from the simple controls, so
    // apply_to must run after that copy.
    settings.extra_effort = choices.effort == jobs::Effort::HIGH || choices.effort == jobs::Effort::MAX;
    settings.pix_fmt_10bit = choices.ten_bit;
    settings.keyint_seconds = choices.keyint_seconds;
    settings.max_height = choices.max_height;
    settings.container = choices.container;
    settings.audio_mode = choices.audio;
    settings.audio_codec = choices.audio_codec;
    settings.audio_bitrate_kbps = choices.audio_bitrate_kbps;
}

StoredChoices stored_choices(const settings::AppSettings &store)
{
    StoredChoices stored;
    stored.suffix_simple = store.suffix_simple();
    stored.suffix_advanced = store.suffix_advanced();
    stored.small_saving_threshold = store.small_saving_threshold();
    stored.small_saving_action = store.small_saving_action();
    stored.output_format = store.output_format();
    return stored;
}

jobs::JobSettings gather_settings(const RunChoices &choices, const StoredChoices &stored,
                                  const EncoderRangeFn &range)
{
    jobs::JobSettings s;
    s.slider = choices.slider;
    s.extra_effort = choices.extra_effort;
    s.replace_original = choices.replace_original;
    s.output_dir = choices.output_dir;
    // In an advanced run, output_format and the size-target fields stay at JobSettings' defaults.
    if (choices.advanced) {
        apply_to(*choices.advanced, s, range);
    } else {
        s.output_format = choices.output_format;
        if (choices.size_target) {
            s.size_target_mode = true;
            s.target_size_bytes = choices.target_size_bytes;
            s.smallest_possible = choices.smallest_possible;
        }
    }
    s.simple_suffix = stored.suffix_simple;
    s.advanced_suffix = stored.suffix_advanced;
    s.small_saving_threshold = stored.small_saving_threshold;
    s.small_saving_action = stored.small_saving_action;
    return s;
}

Message shown_phase(const Message &phase, bool advanced_run)
{
    const QString plain = QStringLiteral("Glonching your video");
    // Matched by prefix, so any phase text beginning with the plain words collapses to them in an
    // advanced run.
    if (advanced_run && phase.id().startsWith(plain))
        return Message(plain);
    return phase;
}

} // namespace duvudado::run_setup
