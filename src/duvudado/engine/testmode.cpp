/*
 * Renders every quality level of one video twice, once at normal effort and once at extra effort,
 * scores each output, and writes a plain-text test report. The worker's process_test_mode probes
 * the file, then takes a cached quality ladder or rebuilds it so that every rung is verified on
 * both tracks. It then encodes and scores the renders in order, plain track first, collecting a
 * RenderRow for each. Those rows and the ladder go into a ReportInput. build_report passes it to
 * report_lines, which lays out the header, ladder table, render table, checks and fixed guide in a
 * set order.
 */
#include "duvudado/engine/testmode.h"

#include "duvudado/appinfo.h"
#include "duvudado/engine/analysis/ladder_build.h"
#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/analysis/source_checks.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/encoder.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/file_run.h"
#include "duvudado/engine/frame_count.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/tools.h"
#include "duvudado/engine/worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace duvudado::testmode {

namespace {

// Binary megabyte: 1048576 bytes, so every size in the report and in the friendly log is in MiB.
constexpr double MB = 1048576.0;

// Divides by MB and formats with a fixed number of decimals; for example, 1572864 bytes with 2
// decimals gives "1.50".
QString mb(qint64 bytes, int decimals)
{
    return QString::number(bytes / MB, 'f', decimals);
}

// Pads with spaces up to width. leftJustified does not truncate by default, so text longer than
// width pushes the following columns right.
QString left(const QString &text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '));
}

// Right-aligns by padding on the left. As with left, longer text overflows instead of being cut.
QString right(const QString &text, int width)
{
    return text.rightJustified(width, QLatin1Char(' '));
}

QString tier_name(bool extra)
{
    return extra ? QStringLiteral("extra effort") : QStringLiteral("normal effort");
}

// Uses a strict greater-than, so a height equal to the trigger is not 4K-class. process_test_mode
// repeats this exact comparison for four_k, so change both together.
bool is_4k_class(int height)
{
    return height > analysis::SCORE_HEIGHT_4K_TRIGGER;
}

// Built once on first use. The text quotes the labels of the check lines emitted by report_lines,
// so renaming a check means editing this guide too.
const QStringList &guide_lines()
{
    static const QStringList lines = {
        QStringLiteral("  1. Every 'Checks' line above should say YES. A NO points at a specific problem:"),
        QStringLiteral("     - 'all unique size' NO  -> two levels collided (the one rule that must never break)."),
        QStringLiteral("     - 'Size increases Q1->Q10' NO -> the ladder is out of order."),
        QStringLiteral("     - 'Extra effort never bigger' NO -> extra effort handed back a bigger file (report it)."),
        QStringLiteral("     - 'Top levels faithful at true 4K' NO -> Q8-Q10 look soft at real 4K; note which source."),
        QStringLiteral("  2. Compare the 'Score' (fast 1440p) and 'true-4K' columns for the top levels. A big gap"),
        QStringLiteral("     (e.g. 99 vs 94) means the fast score was flattering and the real 4K detail is the thing"),
        QStringLiteral("     to eyeball. Open the Q10 output and the original side by side at 100% zoom."),
        QStringLiteral("  3. Open the finished files in the output folder and watch them at full screen. If any"),
        QStringLiteral("     look worse than its score suggests, send this log plus that file and the original."),
    };
    return lines;
}

const QStringList &test_video_lines()
{
    static const QStringList lines = {
        QStringLiteral("  - A HIGH-DETAIL 4K clip: gravel, grass, foliage, hair, wood grain, water spray. This is"),
        QStringLiteral("    the hardest case and where softening shows first (e.g. your testvideo.MP4)."),
        QStringLiteral("  - A SMOOTH 4K clip: skin, sky, plain walls, slow pans. Should compress hard and stay"),
        QStringLiteral("    faithful with big savings (e.g. your C0001.MP4)."),
        QStringLiteral("  - A LOW-RESOLUTION clip (<=1080p) and an OLD-FORMAT clip (.avi / .mpg) to confirm the"),
        QStringLiteral("    non-4K paths still behave and never grow."),
        QStringLiteral("  - A very SHORT clip (a few seconds) and a LONG clip (minutes) to check sampling and"),
        QStringLiteral("    timing at both extremes."),
        QStringLiteral("  - An ALREADY-COMPRESSED clip (a previous Duvudado output) to confirm it is left alone /"),
        QStringLiteral("    marked 'already well compressed' rather than grown."),
    };
    return lines;
}

// Formats levels in list order; for example, {3, 7} gives "Q3, Q7" and an empty list gives an
// empty string.
QString levels_text(const QList<int> &levels)
{
    QStringList parts;
    for (int level : levels)
        parts << QStringLiteral("Q%1").arg(level);
    return parts.join(QStringLiteral(", "));
}

} // namespace

