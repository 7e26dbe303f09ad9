// The per-file pipeline: each step is a member of FileRun that settles part of
// its State; run() calls them in order.

#include "duvudado/engine/file_run.h"

#include "duvudado/engine/analysis/ladder_build.h"
#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/analysis/result.h"
#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/analysis/size_target.h"
#include "duvudado/engine/analysis/whole_file.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/encoder.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/output_check.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/quality.h"
#include "duvudado/engine/run_summary.h"
#include "duvudado/engine/score_windows.h"
#include "duvudado/engine/tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace duvudado::worker {

using jobs::FileJob;
using jobs::FileStatus;

Message _eta_text(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0)
        return Message(QStringLiteral("Estimating time remaining…"));
    if (*seconds < 60.0)
        return Message(QStringLiteral("Less than a minute left"));
    // Whole minutes, an exact half going to the even neighbour.
    const qint64 minutes = static_cast<qint64>(std::nearbyint(*seconds / 60.0));
    if (minutes < 60) {
        const QString n = QString::number(minutes);
        return minutes == 1 ? Message(QStringLiteral("About {n} minute left"), {{"n", n}})
                            : Message(QStringLiteral("About {n} minutes left"), {{"n", n}});
    }
    return Message(QStringLiteral("About {h} h {min} min left"),
                   {{"h", QString::number(minutes / 60)}, {"min", QString::number(minutes % 60)}});
}

QString ladder_geometry(int width, int height, double fps)
{
    const double rounded = std::round(fps * 1000.0) / 1000.0;
    QString rate = QString::number(rounded, 'f', QLocale::FloatingPointShortest);
    if (!rate.contains(QLatin1Char('.')))
        rate += QStringLiteral(".0");
    return QStringLiteral("%1x%2|fps%3|ds1440").arg(width).arg(height).arg(rate);
}

bool _same_path(const QString &a, const QString &b, tools::Os os)
{
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    if (fa.exists() && fb.exists()) {
#ifdef Q_OS_WIN
        return fa.canonicalFilePath().compare(fb.canonicalFilePath(), Qt::CaseInsensitive) == 0;
#else
        struct stat sa
        {};
        struct stat sb
        {};
        if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
            return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
        return fa.canonicalFilePath() == fb.canonicalFilePath();
#endif
    }
    const QString pa = QDir::cleanPath(fa.absoluteFilePath());
    const QString pb = QDir::cleanPath(fb.absoluteFilePath());
    return pa.compare(pb, os == tools::Os::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

namespace {

QString replace_temp_candidate(const QString &final_path, const QString &container, int n)
{
    const QFileInfo info(final_path);
    const QString stem = QDir(info.path()).filePath(info.completeBaseName());
    return n < 2 ? stem + QStringLiteral(".glonching-tmp.") + container
                 : stem + QStringLiteral(".glonching-tmp%1.").arg(n) + container;
}

} // namespace

QString replace_temp_path(const QString &final_path, const QString &container)
{
    QString candidate = replace_temp_candidate(final_path, container, 1);
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = replace_temp_candidate(final_path, container, n);
    return candidate;
}

QString reserve_replace_temp_path(const QString &final_path, const QString &container)
{
    for (int n = 1;; ++n) {
        const QString candidate = replace_temp_candidate(final_path, container, n);
        if (!QFileInfo::exists(candidate) && jobs::reserve_name(candidate))
            return candidate;
    }
}

namespace {

constexpr double MB = 1048576.0;
// A ladder build reports this much for its cuts and checks; beyond it every
// step is a measurement, and the time left can be read off the pace.
constexpr double ANALYSIS_PACED_FROM = 0.15;

QString mb(double bytes, int decimals)
{
    return QString::number(bytes / MB, 'f', decimals);
}

QString on_off(bool flag)
{
    return flag ? QStringLiteral("ON") : QStringLiteral("OFF");
}

QString opt_text(std::optional<int> value)
{
    return value ? QString::number(*value) : QStringLiteral("none");
}

bool is_manual_mode(const jobs::JobSettings &s)
{
    // Every rate mode but CRF is the user's own choice of quality or rate.
    return s.advanced && s.rate_mode != jobs::RateMode::CRF;
}

// Removes a file the run wrote; a failure is only logged, the result is
// reported either way.
void remove_quietly(const QString &path, const LogFn &log)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.remove() && log)
        log(QStringLiteral("could not remove %1: %2").arg(path, file.errorString()));
}

} // namespace

FileRunTools real_file_run_tools()
{
    FileRunTools tools;
    tools.probe = [](const QString &path) { return probe::probe(path); };
    tools.build_ladder = [](const probe::MediaInfo &media, const codecs::EncoderSpec &spec, jobs::Effort effort,
                            bool ten_bit, const analysis::LadderBuildOptions &options) {
        return analysis::build_verified_ladder(media, spec, effort, ten_bit, options);
    };
    tools.size_target = [](const probe::MediaInfo &media, const codecs::EncoderSpec &spec, qint64 target_bytes,
                           jobs::Effort effort, bool ten_bit, const analysis::SizeTargetOptions &options) {
        return analysis::find_size_target_recipe(media, spec, target_bytes, effort, ten_bit, options);
    };
    tools.encode = [](const probe::MediaInfo &media, const jobs::JobSettings &settings, const codecs::EncoderSpec &spec,
                      int p, const QString &out_path, const encoder::EncodeOptions &options) {
        return encoder::encode(media, settings, spec, p, out_path, options);
    };
    tools.score = [](const QString &source, const QString &output, bool use_vmaf, const LogFn &log, bool fast,
                     int source_height, const QString &frame_log) {
        return analysis::_score(source, output, use_vmaf, log, fast, analysis::_reference_height(source_height),
                                source_height, std::nullopt, frame_log);
    };
    tools.check_output = [](const QString &path, const probe::MediaInfo &media, const probe::EncodePlan &plan,
                            bool subtitles_kept, const LogFn &log) {
        return output_check::verify_output(
            path,
            output_check::expected_output(media, plan, subtitles_kept ? media.subtitle_streams : 0,
                                          output_check::source_video_packets(media, plan)),
            log);
    };
    tools.trash = [](const QString &path, QString *error) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        // Qt builds the desktop trash inside the user's data folder but does
        // not create that folder; when it is missing, Qt falls back to
        // "files" and "info" folders in the working directory and still
        // reports success, so the original would land somewhere no one looks.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
#endif
        QFile source(path);
        if (source.moveToTrash())
            return true;
        if (error)
            *error = source.errorString();
        return false;
    };
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    tools.now_ms = [clock] { return clock->elapsed(); };
    tools.sleep_ms = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    return tools;
}

