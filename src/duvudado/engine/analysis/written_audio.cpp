/*
 * Measures the bitrate each possible audio re-encode really writes. For every (track, output) pair
 * from audio::possible_reencodes, measure_written_audio runs ffmpeg with _written_audio_args,
 * encoding that one track into the null muxer. _read_written_audio then pulls the byte count and
 * encoded time out of ffmpeg's stderr report. Sources up to WRITTEN_AUDIO_WHOLE_S are encoded
 * whole; longer ones only over the reference windows, joined. Each measured rate becomes a
 * WrittenRate, capped at the nominal rate, and an unmeasured one is only logged.
 */
#include "duvudado/engine/analysis/written_audio.h"

#include "duvudado/engine/errors.h"
#include "duvudado/engine/tools.h"

#include <QRegularExpression>

#include <algorithm>

namespace duvudado::analysis {

QStringList _written_audio_args(const QString &path, int track, const audio::TrackOutput &output,
                                const probe::AudioTrack &source, const SampleSet &windows)
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin")};
    // Appended to an input index, ":a:N" picks the Nth audio stream of that input, so "0:a:1" is
    // the second audio stream of input 0.
    const QString stream = QStringLiteral(":a:%1").arg(track);
    if (windows.isEmpty()) {
        args << QStringLiteral("-i") << path << QStringLiteral("-map") << QStringLiteral("0") + stream;
    } else {
        // One seeking input per window: only the windows are read.
        QString joined;
        // -ss and -t placed before -i seek within each input, so input i holds only window i. Two
        // windows on track 1 give "[0:a:1][1:a:1]concat=n=2:v=0:a=1[a]".
        for (qsizetype i = 0; i < windows.size(); ++i) {
            args << QStringLiteral("-ss") << QString::number(windows.at(i).start, 'f', 3)
                 << QStringLiteral("-t") << QString::number(windows.at(i).length, 'f', 3)
                 << QStringLiteral("-i") << path;
            joined += QStringLiteral("[%1%2]").arg(i).arg(stream);
        }
        joined += QStringLiteral("concat=n=%1:v=0:a=1[a]").arg(windows.size());
        args << QStringLiteral("-filter_complex") << joined << QStringLiteral("-map")
             << QStringLiteral("[a]");
    }
    // The output holds a single audio stream, so its index is 0.
    args << audio::reencode_args(0, output, source);
    // The null muxer throws the audio away; only the statistics ffmpeg prints on stderr are used.
    args << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    return args;
}

std::optional<WrittenAudioReport> _read_written_audio(const QByteArray &stderr_text)
{
    const QString text = QString::fromUtf8(stderr_text);
    // "audio:178kB" (older) or "audio:178KiB": both count 1024 bytes.
    static const QRegularExpression audio_re(QStringLiteral("audio:\\s*(\\d+)\\s*(?:kB|KiB)"));
    static const QRegularExpression time_re(QStringLiteral("time=\\s*(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"));
    const QRegularExpressionMatch size = audio_re.match(text);
    // Without a size there is nothing to divide, so no report.
    if (!size.hasMatch())
        return std::nullopt;
    // The last progress line holds the whole length.
    std::optional<double> seconds;
    // Each match overwrites the one before, so the last progress line wins. "time=00:01:30.50"
    // gives 0 + 60 + 30.5 = 90.5 s.
    for (auto it = time_re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        seconds = m.captured(1).toDouble() * 3600.0 + m.captured(2).toDouble() * 60.0
                  + m.captured(3).toDouble();
    }
    // A zero or missing length is rejected because the rate divides by it.
    if (!seconds || !(*seconds > 0.0))
        return std::nullopt;
    // The size is printed in units of 1024 bytes, so 178 gives 182272 bytes.
    return WrittenAudioReport{size.captured(1).toLongLong() * 1024, *seconds};
}

audio::WrittenRates measure_written_audio(const probe::MediaInfo &media,
                                          const audio::AudioRules &rules, const SampleSet &windows,
                                          const LogFn &log)
{
    audio::WrittenRates rates;
    const probe::EncodePlan plan = probe::build_encode_plan(media);
    if (plan.retime || rules.container == QLatin1String("webm") || media.audio.isEmpty())
        return rates;
    // The whole track is used only when the duration is known and short. An unknown duration of 0
    // falls back to the windows.
    const SampleSet where = media.duration > 0.0 && media.duration <= WRITTEN_AUDIO_WHOLE_S
                                ? SampleSet{}
                                : windows;
    for (const auto &[track, output] : audio::possible_reencodes(media, rules)) {
        QStringList cmd{tools::ffmpeg_path()};
        // The track index from possible_reencodes is the MediaInfo::audio index, so the matching
        // source track supplies the sample rate.
        cmd += _written_audio_args(media.path, track, output, media.audio.at(track), where);
        tools::RunOptions options;
        options.timeout_s = WRITTEN_AUDIO_TIMEOUT_S;
        std::optional<WrittenAudioReport> report;
        try {
            const tools::RunResult r = tools::run(cmd, options);
            // A nonzero exit leaves the report absent, and the track is counted at its nominal
            // rate.
            if (r.exit_code == 0)
                report = _read_written_audio(r.err);
        } catch (const CancelledFailure &) {
            // Cancellation must still stop the job; every other Failure only skips this track.
            throw;
        } catch (const Failure &error) {
            if (log)
                log(QStringLiteral("audio rate of track %1 not measured: %2").arg(track).arg(error.message()));
        }
        if (!report) {
            if (log)
                log(QStringLiteral("audio rate of track %1 (%2 at %3 kbit/s) not measured -- counted "
                                   "at its nominal rate.")
                        .arg(track)
                        .arg(output.codec)
                        .arg(output.kbps));
            continue;
        }
        // Bytes to kbit/s: 182272 bytes × 8 / 1000 over 30 s is 48.6 kbit/s.
        const double written = double(report->bytes) * 8.0 / 1000.0 / report->seconds;
        // Counted at no more than the nominal rate: a few seconds can
        // overshoot what the encoder averages over a whole track.
        rates.append({track, output.codec, output.kbps, std::min(written, double(output.kbps))});
        if (log)
            log(QStringLiteral("audio track %1 re-encoded as %2 at %3 kbit/s writes %4 kbit/s "
                               "(measured on %5 s).")
                    .arg(track)
                    .arg(output.codec)
                    .arg(output.kbps)
                    .arg(QString::number(written, 'f', 1), QString::number(report->seconds, 'f', 1)));
    }
    return rates;
}

} // namespace duvudado::analysis