// Filename suffix for one render; for example, (4, true) gives "_testglonch_Q4+" and (4, false)
// gives "_testglonch_Q4". Because level and effort are both encoded, the twenty outputs of one
// source get distinct names.
QString render_suffix(int level, bool extra)
{
    return QStringLiteral("_testglonch_Q%1%2").arg(level).arg(extra ? QStringLiteral("+") : QString());
}

// Tests three height bands from the top down, matching how process_test_mode picks score_height:
// above the 4K trigger the score is taken at SCORE_HEIGHT_4K, above SCORE_HEIGHT_FAST at that
// height, otherwise at native resolution.
QString scoring_note(int height, const QString &metric)
{
    if (is_4k_class(height))
        return QStringLiteral("source is %1p (4K-class) → quality judged at %2p using the 4K %3 model")
            .arg(QString::number(height), QString::number(analysis::SCORE_HEIGHT_4K), metric);
    if (height > analysis::SCORE_HEIGHT_FAST)
        return QStringLiteral("source is %1p → quality judged at %2p")
            .arg(QString::number(height), QString::number(analysis::SCORE_HEIGHT_FAST));
    return QStringLiteral("source is %1p → quality judged at native resolution").arg(height);
}

// Returns the report as separate lines without newlines. When the ladder is empty its section is
// left out, and the true-4K column and the 4K check appear only under the conditions tested below.
QStringList report_lines(const ReportInput &in)
{
    QStringList out;

    // 1. Head.
    out << appinfo::APP_NAME + QStringLiteral(" — TEST MODE log");
    out << QString(48, QLatin1Char('='));
    out << QStringLiteral("File:      ") + in.name;
    out << QStringLiteral("Original:  %1 MB (%2x%3, %4s)")
               .arg(mb(in.size, 2), QString::number(in.width), QString::number(in.height),
                    QString::number(in.duration, 'f', 1));
    out << QStringLiteral("Encoder:   %1 (%2) [normal effort]").arg(in.plain_label, in.plain_key);
    // A second encoder line appears only when the extra track resolved to a different encoder key
    // than the plain track.
    if (in.extra_key != in.plain_key)
        out << QString(11, QLatin1Char(' '))
                   + QStringLiteral("%1 (%2) [extra effort -- routed to the software encoder for "
                                    "this output format]")
                         .arg(in.extra_label, in.extra_key);
    out << QStringLiteral("Metric:    %1 (measured vs. true source)").arg(in.metric);
    out << QStringLiteral("Generated: ") + in.generated.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    out << QString();

    // 2. The ladder.
    if (!in.ladder.rungs.isEmpty()) {
        out << QStringLiteral("Analysis (what the quality ladder decided)");
        out << QString(42, QLatin1Char('-'));
        out << QStringLiteral("  Scoring: %1.").arg(scoring_note(in.height, in.metric));
        out << QString();
        out << QStringLiteral("  ") + left(QStringLiteral("Level"), 7) + right(QStringLiteral("Res"), 7)
                   + right(QStringLiteral("MaxRate"), 10) + right(QStringLiteral("Pred.score"), 12)
                   + right(QStringLiteral("Est.size(MB)"), 14) + QStringLiteral("   Notes");
        out << QStringLiteral("  ") + QString(58, QLatin1Char('-'));
        // Walks levels 1..LEVELS in order and silently skips levels the ladder lacks, so rungs
        // outside that range are never listed.
        for (int level = 1; level <= LEVELS; ++level) {
            const auto it = in.ladder.rungs.constFind(level);
            if (it == in.ladder.rungs.constEnd())
                continue;
            const analysis::LadderRung &rung = *it;
            QStringList notes;
            if (rung.downshifted)
                notes << QStringLiteral("downshifted");
            if (rung.clamped)
                notes << QStringLiteral("clamped (source can't reach this target)");
            // A rung counts as predicted if either track is unverified, even when the other track
            // is verified.
            if (!rung.verified || !rung.verified_extra)
                notes << QStringLiteral("predicted (not yet verified with real test encodes)");
            // An empty scale_height means the rung keeps the source resolution. An empty maxrate
            // means no rate cap.
            const QString res = rung.scale_height ? QStringLiteral("%1p").arg(*rung.scale_height)
                                                  : QStringLiteral("source");
            const QString rate = rung.maxrate_kbps ? QStringLiteral("%1k").arg(*rung.maxrate_kbps)
                                                   : QStringLiteral("—");
            const QString estimate = rung.est_size ? mb(rung.est_size, 2) : QStringLiteral("0.00");
            out << QStringLiteral("  Q") + left(QString::number(level), 6) + right(res, 7)
                       + right(rate, 10) + right(QString::number(rung.score, 'f', 3), 12)
                       + right(estimate, 14) + QStringLiteral("   ")
                       + notes.join(QStringLiteral(", "));
        }
        out << QString();
    }

    // 3. The renders.
    const bool full_column = std::any_of(in.rows.cbegin(), in.rows.cend(),
                                         [](const RenderRow &row) { return row.full_score.has_value(); });
    QString heading = left(QStringLiteral("Level"), 8) + left(QStringLiteral("Effort"), 10)
                      + right(QStringLiteral("Size (MB)"), 12) + right(QStringLiteral("  Score"), 10);
    if (full_column)
        heading += right(QStringLiteral(" true-4K"), 10);
    heading += QStringLiteral("   File");
    out << heading;
    // The underline length follows the heading, whose width depends on whether the true-4K column
    // is present.
    out << QString(heading.size(), QLatin1Char('-'));
    for (const RenderRow &row : in.rows) {
        // "Q" plus a 7-wide level makes 8 characters, lining up with the 8-wide "Level" heading.
        QString line = QStringLiteral("Q") + left(QString::number(row.level), 7)
                       + left(row.extra ? QStringLiteral("extra") : QStringLiteral("normal"), 10)
                       + right(mb(row.size, 2), 12)
                       + right(row.score ? QString::number(*row.score, 'f', 4) : QStringLiteral("n/a"), 10);
        if (full_column)
            line += right(row.full_score ? QString::number(*row.full_score, 'f', 4)
                                         : QStringLiteral("—"),
                          10);
        line += QStringLiteral("   ") + QFileInfo(row.path).fileName();
        out << line;
    }

    // 4. What the full-resolution column means.
    if (full_column) {
        out << QString();
        out << QStringLiteral("  'Score' is judged at 1440p (fast); 'true-4K' is the honest "
                              "full-resolution score for the top levels");
        out << QStringLiteral("  -- if they diverge, the file looks worse at real 4K than the fast "
                              "score suggests.");
    }

    // 5. Checks.
    out << QString() << QStringLiteral("Checks") << QStringLiteral("------");
    // Copies the rows of one effort tier, keeping their input order.
    const auto tier_rows = [&in](bool extra) {
        QList<RenderRow> rows;
        for (const RenderRow &row : in.rows)
            if (row.extra == extra)
                rows << row;
        return rows;
    };
    // Groups each tier's rows by exact byte size. order keeps sizes in first-seen order, so
    // collisions are listed in render order rather than QMap's sorted order. For example, if Q3
    // and Q4 are both 2097152 bytes, the line reads "2.00 MB shared by: Q3, Q4". A tier with no
    // rows reports YES.
    for (bool extra : {false, true}) {
        const QList<RenderRow> rows = tier_rows(extra);
        QList<qint64> order;            // sizes in order of first appearance
        QMap<qint64, QList<int>> holders;
        for (const RenderRow &row : rows) {
            if (!holders.contains(row.size))
                order << row.size;
            holders[row.size] << row.level;
        }
        const bool collision = std::any_of(order.cbegin(), order.cend(),
                                           [&holders](qint64 size) { return holders[size].size() > 1; });
        out << QStringLiteral("  Q1–Q10 all unique size (%1): %2")
                   .arg(tier_name(extra), collision ? QStringLiteral("NO — collision!") : QStringLiteral("YES"));
        if (collision) {
            for (qint64 size : std::as_const(order))
                if (holders[size].size() > 1)
                    out << QStringLiteral("    %1 MB shared by: %2").arg(mb(size, 2), levels_text(holders[size]));
        }
    }
    // Requires every level 1..LEVELS to be present and strictly larger than the one below it. A
    // missing level or two equal sizes, such as Q5 and Q6 both 10 MB, gives NO. insert overwrites,
    // so the last row per level wins.
    for (bool extra : {false, true}) {
        QMap<int, qint64> by_level;
        for (const RenderRow &row : tier_rows(extra))
            by_level.insert(row.level, row.size);
        bool rising = true;
        for (int level = 1; level < LEVELS; ++level) {
            if (!by_level.contains(level) || !by_level.contains(level + 1)
                || by_level.value(level + 1) <= by_level.value(level)) {
                rising = false;
                break;
            }
        }
        out << QStringLiteral("  Size increases Q1→Q10 (%1): %2")
                   .arg(tier_name(extra), rising ? QStringLiteral("YES") : QStringLiteral("NO"));
    }
    {
        // Pairs the two tiers by level, again keeping the last row per level, and compares only
        // levels present in both. Each level where extra is larger prints its own line before the
        // summary. Equal sizes are listed separately and do not fail the check.
        QMap<int, qint64> plain;
        QMap<int, qint64> extra;
        for (const RenderRow &row : in.rows)
            (row.extra ? extra : plain).insert(row.level, row.size);
        bool bigger = false;
        QList<int> equal;
        for (auto it = plain.constBegin(); it != plain.constEnd(); ++it) {
            if (!extra.contains(it.key()))
                continue;
            const qint64 e = extra.value(it.key());
            if (e > it.value()) {
                bigger = true;
                out << QStringLiteral("    Q%1: extra effort BIGGER (%2 > %3 MB) — should not happen")
                           .arg(QString::number(it.key()), mb(e, 2), mb(it.value(), 2));
            } else if (e == it.value()) {
                equal << it.key();
            }
        }
        out << QStringLiteral("  Extra effort never bigger than normal: %1")
                   .arg(bigger ? QStringLiteral("NO — see above") : QStringLiteral("YES"));
        if (!equal.isEmpty())
            out << QStringLiteral("  (Extra effort matched normal effort — no smaller file was "
                                  "possible — at: %1)")
                       .arg(levels_text(equal));
    }
    // Runs only for 4K-class sources. Rows without a full-resolution score are skipped, so the
    // check reads YES when none were scored that way.
    if (is_4k_class(in.height)) {
        QList<RenderRow> ordered = in.rows;
        // Stable sort by level, with normal before extra at the same level, so warnings come out
        // in ladder order whatever order the rows arrive in.
        std::stable_sort(ordered.begin(), ordered.end(), [](const RenderRow &a, const RenderRow &b) {
            return a.level != b.level ? a.level < b.level : (!a.extra && b.extra);
        });
        // Only the exact string "VMAF" selects the VMAF floors. Any other metric name uses the
        // SSIM floors.
        const bool vmaf = in.metric == QLatin1String("VMAF");
        bool short_fall = false;
        for (const RenderRow &row : std::as_const(ordered)) {
            if (!row.full_score)
                continue;
            const double floor = vmaf ? analysis::VERIFY_4K_VMAF_FLOOR(row.level)
                                      : analysis::VERIFY_4K_SSIM_FLOOR(row.level);
            if (*row.full_score < floor) {
                short_fall = true;
                out << QStringLiteral("  Q%1%2: true-4K %3 %4 is BELOW the faithfulness floor %5 — "
                                      "this level may look soft at real 4K on this source.")
                           .arg(QString::number(row.level), row.extra ? QStringLiteral("+") : QString(),
                                in.metric, QString::number(*row.full_score, 'f', 3),
                                QString::number(floor, 'f', 3));
            }
        }
        out << QStringLiteral("  Top levels faithful at true 4K: %1")
                   .arg(short_fall ? QStringLiteral("NO — see above") : QStringLiteral("YES"));
    }

    // 6. The fixed guide.
    out << QString() << QStringLiteral("How to read this log (self-test guide)")
        << QString(38, QLatin1Char('-'));
    out << guide_lines();
    out << QString() << QStringLiteral("Recommended test videos (cover these cases)")
        << QString(42, QLatin1Char('-'));
    out << test_video_lines();
    out << QString();
    return out;
}