FileRun::FileRun(FileJob &job, const jobs::JobSettings &settings, FileRunTools tools, FileRunHooks hooks)
    : m_job(job)
    , m_settings(settings)
    , m_tools(std::move(tools))
    , m_hooks(std::move(hooks))
    , m_name(job.name())
    , m_tech([log = m_hooks.log](const QString &line) {
        if (log)
            log(LOG_TECHNICAL, Message::verbatim(line));
    })
{
    m_run.manual = is_manual_mode(settings);
    m_run.size_mode =
        !m_run.manual && settings.size_target_mode && (settings.target_size_bytes > 0 || settings.smallest_possible);
    m_run.smallest = m_run.size_mode && settings.smallest_possible;
    m_run.encode_settings = settings;
}

std::optional<qint64> FileRun::run()
{
    // A short source's tries take the output's name before the recipe is
    // settled. Until the encode owns it, every way out removes it: a skip,
    // a stop, a failure.
    auto release_reservation = qScopeGuard([&] { remove_quietly(m_run.encode_target, m_tech); });
    probe_and_plan();
    if (!choose_recipe())
        return std::nullopt;
    reserve_output();
    release_reservation.dismiss(); // from here on the encode's failure paths remove it
    encode();
    if (!check_and_keep())
        return std::nullopt;
    replace_original();
    return finish();
}

void FileRun::mark(FileStatus status, const Message &message)
{
    locked([&] {
        m_job.status = status;
        m_job.message = message;
        m_job.failure = jobs::FailureKind::NONE;
    });
    if (m_hooks.status)
        m_hooks.status(status, message);
}

void FileRun::log(jobs::LogLevel level, const Message &line) const
{
    if (m_hooks.log)
        m_hooks.log(level, line);
}

void FileRun::log(jobs::LogLevel level, const QString &line) const
{
    log(level, Message::verbatim(line));
}

void FileRun::phase(const Message &text) const
{
    if (m_hooks.phase)
        m_hooks.phase(text);
}

void FileRun::progress(double fraction, const Message &time_text, const Message &size_text) const
{
    if (m_hooks.progress)
        m_hooks.progress(fraction, time_text, size_text);
}

void FileRun::check_cancel() const
{
    if (m_hooks.cancel && m_hooks.cancel())
        throw CancelledFailure();
}

void FileRun::locked(const std::function<void()> &change) const
{
    if (m_hooks.locked)
        m_hooks.locked(change);
    else
        change();
}

qint64 FileRun::now_ms() const
{
    return m_tools.now_ms ? m_tools.now_ms() : 0;
}

void FileRun::set_active_process(QProcess *child) const
{
    if (m_hooks.active_process)
        m_hooks.active_process(child);
}

// The encoder, the probe of the source, how its timing is handled, and the
// size limits that hold whatever the recipe.
void FileRun::probe_and_plan()
{
    State &run = m_run;
    FileJob &job = m_job;
    const jobs::JobSettings &s = m_settings;
    const QString &name = m_name;

    // Encoder.
    const QString requested_key = s.advanced ? s.encoder_key : codecs::default_encoder_key(jobs::name_of(s.output_format));
    const QString output_codec =
        s.advanced ? (s.encoder_key.startsWith(QLatin1String("hevc")) ? QStringLiteral("hevc") : QStringLiteral("av1"))
                   : jobs::name_of(s.output_format);
    run.spec = codecs::effective_encoder_spec(requested_key, s.extra_effort, output_codec);
    const codecs::EncoderSpecPtr &spec = run.spec;
    if (!spec)
        throw Failure(QStringLiteral("No encoder is available for %1.").arg(output_codec));
    if (s.extra_effort)
        log(LOG_TECHNICAL, QStringLiteral("extra effort: routing to software '%1' (encoder_key='%2' -> '%1')")
                               .arg(spec->key, requested_key));

    run.p = codecs::slider_fallback_p(*spec, s.slider);
    run.effort = s.effective_effort();
    run.ten_bit = s.pix_fmt_10bit;

    // Opening.
    mark(FileStatus::ANALYZING, Message());
    log(LOG_FRIENDLY, Message(QStringLiteral("Starting “{name}”"), {{"name", name}}));
    log(LOG_FRIENDLY, s.extra_effort ? Message(QStringLiteral("Extra compression effort: ON"))
                                     : Message(QStringLiteral("Extra compression effort: OFF")));
    log(LOG_TECHNICAL, QStringLiteral("extra_effort=%1 for “%2”").arg(on_off(s.extra_effort), name));
    phase(Message(QStringLiteral("Opening your video file…")));
    progress(-1.0);

    run.media = m_tools.probe(job.path);
    const probe::MediaInfo &media = run.media;
    locked([&] { job.original_size = media.size; });
    log(LOG_TECHNICAL,
        QStringLiteral("probed %1: %2 MB, %3s, %4 fps")
            .arg(name, mb(media.size, 1), QString::number(media.duration, 'f', 1), QString::number(media.fps, 'f', 2)));

    run.plan = probe::build_encode_plan(media);
    const probe::EncodePlan &plan = run.plan;
    if (plan.retime) {
        const qint64 frames = std::llround(media.fps * media.duration);
        const Message audio_note =
            plan.drop_audio
                ? Message(QStringLiteral("Audio can't be slowed cleanly to match, so it's dropped from this clip."))
                : Message(QStringLiteral("Audio is slowed to match so it stays in sync."));
        log(LOG_FRIENDLY, Message(QStringLiteral("“{name}” is {fps} fps — above the encoder's {SVTAV1_MAX_FPS} fps "
                                                 "limit. Playing every frame (~{frames}) at {output fps} fps, so it "
                                                 "becomes a slow-motion clip. {audio note}"),
                                  {{"name", name},
                                   {"fps", QString::number(media.fps, 'f', 0)},
                                   {"SVTAV1_MAX_FPS", QString::number(probe::SVTAV1_MAX_FPS)},
                                   {"frames", QString::number(frames)},
                                   {"output fps", QString::number(plan.out_fps, 'f', 0)},
                                   {"audio note", audio_note}}));
        const QString note =
            plan.drop_audio
                ? QStringLiteral("audio dropped (no atempo chain for this ratio)")
                : QStringLiteral("audio kept in sync via %1").arg(plan.audio_atempo.value_or(QStringLiteral("none")));
        log(LOG_TECHNICAL, QStringLiteral("retime-to-240 >240fps path: source %1 fps -> %2 fps (%3); ~%4 frames "
                                          "preserved; %5")
                               .arg(QString::number(media.fps, 'f', 2), QString::number(plan.out_fps, 'f', 0),
                                    plan.setpts_vf.value_or(QString()), QString::number(frames), note));
    }

    // Size limits. The low-quality tier belongs to the quality slider: in
    // size-target mode the slider is hidden, and the encode must be exactly
    // the recipe the search measured.
    std::optional<int> &scale_height = run.scale_height;
    std::optional<int> &maxrate_kbps = run.maxrate_kbps;
    if (!run.manual && !run.size_mode) {
        const quality::LowqLimits lowq =
            quality::resolve_lowq(s.slider, media.width, media.height, !media.audio.isEmpty());
        scale_height = lowq.scale_height;
        maxrate_kbps = lowq.maxrate_kbps;
        if (scale_height || maxrate_kbps)
            log(LOG_TECHNICAL, QStringLiteral("low-quality tier: scale_height=%1, maxrate=%2k (quality %3)")
                                   .arg(opt_text(scale_height), opt_text(maxrate_kbps))
                                   .arg(s.slider));
    }
    if (s.advanced && s.max_height > 0 && media.height > s.max_height) {
        scale_height = scale_height ? std::min(*scale_height, s.max_height) : s.max_height;
        log(LOG_TECHNICAL, QStringLiteral("resolution cap: scaling down to %1p (source %2x%3)")
                               .arg(*scale_height)
                               .arg(media.width)
                               .arg(media.height));
    }
}

// The recipe the file is encoded with: the user's own (manual), the smallest
// watchable one, the one the size search found, or the verified ladder's rung
// for the chosen level. False when the file is skipped for too small a saving.
bool FileRun::choose_recipe()
{
    State &run = m_run;
    if (run.manual) {
        if (m_settings.rate_mode == jobs::RateMode::CRF_MANUAL)
            run.p = run.spec->clamp_p(m_settings.manual_q);
        return true;
    }
    if (run.smallest) {
        smallest_recipe();
        return true;
    }
    if (run.size_mode) {
        size_target_recipe();
        return true;
    }
    verified_ladder();
    const std::optional<int> tier_height = run.scale_height;
    const std::optional<int> tier_maxrate = run.maxrate_kbps;
    quality_recipe();
    if (run.whole_file && !confirm_on_whole_file()) {
        // The verified rung replaces the predicted one, limits and all.
        run.scale_height = tier_height;
        run.maxrate_kbps = tier_maxrate;
        quality_recipe();
    }
    return small_saving_decision();
}

// The highest compression with a watchable floor, whatever the numeric target.
void FileRun::smallest_recipe()
{
    State &run = m_run;
    const jobs::JobSettings &s = m_settings;
    const QString &name = m_name;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const probe::MediaInfo &media = run.media;
    int &p = run.p;
    jobs::Effort &effort = run.effort;
    bool &ten_bit = run.ten_bit;
    std::optional<int> &scale_height = run.scale_height;
    std::optional<int> &maxrate_kbps = run.maxrate_kbps;
    jobs::JobSettings &encode_settings = run.encode_settings;

    phase(Message(QStringLiteral("Glonching to the smallest possible size…")));
    ten_bit = s.pix_fmt_10bit || media.is_ten_bit();
    p = spec->pmax;
    scale_height = std::max(analysis::SMALLEST_POSSIBLE_MIN_HEIGHT, scale_height.value_or(0));
    maxrate_kbps = analysis::SMALLEST_POSSIBLE_MIN_VIDEO_KBPS;
    effort = s.effective_effort();
    log(LOG_FRIENDLY,
        Message(QStringLiteral("“{name}”: Smallest possible size selected — downscaling to {scale height}p and "
                               "maxing out compression (kept to a watchable {rate ceiling} kbps video / "
                               "{SMALLEST_POSSIBLE_MIN_AUDIO_KBPS} kbps audio floor), ignoring the numeric size "
                               "target."),
                {{"name", name},
                 {"scale height", QString::number(*scale_height)},
                 {"rate ceiling", QString::number(*maxrate_kbps)},
                 {"SMALLEST_POSSIBLE_MIN_AUDIO_KBPS", QString::number(analysis::SMALLEST_POSSIBLE_MIN_AUDIO_KBPS)}}));
    log(LOG_TECHNICAL, QStringLiteral("smallest_possible: p=%1 (pmax), scale_height=%2 (floor %3p), "
                                      "maxrate=%4k (floor %5k)")
                           .arg(p)
                           .arg(*scale_height)
                           .arg(analysis::SMALLEST_POSSIBLE_MIN_HEIGHT)
                           .arg(*maxrate_kbps)
                           .arg(analysis::SMALLEST_POSSIBLE_MIN_VIDEO_KBPS));
    if (s.audio_bitrate_kbps < analysis::SMALLEST_POSSIBLE_MIN_AUDIO_KBPS) {
        encode_settings.audio_bitrate_kbps = analysis::SMALLEST_POSSIBLE_MIN_AUDIO_KBPS;
        log(LOG_TECHNICAL, QStringLiteral("smallest_possible: raised audio floor to %1k (T4 floor)")
                               .arg(analysis::SMALLEST_POSSIBLE_MIN_AUDIO_KBPS));
    }
}