// Joins the lines with '\n' and adds one trailing newline, so the file ends with a line break.
QString build_report(const ReportInput &input)
{
    return report_lines(input).join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace duvudado::testmode

// ---------------------------------------------------------------------------

namespace duvudado::worker {

using jobs::FileJob;
using jobs::FileStatus;

// Runs the whole test for one job and returns 0 once the report step is reached. Missing encoders,
// a ladder without a recipe for a level, and encode errors throw, abandoning the test without a
// report. Cancellation is checked before each render. A scoring failure only loses that one score.
qint64 GlonchWorker::process_test_mode(FileJob &job)
{
    using namespace testmode;
    const jobs::JobSettings &s = m_settings;
    const QString name = job.name();
    const LogFn tech = technical_log();
    const CancelFn cancel = cancel_fn(job);

    // 1. Setup.
    const QString output_codec = s.advanced ? (s.encoder_key.startsWith(QLatin1String("hevc"))
                                                   ? QStringLiteral("hevc")
                                                   : QStringLiteral("av1"))
                                            : jobs::name_of(s.output_format);
    // The extra-effort spec may resolve to a different encoder than the plain one. If either is
    // missing, the test fails before any file is probed.
    const codecs::EncoderSpecPtr plain = codecs::resolve(s.encoder_key);
    const codecs::EncoderSpecPtr extra_spec =
        codecs::effective_encoder_spec(s.encoder_key, true, output_codec);
    if (!plain || !extra_spec)
        throw Failure(QStringLiteral("No encoder is available for %1.").arg(output_codec));
    // The ladder cache is keyed by the plain track's effective encoder key, for both tracks.
    const QString cache_key = codecs::effective_encoder_key(s.encoder_key, false, output_codec);

    mark(job, FileStatus::ANALYZING, Message());
    log_line(LOG_FRIENDLY,
             Message(QStringLiteral("TEST MODE: rendering every quality level for “{name}” (this will take a while)…"),
                     {{"name", name}}));
    phase(job, Message(QStringLiteral("Test mode: opening your video file…")));
    progress(job, -1.0);

    const probe::MediaInfo media = probe::probe(job.path);
    update_job([&] { job.original_size = media.size; });

    const QString container = encoder::output_container(s, *plain);
    const bool use_vmaf = tools::has_libvmaf();
    const QString metric = use_vmaf ? QStringLiteral("VMAF") : QStringLiteral("SSIM");
    // Encodes in 10-bit if the settings ask for it or the source already is 10-bit.
    const bool ten_bit = s.pix_fmt_10bit || media.is_ten_bit();

    // 2. A ladder verified on every rung of both tracks.
    phase(job, Message(QStringLiteral("Test mode: checking how much we can compress…")));
    const QString file_key = cache::file_key(job.path);
    const QString geometry = ladder_geometry(media.width, media.height, media.fps);
    // found reports whether any cached entry existed. It is used only to explain why a rebuild
    // follows.
    bool found = false;
    std::optional<analysis::Ladder> ladder =
        stored_ladder(name, file_key, cache_key, ten_bit, geometry, tech, &found);
    // A cached ladder is reused only if it has rungs and every rung is verified on both tracks;
    // one estimated rung forces a full rebuild. Completeness over levels 1..LEVELS is not checked
    // here; the render loop throws on a missing level.
    const bool complete = ladder && !ladder->rungs.isEmpty()
                          && std::all_of(ladder->rungs.keyBegin(), ladder->rungs.keyEnd(),
                                         [&ladder](int level) {
                                             return ladder->verified_on(level, false)
                                                    && ladder->verified_on(level, true);
                                         });
    if (!complete) {
        if (found)
            log_line(LOG_TECHNICAL, QStringLiteral("test mode: cached ladder has estimated (unverified) "
                                               "levels -- rebuilding the full verified ladder for "
                                               "the test matrix."));
        // The rebuild is thorough, not fast, includes the extra track and has no time limit. The
        // cancel and log callbacks let this long step be stopped and traced.
        analysis::LadderBuildOptions options;
        options.fast = false;
        options.want_extra = true;
        options.time_budget_s = analysis::LADDER_UNLIMITED_TIME_BUDGET_S;
        options.audio_rules = encoder::audio_rules(s, *plain);
        options.cancel = cancel;
        options.log = tech;
        ladder = analysis::build_verified_ladder(media, *plain, s.effective_effort(), ten_bit, options);
        // Storing the verified ladder under the same keys lets the next test run on this file skip
        // the rebuild.
        cache::store_ladder(file_key, cache_key, ten_bit, ladder->as_dict(), name, geometry);
    }

    // 3. Twenty renders: the plain track, then the extra track.
    std::optional<int> score_height;
    // Picks the scoring heights by band. Above the 4K trigger, both are SCORE_HEIGHT_4K. Above
    // SCORE_HEIGHT_FAST, both are SCORE_HEIGHT_FAST. At or below it, score_height stays empty and
    // ref_height is the source height.
    std::optional<int> ref_height = media.height;
    if (media.height > analysis::SCORE_HEIGHT_4K_TRIGGER)
        score_height = ref_height = analysis::SCORE_HEIGHT_4K;
    else if (media.height > analysis::SCORE_HEIGHT_FAST)
        score_height = ref_height = analysis::SCORE_HEIGHT_FAST;
    const bool four_k = media.height > analysis::SCORE_HEIGHT_4K_TRIGGER;
    // Every render is scored against the whole source: its packets are
    // counted once, not once or twice per render.
    const std::optional<frame_count::VideoCount> source_count = frame_count::count_video(job.path);

    QList<RenderRow> rows;
    // number counts renders across both tracks, so the extra track continues from LEVELS and
    // progress keeps rising through the whole test.
    int number = 0;
    for (bool extra : {false, true}) {
        for (int level = 1; level <= LEVELS; ++level, ++number) {
            // Checked both before and after the pause wait, so a cancel issued while paused stops
            // the job before the next render starts.
            check_cancel(job);
            wait_for_unpause();
            check_cancel(job);

            // A missing level aborts the test. Renders already written stay on disk, and no report
            // is produced.
            const auto it = ladder->rungs.constFind(level);
            if (it == ladder->rungs.constEnd())
                throw Failure(QStringLiteral("The quality ladder has no recipe for level %1.").arg(level));
            const analysis::LadderRung &rung = *it;
            const int p = extra ? rung.p_extra : rung.p;
            const jobs::Effort effort = extra ? rung.effort_extra : rung.effort;
            const bool two_pass = extra ? rung.two_pass_extra : rung.two_pass;
            const qint64 estimate = extra ? rung.est_size_extra : rung.est_size;

            const QString out_path = jobs::reserve_output_path(job.path, s.output_dir, container,
                                                               render_suffix(level, extra));
            phase(job, Message(QStringLiteral("Test mode: glonching Q{n} {effort}"),
                               {{"n", QString::number(level)},
                                {"effort", extra ? Message(QStringLiteral("(extra effort)"))
                                                 : Message(QStringLiteral("(normal)"))}}));
            mark(job, FileStatus::GLONCHING, Message());

            // Each render gets its own copy of the settings with the slider set to this level and
            // the effort tier flag; m_settings is left unchanged.
            jobs::JobSettings render_settings = s;
            render_settings.slider = level;
            render_settings.extra_effort = extra;

            // Extra-track renders fall back to the plain spec when the rung says so.
            const codecs::EncoderSpec &spec =
                extra && !rung.extra_uses_plain_spec ? *extra_spec : *plain;

            // Two-pass target rate: the estimated file size minus audio and container overhead (at
            // least 1 byte), converted to kbit/s over the duration, with a floor of 50. For
            // example, a 50000000-byte estimate with 2000000 bytes of overhead over 60 s gives
            // 48000000*8/60/1000 = 6400. The rate stays 0 without two-pass or without a positive
            // duration.
            int two_pass_kbps = 0;
            if (two_pass && media.duration > 0.0) {
                const qint64 video_bytes = std::max<qint64>(
                    1, estimate - analysis::_size_overhead(media, encoder::audio_rules(render_settings, spec),
                                                           ladder->written_audio));
                two_pass_kbps = std::max<int>(
                    50, static_cast<int>(video_bytes * 8.0 / media.duration / 1000.0));
            }

            encoder::EncodeOptions options;
            const int index = number;
            // index is captured by value because number keeps changing. Overall progress is (index
            // + clamped fraction) / RENDER_COUNT; for example, render 12 at half done reports 12.5
            // / RENDER_COUNT.
            options.progress_cb = [this, &job, index](double fraction, double eta, qint64) {
                const double clamped = std::clamp(fraction, 0.0, 1.0);
                progress(job, (index + clamped) / RENDER_COUNT, _eta_text(eta));
            };
            options.cancel_cb = cancel;
            options.log_cb = tech;
            options.scale_height = rung.scale_height;
            options.maxrate_kbps = rung.maxrate_kbps;
            options.effort = effort;
            options.ten_bit = ten_bit;
            options.two_pass_vbr_kbps = two_pass_kbps;
            // Hardware-accelerated input is requested only for extra-track renders whose encoder
            // spec is not a hardware one.
            options.use_hwaccel = extra && !spec.hardware;
            // Registers the running encoder process with the worker. It is cleared again on both
            // success and failure, so no finished process stays active.
            options.proc_cb = [this](QProcess *child) { set_active_proc(child); };
            try {
                encoder::encode(media, render_settings, spec, p, out_path, options);
                set_active_proc(nullptr);
            } catch (...) {
                set_active_proc(nullptr);
                if (QFileInfo::exists(out_path))
                    QFile::remove(out_path);
                throw;
            }

            RenderRow row;
            row.level = level;
            row.extra = extra;
            row.path = out_path;
            // The size is read from disk after encoding, so it reflects the real output rather
            // than the ladder's estimate.
            row.size = QFileInfo(out_path).size();
            // Scoring failures are logged and leave score empty, which the report prints as "n/a".
            // The render still counts.
            try {
                row.score = analysis::_score(job.path, out_path, use_vmaf, tech, true, score_height,
                                             ref_height, source_count);
            } catch (const std::exception &error) {
                // Uses Failure's own message when the exception is a Failure, and what()
                // otherwise.
                const QString text = dynamic_cast<const Failure *>(&error)
                                         ? static_cast<const Failure &>(error).message()
                                         : QString::fromUtf8(error.what());
                log_line(LOG_TECHNICAL,
                     QStringLiteral("test-mode score failed for %1: %2").arg(out_path, text));
            }
            // A second, full-resolution score is taken only for 4K-class sources at the levels in
            // VERIFY_4K_LEVELS. It is measured against the source at its own height, with no
            // reduced scoring height.
            if (four_k && std::find(analysis::VERIFY_4K_LEVELS.cbegin(),
                                    analysis::VERIFY_4K_LEVELS.cend(), level)
                              != analysis::VERIFY_4K_LEVELS.cend()) {
                try {
                    row.full_score = analysis::_score(job.path, out_path, use_vmaf, tech, false,
                                                      std::nullopt, media.height, source_count);
                } catch (const std::exception &error) {
                    const QString text = dynamic_cast<const Failure *>(&error)
                                             ? static_cast<const Failure &>(error).message()
                                             : QString::fromUtf8(error.what());
                    log_line(LOG_TECHNICAL,
                         QStringLiteral("test-mode true-4K score failed for %1: %2").arg(out_path, text));
                }
            }
            rows << row;

            // "+" marks the extra track, and a space keeps plain lines the same width. Sizes are
            // shown in MiB with one decimal.
            Message line(QStringLiteral("TEST Q{level}{mark} → {megabytes} MB"),
                         {{"level", QString::number(level)},
                          {"mark", extra ? QStringLiteral("+") : QStringLiteral(" ")},
                          {"megabytes", QString::number(row.size / 1048576.0, 'f', 1)}});
            if (row.score)
                line += Message(QStringLiteral(", score {score}"), {{"score", QString::number(*row.score, 'f', 4)}});
            if (row.full_score)
                line += Message(QStringLiteral(", true-4K {score}"),
                                {{"score", QString::number(*row.full_score, 'f', 4)}});
            log_line(LOG_FRIENDLY, line);
        }
    }

    // 4. Report and finish.
    ReportInput input;
    input.name = name;
    input.size = media.size;
    input.width = media.width;
    input.height = media.height;
    input.duration = media.duration;
    input.plain_label = plain->label;
    input.plain_key = plain->key;
    input.extra_label = extra_spec->label;
    input.extra_key = extra_spec->key;
    input.metric = metric;
    input.generated = QDateTime::currentDateTime();
    input.ladder = *ladder;
    input.rows = rows;

    // The report goes to the output folder, or next to the source when no output folder is set.
    const QString folder = !s.output_dir.isEmpty() ? s.output_dir : QFileInfo(job.path).absolutePath();
    const QString report_path = QDir(folder).filePath(REPORT_NAME);
    // QSaveFile replaces the target only on commit, so a failed write leaves no half-written
    // report. The failure is only logged, and the job still ends as DONE.
    QSaveFile report(report_path);
    const QByteArray bytes = build_report(input).toUtf8();
    if (!report.open(QIODevice::WriteOnly) || report.write(bytes) != bytes.size() || !report.commit())
        log_line(LOG_TECHNICAL, QStringLiteral("could not write testmode_log.txt: ") + report.errorString());

    // rows holds one entry per render, since any render that fails to encode throws before
    // reaching this point.
    const QString count = QString::number(rows.size());
    log_line(LOG_FRIENDLY, Message(QStringLiteral("TEST MODE complete — wrote {report path}"), {{"report path", report_path}}));
    mark(job, FileStatus::DONE, Message(QStringLiteral("Test mode: rendered {count} files"), {{"count", count}}));
    // Reports the finished job with 0 and the report path rather than an output file.
    emit fileDone(job.id, 0, report_path,
                  Message(QStringLiteral("Test mode rendered {count} files. See testmode_log.txt."), {{"count", count}}));
    return 0;
}

} // namespace duvudado::worker