// The recipe the size search finds for the target.
void FileRun::size_target_recipe()
{
    State &run = m_run;
    const jobs::JobSettings &s = m_settings;
    const QString &name = m_name;
    const LogFn &tech = m_tech;
    const CancelFn &cancel = m_hooks.cancel;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const probe::MediaInfo &media = run.media;
    int &p = run.p;
    jobs::Effort &effort = run.effort;
    bool &ten_bit = run.ten_bit;
    std::optional<int> &scale_height = run.scale_height;
    std::optional<int> &maxrate_kbps = run.maxrate_kbps;

    phase(Message(QStringLiteral("Finding settings to hit your target size…")));
    ten_bit = s.pix_fmt_10bit || media.is_ten_bit();
    analysis::SizeTargetOptions options;
    options.fast = !s.extra_effort;
    options.audio_rules = encoder::audio_rules(s, *spec);
    options.progress = [this](double fraction) { progress(fraction); };
    options.cancel = cancel;
    options.log = tech;
    const analysis::SizeTargetResult result =
        m_tools.size_target(media, *spec, s.target_size_bytes, s.effective_effort(), ten_bit, options);
    p = result.p;
    effort = result.effort;
    if (!scale_height)
        scale_height = result.scale_height;
    if (!maxrate_kbps)
        maxrate_kbps = result.maxrate_kbps;
    const QString target = jobs::human_target_size(s.target_size_bytes);
    const QString estimate = jobs::human_size(result.est_size);
    if (result.over_target)
        log(LOG_FRIENDLY, Message(QStringLiteral("“{name}”: your {target} target is smaller than this video can "
                                                 "reach — glonching it as small as possible (about {estimate})."),
                                  {{"name", name}, {"target", target}, {"estimate", estimate}}));
    else
        log(LOG_FRIENDLY,
            Message(QStringLiteral("“{name}”: aiming for {target} — projected about {estimate} at {metric} score "
                                   "{score}."),
                    {{"name", name},
                     {"target", target},
                     {"estimate", estimate},
                     {"metric", result.metric},
                     {"score", QString::number(result.score, 'f', 3)}}));
    if (!result.quality_ok)
        log(LOG_FRIENDLY, Message(QStringLiteral("Heads up: hitting {target} means noticeably reduced quality for "
                                                 "“{name}” (below our ‘good enough’ bar). The file will still be "
                                                 "created at that size."),
                                  {{"target", target}, {"name", name}}));
}

// The verified Q1–Q10 ladder of the file: from the cache when it knows the
// file (verified at the chosen level first if it never was), else built.
void FileRun::verified_ladder()
{
    State &run = m_run;
    FileJob &job = m_job;
    const jobs::JobSettings &s = m_settings;
    const QString &name = m_name;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const probe::MediaInfo &media = run.media;
    bool &ten_bit = run.ten_bit;
    std::optional<analysis::Ladder> &ladder = run.ladder;

    phase(Message(QStringLiteral("Reading video quality…")));
    const QString file_key = cache::file_key(job.path);
    const QString geometry = ladder_geometry(media.width, media.height, media.fps);
    ten_bit = s.pix_fmt_10bit || media.is_ten_bit();
    if (!s.pix_fmt_10bit && media.is_ten_bit())
        log(LOG_TECHNICAL, QStringLiteral("source is %1-bit (%2); preserving 10-bit so Q10 can match the original.")
                               .arg(QString::number(media.bit_depth()), media.pix_fmt));

    ladder = stored_ladder(name, file_key, spec->key, ten_bit, geometry, m_tech);
    // Any build below is for a level not yet confirmed: on a short source the
    // file's own encode confirms it.
    run.whole_file = analysis::whole_file_applies(media, run.plan, s.extra_effort);
    if (ladder) {
        log(LOG_TECHNICAL, QStringLiteral("ladder cache hit for %1 (key %2…): reusing the verified Q1–Q10 "
                                          "ladder (both effort tracks) for all levels.")
                               .arg(name, file_key.left(16)));
        log(LOG_FRIENDLY, Message(QStringLiteral("Recognised “{name}” from a previous run — reusing the "
                                                 "saved analysis (no need to re-analyze)."),
                                  {{"name", name}}));
        if (ladder->rungs.contains(s.slider) && !ladder->verified_on(s.slider, s.extra_effort)) {
            log(LOG_FRIENDLY, Message(QStringLiteral("First time glonching “{name}” at quality {slider} — "
                                                     "double-checking this level with real test encodes (quick)."),
                                      {{"name", name}, {"slider", QString::number(s.slider)}}));
            phase(Message(QStringLiteral("Verifying this quality level…")));
            ladder = m_tools.build_ladder(media, *spec, s.effective_effort(), ten_bit, ladder_options(ladder));
            cache::store_ladder(file_key, spec->key, ten_bit, ladder->as_dict(), name, geometry);
        } else {
            run.whole_file = false; // nothing left to confirm
        }
        if (ladder->verified_on(s.slider, false) && ladder->rungs.value(s.slider).whole_file && !s.extra_effort)
            log(LOG_FRIENDLY, Message(QStringLiteral("Quality of “{name}” at this level was measured on the whole "
                                                     "video in a previous run."),
                                      {{"name", name}}));
    } else {
        log(LOG_FRIENDLY, Message(QStringLiteral("Analyzing the video to find the best settings…")));
        if (m_tools.sleep_ms)
            m_tools.sleep_ms(ANALYSIS_START_DELAY_MS);
        phase(Message(QStringLiteral("Checking how much we can compress…")));
        ladder = m_tools.build_ladder(media, *spec, s.effective_effort(), ten_bit, ladder_options(std::nullopt));
        cache::store_ladder(file_key, spec->key, ten_bit, ladder->as_dict(), name, geometry);
    }
}

// A build of the ladder for the chosen level. Its progress carries the time
// left once a measurement has shown the pace.
analysis::LadderBuildOptions FileRun::ladder_options(std::optional<analysis::Ladder> prior)
{
    State &run = m_run;
    const jobs::JobSettings &s = m_settings;
    analysis::LadderBuildOptions options;
    options.fast = !s.extra_effort;
    options.want_extra = s.extra_effort;
    options.focus_level = s.slider;
    options.predict_focus = run.whole_file;
    options.prior = std::move(prior);
    options.audio_rules = encoder::audio_rules(s, *run.spec);
    const qint64 started = now_ms();
    options.progress = [this, started](double fraction) {
        Message time_left;
        if (fraction > ANALYSIS_PACED_FROM && fraction < 1.0)
            time_left = _eta_text((now_ms() - started) / 1000.0 * (1.0 - fraction) / fraction);
        progress(fraction, time_left);
    };
    options.cancel = m_hooks.cancel;
    options.log = m_tech;
    return options;
}

std::optional<analysis::Ladder> stored_ladder(const QString &name, const QString &file_key, const QString &encoder_key,
                                              bool ten_bit, const QString &geometry, const LogFn &log, bool *found)
{
    const std::optional<QJsonObject> stored = cache::lookup_ladder(file_key, encoder_key, ten_bit, geometry);
    if (found)
        *found = stored.has_value();
    if (!stored)
        return std::nullopt;
    std::optional<analysis::Ladder> ladder;
    try {
        ladder = analysis::Ladder::from_dict(*stored);
    } catch (const Failure &error) {
        // A damaged cache entry must not make the file impossible to
        // process: analyse it afresh and overwrite the entry.
        if (log)
            log(QStringLiteral("stored ladder for %1 could not be read (%2) -- "
                               "analysing afresh.")
                    .arg(name, error.message()));
        return std::nullopt;
    }
    // Scores of one metric mean nothing on the other's scale (the ffmpeg in
    // use may have changed since the ladder was stored).
    const QString metric = tools::has_libvmaf() ? QStringLiteral("VMAF") : QStringLiteral("SSIM");
    if (ladder->metric != metric) {
        if (log)
            log(QStringLiteral("stored ladder for %1 was measured with %2, this ffmpeg "
                               "scores with %3 -- analysing afresh.")
                    .arg(name, ladder->metric, metric));
        return std::nullopt;
    }
    return ladder;
}

// The chosen level's rung of the ladder as the recipe, and what it promises.
void FileRun::quality_recipe()
{
    State &run = m_run;
    const jobs::JobSettings &s = m_settings;
    const QString &name = m_name;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const probe::MediaInfo &media = run.media;
    int &p = run.p;
    jobs::Effort &effort = run.effort;
    std::optional<int> &scale_height = run.scale_height;
    std::optional<int> &maxrate_kbps = run.maxrate_kbps;
    int &two_pass_kbps = run.two_pass_kbps;
    const std::optional<analysis::Ladder> &ladder = run.ladder;

    const auto it = ladder->rungs.constFind(s.slider);
    if (it == ladder->rungs.constEnd())
        throw Failure(QStringLiteral("The quality ladder has no recipe for level %1.").arg(s.slider));
    const analysis::LadderRung rung = *it;

    // Where the slow track fell back to the plain recipe, that recipe is
    // encoded as the ladder measured it: on the ladder's own encoder, at
    // the plain track's effort. Any other encoder was never measured.
    if (s.extra_effort && rung.extra_uses_plain_spec) {
        log(LOG_TECHNICAL, QStringLiteral("Q%1: extra effort fell back to the plain recipe (software couldn't "
                                          "beat it) -- encoding with the plain encoder '%2' so the output "
                                          "matches the measured plain size.")
                               .arg(s.slider)
                               .arg(spec->key));
    }

    const bool extra = s.extra_effort && !rung.extra_uses_plain_spec;
    p = extra ? rung.p_extra : rung.p;
    effort = extra ? rung.effort_extra : rung.effort;
    const bool rung_two_pass = extra ? rung.two_pass_extra : rung.two_pass;
    const qint64 estimate = extra ? rung.est_size_extra : rung.est_size;
    const double score = extra ? rung.score_extra : rung.score;
    const double saving = extra ? rung.savings_pct_extra : rung.savings_pct;
    // Where the recipe was measured, for the compare view's moments; a
    // whole-file check that confirms the level replaces them.
    run.score_windows = extra ? rung.windows_extra : rung.windows;
    // The tier's limits stand, but where the ladder measured the level lower
    // still (a height or ceiling that separated it from the level above, the
    // source's true height), the rung's recipe is what the promised score
    // and size belong to: encoding the tier's larger frame would deliver
    // another file than the one measured.
    const auto lower = [](std::optional<int> a, std::optional<int> b) {
        return a && b ? std::optional<int>(std::min(*a, *b)) : (a ? a : b);
    };
    scale_height = lower(scale_height, rung.scale_height);
    maxrate_kbps = lower(maxrate_kbps, rung.maxrate_kbps);

    if (rung_two_pass && media.duration > 0.0) {
        const qint64 video_bytes = std::max<qint64>(
            1, estimate - analysis::_size_overhead(media, encoder::audio_rules(s, *spec), ladder->written_audio));
        two_pass_kbps = std::max<int>(50, static_cast<int>(video_bytes * 8.0 / media.duration / 1000.0));
        log(LOG_TECHNICAL, QStringLiteral("Q%1: using 2-pass VBR ~%2 kbps (measured smaller "
                                          "than single-pass at equal quality).")
                               .arg(s.slider)
                               .arg(two_pass_kbps));
    }

    run.chosen.emplace(p, ladder->metric, score, estimate, saving);
    const analysis::AnalysisResult &result = *run.chosen;
    Message chosen(QStringLiteral("Chosen quality level for “{name}”: {metric} score {score}, estimated {saving}% "
                                  "smaller"),
                   {{"name", name},
                    {"metric", result.metric},
                    {"score", QString::number(result.score, 'f', 3)},
                    {"saving", QString::number(result.savings_pct, 'f', 0)}});
    if (rung.clamped)
        chosen += Message(QStringLiteral(" (source couldn't reach the very top quality; clamped to its best)"));
    log(LOG_FRIENDLY, chosen);
}

// A saving below the threshold: skipped, kept, or the user is asked, as the
// settings say. False when the file is skipped.
bool FileRun::small_saving_decision()
{
    State &run = m_run;
    const jobs::JobSettings &s = m_settings;
    const QString &name = m_name;
    const probe::MediaInfo &media = run.media;
    bool &forced = run.forced;

    const analysis::AnalysisResult &result = *run.chosen;
    if (result.savings_pct < s.small_saving_threshold) {
        const Message skipped_text(QStringLiteral("Skipped — not worth compressing"));
        if (s.small_saving_action == jobs::SmallSavingAction::SKIP) {
            mark(FileStatus::SKIPPED, skipped_text);
            return false;
        }
        if (s.small_saving_action == jobs::SmallSavingAction::KEEP) {
            forced = true;
        } else {
            const qint64 saving = std::max<qint64>(0, media.size - result.est_size);
            const Message question(QStringLiteral("Glonching “{name}” would only save about {size} ({pct}%). That's "
                                                  "not much — do you want to skip it?"),
                                   {{"name", name},
                                    {"size", jobs::human_size(saving)},
                                    {"pct", QString::number(result.savings_pct, 'f', 1)}});
            if (!m_hooks.ask || !m_hooks.ask(question)) {
                mark(FileStatus::SKIPPED, skipped_text);
                return false;
            }
            forced = true;
        }
    }
    return true;
}

// The new file's name, reserved before ffmpeg runs, and the job marked as
// being encoded.
void FileRun::reserve_name()
{
    State &run = m_run;
    if (!run.encode_target.isEmpty())
        return;
    const jobs::JobSettings &s = m_settings;
    const FileJob &job = m_job;
    run.container = encoder::output_container(s, *run.spec);
    run.folder = !job.output_dir_override.isEmpty() ? job.output_dir_override : s.output_dir;
    run.suffix = s.resolved_suffix();
    // The name ffmpeg writes to is reserved (created empty) before it runs,
    // so another run choosing at the same moment never gets the same one.
    if (s.replace_original) {
        run.final_path = jobs::replace_target(job.path, run.folder, run.container);
        run.encode_target = reserve_replace_temp_path(run.final_path, run.container);
    } else {
        run.final_path = jobs::reserve_output_path(job.path, run.folder, run.container, run.suffix);
        run.encode_target = run.final_path;
    }
}

void FileRun::reserve_output()
{
    State &run = m_run;
    FileJob &job = m_job;
    const jobs::JobSettings &s = m_settings;
    const QString &name = m_name;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const bool smallest = run.smallest;
    const bool size_mode = run.size_mode;
    const jobs::Effort effort = run.effort;
    const std::optional<int> &scale_height = run.scale_height;

    check_cancel();
    phase(Message(QStringLiteral("Setting up the gloncher…")));
    if (s.advanced)
        log(LOG_FRIENDLY, Message(QStringLiteral("Settings: {summary}"),
                                  {{"summary", run_summary::advanced_line(run_summary::advanced_pieces(
                                                   s, run_summary::Applied{spec->label, effort, scale_height}))}}));

    reserve_name();
    const QString &final_path = run.final_path;
    locked([&] { job.output_path = final_path; });
    mark(FileStatus::GLONCHING, Message());

    const Message label(quality::label(s.slider));
    if (s.advanced) {
        log(LOG_FRIENDLY, Message(QStringLiteral("Glonching “{name}”…"), {{"name", name}}));
        phase(Message(QStringLiteral("Glonching your video…")));
    } else if (smallest) {
        log(LOG_FRIENDLY, Message(QStringLiteral("Glonching “{name}” to the smallest possible size…"), {{"name", name}}));
        phase(Message(QStringLiteral("Glonching your video — smallest possible size")));
    } else if (size_mode) {
        const QString target = jobs::human_target_size(s.target_size_bytes);
        log(LOG_FRIENDLY, Message(QStringLiteral("Glonching “{name}” to a target size of {target}…"),
                                  {{"name", name}, {"target", target}}));
        phase(Message(QStringLiteral("Glonching your video — target size {size}"), {{"size", target}}));
    } else {
        const QString level = QString::number(s.slider);
        log(LOG_FRIENDLY, Message(QStringLiteral("Glonching “{name}” (quality {slider} · {label})…"),
                                  {{"name", name}, {"slider", level}, {"label", label}}));
        phase(Message(QStringLiteral("Glonching your video — Quality: {n} · {label}"), {{"n", level}, {"label", label}}));
    }
}

// How the whole file is encoded with the run's recipe. `score_share` is the
// part of the phase that a scoring of the output takes after the encode: the
// bar and the time left cover both.
encoder::EncodeOptions FileRun::encode_options(double score_share)
{
    State &run = m_run;
    const qint64 original = run.media.size;
    encoder::EncodeOptions options;
    const qint64 started = now_ms();
    options.progress_cb = [this, original, score_share, started](double fraction, double eta, qint64 bytes) {
        Message size_text;
        if (bytes > 1000000)
            size_text = Message(QStringLiteral("New size so far: ~{size} (was {old})"),
                                {{"size", jobs::human_size(bytes)}, {"old", jobs::human_size(original)}});
        if (score_share > 0.0 && eta >= 0.0) {
            // The scoring reads the output as the encode wrote it: its time
            // follows the encode's.
            const double encode_s = (now_ms() - started) / 1000.0 + eta;
            eta += encode_s * score_share / (1.0 - score_share);
        }
        progress(fraction * (1.0 - score_share), _eta_text(eta), size_text);
    };
    options.cancel_cb = m_hooks.cancel;
    options.log_cb = m_tech;
    options.scale_height = run.scale_height;
    options.maxrate_kbps = run.maxrate_kbps;
    options.effort = run.effort;
    options.ten_bit = run.ten_bit;
    options.two_pass_vbr_kbps = run.two_pass_kbps;
    options.use_hwaccel = m_settings.extra_effort && !run.spec->hardware;
    options.proc_cb = [this](QProcess *child) { set_active_process(child); };
    return options;
}

// A short source: the whole file is encoded with the predicted recipe and
// scored against the whole source; a miss moves p along the curve and tries
// again. True when an encode confirmed the level (it waits in the run for
// encode()); false when none did and the ladder was verified the usual way.
bool FileRun::confirm_on_whole_file()
{
    State &run = m_run;
    FileJob &job = m_job;
    const jobs::JobSettings &s = m_settings;
    const QString &name = m_name;
    const LogFn &tech = m_tech;
    const probe::MediaInfo &media = run.media;
    analysis::Ladder &ladder = *run.ladder;

    phase(Message(QStringLiteral("Glonching and measuring the whole video…")));
    // Every try is written where the new file will be, under its reserved
    // name: the confirmed one needs no move (a full temporary disk or another
    // file system cannot lose it), and a miss is overwritten by the next try.
    reserve_name();
    const bool use_vmaf = ladder.metric == QLatin1String("VMAF");
    analysis::WholeFileSteps steps;
    steps.path = run.encode_target;
    // A miss keeps the name, not its bytes.
    steps.discard = [](const QString &path) { QFile::resize(path, 0); };
    steps.encode = [&](int p, const QString &path) {
        check_cancel();
        progress(0.0);
        try {
            run.outcome = m_tools.encode(media, run.encode_settings, *run.spec, p, path,
                                         encode_options(analysis::WHOLE_FILE_SCORE_SHARE));
            set_active_process(nullptr);
        } catch (...) {
            set_active_process(nullptr);
            throw;
        }
        return QFileInfo(path).size();
    };
    // The scoring pass writes each frame's score on the way (no extra
    // decode); the compare view later goes where the result scored lowest.
    // Without a folder for the log the run goes on without it.
    QTemporaryDir log_dir(QDir(QDir::tempPath()).filePath(QStringLiteral("duvudado-scores-XXXXXX")));
    const QString frame_log =
        log_dir.isValid() ? log_dir.filePath(use_vmaf ? QStringLiteral("frames.json") : QStringLiteral("frames.log"))
                          : QString();
    steps.score = [&](const QString &path) {
        check_cancel();
        progress(1.0 - analysis::WHOLE_FILE_SCORE_SHARE);
        return m_tools.score(job.path, path, use_vmaf, tech, !s.extra_effort, media.height, frame_log);
    };
    steps.log = tech;
    const analysis::WholeFileBar bar = analysis::whole_file_bar(s.slider, ladder.ceiling, use_vmaf);
    const QList<analysis::WholeFileTry> tries = analysis::confirm_on_whole_file(*ladder.curve, run.p, bar, steps);

    const QString file_key = cache::file_key(job.path);
    const QString geometry = ladder_geometry(media.width, media.height, media.fps);
    if (!tries.isEmpty() && tries.last().hit) {
        const analysis::WholeFileTry &hit = tries.last();
        run.score_windows = score_windows::read_frame_log(frame_log, use_vmaf, media.fps);
        analysis::mark_whole_file(ladder, s.slider, hit, media.size);
        // Stored with the rung, so a later run of this level shows the same
        // seconds without measuring anything.
        if (const auto marked = ladder.rungs.find(s.slider); marked != ladder.rungs.end())
            marked->windows = run.score_windows;
        cache::store_ladder(file_key, run.spec->key, run.ten_bit, ladder.as_dict(), name, geometry);
        run.p = hit.p;
        run.whole_confirmed = true;
        const analysis::LadderRung &rung = ladder.rungs.value(s.slider);
        run.chosen.emplace(hit.p, ladder.metric, hit.score, hit.bytes, rung.savings_pct);
        log(LOG_FRIENDLY, Message(QStringLiteral("Quality of “{name}” measured on the whole video: {metric} score "
                                                 "{score}, {saving}% smaller"),
                                  {{"name", name},
                                   {"metric", ladder.metric},
                                   {"score", QString::number(hit.score, 'f', 3)},
                                   {"saving", QString::number(rung.savings_pct, 'f', 0)}}));
        return true;
    }

    // No encode reached the level: the reference set decides, as for a long
    // source, on the curve already measured. The name stays reserved.
    log(LOG_TECHNICAL, QStringLiteral("whole-file checks of %1 stayed below the level after %2 "
                                      "encodes -- verifying the level on the reference set.")
                           .arg(name)
                           .arg(tries.size()));
    phase(Message(QStringLiteral("Verifying this quality level…")));
    run.whole_file = false;
    run.ladder = m_tools.build_ladder(media, *run.spec, s.effective_effort(), run.ten_bit, ladder_options(ladder));
    cache::store_ladder(file_key, run.spec->key, run.ten_bit, run.ladder->as_dict(), name, geometry);
    return false;
}

// The whole file, encoded with the recipe. A failure leaves no half-written
// file behind.
void FileRun::encode()
{
    State &run = m_run;
    FileJob &job = m_job;
    const LogFn &tech = m_tech;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const probe::MediaInfo &media = run.media;
    const int &p = run.p;
    const jobs::JobSettings &encode_settings = run.encode_settings;
    const QString &encode_target = run.encode_target;
    encoder::EncodeOutcome &outcome = run.outcome;

    if (run.whole_confirmed)
        return; // encoded and measured already, under this name
    const encoder::EncodeOptions options = encode_options(0.0);
    try {
        outcome = m_tools.encode(media, encode_settings, *spec, p, encode_target, options);
        set_active_process(nullptr);
    } catch (...) {
        set_active_process(nullptr);
        // No half-written file is ever left beside the user's video.
        remove_quietly(encode_target, tech);
        locked([&] { job.output_path.clear(); });
        throw;
    }
}

// The new file checked against the source, then kept only when it is
// meaningfully smaller. False when it was not worth keeping (and is gone).
bool FileRun::check_and_keep()
{
    State &run = m_run;
    FileJob &job = m_job;
    const jobs::JobSettings &s = m_settings;
    const QString &name = m_name;
    const LogFn &tech = m_tech;
    const probe::MediaInfo &media = run.media;
    const probe::EncodePlan &plan = run.plan;
    const bool smallest = run.smallest;
    const bool size_mode = run.size_mode;
    const bool &forced = run.forced;
    const QString &container = run.container;
    const QString &encode_target = run.encode_target;
    const encoder::EncodeOutcome &outcome = run.outcome;
    const qint64 original = run.media.size;
    qint64 &new_size = run.new_size;
    qint64 &saved = run.saved;
    int &subtitles_lost = run.subtitles_lost;
    Message &disposition = run.disposition;
    Message &size_note = run.size_note;

    phase(Message(QStringLiteral("Finishing up…")));
    output_check::ProbeFacts written;
    try {
        written = m_tools.check_output(encode_target, media, plan, outcome.subtitles_kept, tech);
    } catch (...) {
        remove_quietly(encode_target, tech);
        locked([&] { job.output_path.clear(); });
        throw;
    }

    new_size = QFileInfo(encode_target).size();
    locked([&] { job.new_size = new_size; });
    // Accepting a small saving relaxes the rule to "smaller than the
    // original", never further: a bigger file is never kept.
    const bool not_worth_it = forced ? new_size >= original : new_size >= KEEP_RATIO * original;
    if (not_worth_it) {
        remove_quietly(encode_target, tech);
        locked([&] { job.output_path.clear(); });
        mark(FileStatus::SKIPPED, Message(QStringLiteral("Already well compressed — original kept")));
        return false;
    }
    saved = std::max<qint64>(0, original - new_size);
    disposition = Message(QStringLiteral("Original kept. You can safely delete it when ready."));
    locked([&] { job.output_path = encode_target; });

    // Subtitles the new file could not take (picture subtitles into MP4, for
    // one): the user must know, and the original is what still has them.
    subtitles_lost = std::max(0, media.subtitle_streams - written.subtitles);
    if (subtitles_lost > 0) {
        const QString lost = QString::number(subtitles_lost);
        const QString tracks = QString::number(media.subtitle_streams);
        log(LOG_FRIENDLY, Message(QStringLiteral("“{name}”: {lost} of the original's {tracks} subtitle tracks could "
                                                 "not be carried into the new {container} file — keep the original "
                                                 "if you need them."),
                                  {{"name", name}, {"lost", lost}, {"tracks", tracks}, {"container", container.toUpper()}}));
        disposition = Message(QStringLiteral("Original kept — the new file lacks {lost} of its {tracks} subtitle "
                                             "tracks, so keep the original if you need them."),
                              {{"lost", lost}, {"tracks", tracks}});
    }

    // A size target the result overshoots by more than the projection can
    // promise: kept (it is still smaller than the source), but said plainly.
    if (size_mode && !smallest && s.target_size_bytes > 0
        && new_size > s.target_size_bytes * (1.0 + analysis::SIZE_TARGET_TOLERANCE)) {
        const qint64 over = new_size - s.target_size_bytes;
        const QString pct = QString::number(over * 100.0 / s.target_size_bytes, 'f', 0);
        const QString target = jobs::human_target_size(s.target_size_bytes);
        log(LOG_FRIENDLY, Message(QStringLiteral("“{name}” came out at {size} — {over} ({pct}%) over your {target} "
                                                 "target."),
                                  {{"name", name},
                                   {"size", jobs::human_size(new_size)},
                                   {"over", jobs::human_size(over)},
                                   {"pct", pct},
                                   {"target", target}}));
        size_note = Message(QStringLiteral(" The new file is {over} ({pct}%) over the {target} target."),
                            {{"over", jobs::human_size(over)}, {"pct", pct}, {"target", target}});
    }
    return true;
}

// Replace mode: the original goes only now that the new file exists, passed
// its check and the keep rule, and holds everything it had.
void FileRun::replace_original()
{
    State &run = m_run;
    FileJob &job = m_job;
    const jobs::JobSettings &s = m_settings;
    const QString &name = m_name;
    const probe::MediaInfo &media = run.media;
    const QString &container = run.container;
    const QString &folder = run.folder;
    const QString &suffix = run.suffix;
    const QString &final_path = run.final_path;
    const QString &encode_target = run.encode_target;
    const int &subtitles_lost = run.subtitles_lost;
    Message &disposition = run.disposition;

    if (s.replace_original && subtitles_lost > 0) {
        const QString target = jobs::unique_output_path(job.path, folder, container, suffix);
        QFile result(encode_target);
        if (result.rename(target))
            locked([&] { job.output_path = target; });
        else
            log(LOG_TECHNICAL,
                QStringLiteral("rename %1 -> %2 failed: %3").arg(encode_target, target, result.errorString()));
        QString kept_as;
        locked([&] { kept_as = QFileInfo(job.output_path).fileName(); });
        disposition = Message(QStringLiteral("Original kept: the new file lacks {lost} of its {tracks} subtitle "
                                             "tracks, so Replace mode left the original in place. The new file is "
                                             "named “{name}”."),
                              {{"lost", QString::number(subtitles_lost)},
                               {"tracks", QString::number(media.subtitle_streams)},
                               {"name", kept_as}});
    } else if (s.replace_original) {
        QString trash_error;
        if (!m_tools.trash(job.path, &trash_error)) {
            // Replace mode hands the original to the trash, never to deletion:
            // where the trash will not take it (a stick or share without one,
            // a full or read-only trash), the original stays and the new file
            // takes the name an ordinary run gives it.
            log(LOG_TECHNICAL, QStringLiteral("could not move %1 to the trash (%2) -- the original stays where it "
                                              "is; the new file keeps the usual name.")
                                   .arg(name, trash_error));
            const QString target = jobs::unique_output_path(job.path, folder, container, suffix);
            QFile result(encode_target);
            if (result.rename(target))
                locked([&] { job.output_path = target; });
            else
                log(LOG_TECHNICAL,
                    QStringLiteral("rename %1 -> %2 failed: %3").arg(encode_target, target, result.errorString()));
            QString kept_as;
            locked([&] { kept_as = QFileInfo(job.output_path).fileName(); });
            disposition = Message(QStringLiteral("Original kept: it couldn't be moved to the Recycle Bin, so Replace "
                                                 "mode left it in place. The new file is named “{name}”."),
                                  {{"name", kept_as}});
            return;
        }
        disposition = Message(QStringLiteral("Original moved to the Recycle Bin."));
        // With the source gone, a file that still holds the final name is
        // someone else's: it is never overwritten.
        const QString target =
            QFileInfo::exists(final_path) ? jobs::unique_output_path(job.path, folder, container, suffix) : final_path;
        // QFile::rename never replaces an existing file.
        QFile result(encode_target);
        if (result.rename(target)) {
            locked([&] { job.output_path = target; });
            if (target != final_path) {
                log(LOG_TECHNICAL, QStringLiteral("replace: %1 belongs to another file -- the new "
                                                  "file was named %2 instead.")
                                       .arg(final_path, target));
                disposition +=
                    Message(QStringLiteral(" “{taken}” already belongs to another file, so the new "
                                           "file is named “{name}”."),
                            {{"taken", QFileInfo(final_path).fileName()}, {"name", QFileInfo(target).fileName()}});
            }
        } else {
            log(LOG_TECHNICAL,
                QStringLiteral("rename %1 -> %2 failed: %3").arg(encode_target, target, result.errorString()));
            disposition += Message(QStringLiteral(" (the new file kept a temporary name — you can rename it.)"));
        }
    }
}

// The job marked done and the result reported; the bytes saved.
qint64 FileRun::finish()
{
    State &run = m_run;
    FileJob &job = m_job;
    const QString &name = m_name;
    const qint64 original = run.media.size;
    const qint64 &saved = run.saved;
    Message &disposition = run.disposition;
    const Message &size_note = run.size_note;

    disposition += size_note;
    const double pct = original > 0 ? saved * 100.0 / original : 0.0;
    locked([&] {
        job.level = run.manual || run.size_mode ? 0 : m_settings.slider;
        if (run.chosen) {
            job.metric = run.chosen->metric;
            job.score = run.chosen->score;
        }
        job.score_windows = run.score_windows;
    });
    const QString saved_text = jobs::human_size(saved);
    const QString pct_text = QString::number(pct, 'f', 0);
    mark(FileStatus::DONE, Message(QStringLiteral("Saved {size} ({pct}% smaller)"), {{"size", saved_text}, {"pct", pct_text}}));
    log(LOG_FRIENDLY, Message(QStringLiteral("Finished “{name}” — saved {size} ({pct}% smaller)"),
                              {{"name", name}, {"size", saved_text}, {"pct", pct_text}}));
    QString output_path;
    locked([&] { output_path = job.output_path; });
    if (m_hooks.done)
        m_hooks.done(saved, output_path, disposition);
    return saved;
}

} // namespace duvudado::worker
