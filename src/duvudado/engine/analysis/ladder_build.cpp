#include "duvudado/engine/analysis/ladder_build.h"

#include "duvudado/engine/analysis/source_checks.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/quality.h"
#include "duvudado/engine/tools.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace duvudado::analysis {

// ------------------------------------------------------------ pure helpers

int _round_half_even(double x)
{
    const double fl = std::floor(x);
    const double diff = x - fl;
    if (diff < 0.5)
        return int(fl);
    if (diff > 0.5)
        return int(fl) + 1;
    return std::fmod(fl, 2.0) == 0.0 ? int(fl) : int(fl) + 1;
}

std::optional<int> _reference_height(int source_height)
{
    if (source_height > SCORE_HEIGHT_4K_TRIGGER)
        return SCORE_HEIGHT_4K;
    if (source_height > SCORE_HEIGHT_FAST)
        return SCORE_HEIGHT_FAST;
    return std::nullopt;
}

double _byte_factor(int source_height, std::optional<int> ref_height)
{
    if (!ref_height || *ref_height <= 0)
        return 1.0;
    const double r = double(source_height) / double(*ref_height);
    return r * r;
}

double _most_footage(int source_height)
{
    if (source_height > 1440)
        return 7.0;
    if (source_height > 1080)
        return 9.0;
    return LADDER_MAX_SAMPLE_SECONDS;
}

ReferenceWindows _shorten_windows(const SampleSet &windows, int source_height)
{
    ReferenceWindows out;
    out.windows = windows;
    double total = 0.0;
    for (const SampleWindow &w : windows)
        total += w.length;
    const double most = _most_footage(source_height);
    if (total > most) {
        const double k = most / total;
        total = 0.0;
        for (SampleWindow &w : out.windows) {
            w.length = std::max(LADDER_MIN_WINDOW_SECONDS, w.length * k);
            total += w.length;
        }
    }
    out.seclen = total;
    return out;
}

int _estimated_encodes(int windows, bool focused, bool extra)
{
    const int w = std::max(1, windows);
    const int levels = focused ? 1 : 10;
    const int tracks = extra ? 2 : 1;
    return std::max(1, (5 + levels) * w * tracks);
}

std::optional<int> _encode_budget(int estimated_encodes, std::optional<double> time_budget_s)
{
    if (time_budget_s && *time_budget_s >= LADDER_UNLIMITED_TIME_BUDGET_S)
        return std::nullopt;
    return std::max(64, 4 * estimated_encodes);
}

QList<int> _sparse_levels(int pmin, int pmax)
{
    QList<int> levels;
    for (const double f : LADDER_SPARSE_FRACTIONS) {
        const int p = _round_half_even(pmin + (pmax - pmin) * f);
        if (!levels.contains(p))
            levels << p;
    }
    std::sort(levels.begin(), levels.end());
    return levels;
}

CurvePoint _modelled_point(const CurvePoint &from, double score, double best, int pmax)
{
    const double room = best - from.score;
    int p = from.p + 1;
    if (room > 0.0 && best - score > room)
        p = std::max(p, int(std::ceil(from.p + std::log((best - score) / room) / LADDER_PREDICT_GROWTH)));
    p = std::min(p, pmax);
    const int steps = p - from.p;
    return {p, from.bytes * std::exp(-LADDER_PREDICT_BYTES_FALL * steps),
            best - std::max(room, 0.0) * std::exp(LADDER_PREDICT_GROWTH * steps)};
}

double _score_margin(double vmaf_margin, int level, bool use_vmaf)
{
    if (use_vmaf)
        return vmaf_margin;
    return vmaf_margin * quality::ssim_delta(level) / quality::vmaf_delta(level);
}

double RUNG_BPP_FLOOR(const QString &codec)
{
    if (codec == QLatin1String("hevc"))
        return 0.06;
    return 0.04;
}

double _adaptive_q10_cap_fraction(std::optional<double> source_bpp)
{
    if (!source_bpp)
        return 0.85;
    const double b = *source_bpp;
    if (b <= 0.06)
        return 0.75;
    if (b >= 0.16)
        return 0.90;
    return 0.75 + (b - 0.06) / 0.10 * 0.15;
}

// ------------------------------------------------------------------ build

namespace {

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

// A measured (or estimated) recipe as the build keeps it: whole bytes.
struct Measured
{
    qint64 bytes = 0;
    double score = 0.0;
    QList<double> clip_scores{};   // measured only, in window order
};

// One level of one track while building.
struct WorkRung
{
    int p = 0;
    jobs::Effort effort = jobs::Effort::BALANCED;
    qint64 bytes = 0;
    double score = 0.0;
    std::optional<int> scale_height;
    std::optional<int> maxrate_kbps;
    bool clamped = false;
    bool downshifted = false;
    bool no_grain = false;
    bool separated = true;
    bool verified = true;
    // Extra track only: encode with the plain track's encoder.
    bool uses_plain = false;
    // Extra track only: the rung is the plain recipe (a fallback copy), so it
    // is measured as the plain track measures it.
    bool plain_copy = false;
    // Plain track only: the real size of the whole-file encode that confirmed
    // the rung in an earlier run; it stands for the projection.
    std::optional<qint64> whole_size;
    // An earlier ladder's rung: where its recipe was measured, as stored.
    QList<score_windows::ScoredWindow> windows;
};

// A verified rung of an earlier ladder, on the plain track or the extra one,
// as the build keeps it. Height and ceiling are shared by both tracks.
WorkRung work_rung_from(const LadderRung &prior, int level, bool extra)
{
    WorkRung r;
    r.p = extra ? prior.p_extra : prior.p;
    r.effort = extra ? prior.effort_extra : prior.effort;
    r.bytes = extra ? prior.sample_bytes_extra : prior.sample_bytes;
    r.score = extra ? prior.score_extra : prior.score;
    r.scale_height = prior.scale_height;
    r.maxrate_kbps = prior.maxrate_kbps;
    r.clamped = prior.clamped;
    r.downshifted = prior.downshifted;
    r.no_grain = level == 10;
    r.separated = extra ? prior.separation_forced_extra : prior.separation_forced;
    r.verified = true;
    if (!extra && prior.whole_file)
        r.whole_size = prior.est_size;
    r.windows = extra ? prior.windows_extra : prior.windows;
    return r;
}

struct Track
{
    const codecs::EncoderSpec *enc = nullptr;
    QMap<QString, Measured> memo;
    SparseCurve curve;
    jobs::Effort probe_effort = jobs::Effort::BALANCED;
    // The curve's points as measured, before the running minimum, by p.
    QMap<int, CurvePoint> measured;
    bool grown = false;   // a point was measured in this build
    bool modelled = false;   // the curve ends in a modelled point, never stored

    // The curve from the measured points: neither size nor score may rise
    // with p, so a noisy probe cannot make a harder setting look better than
    // an easier one.
    void rebuild_curve()
    {
        curve.points.clear();
        for (const CurvePoint &raw : std::as_const(measured)) {
            CurvePoint pt = raw;
            if (!curve.points.isEmpty()) {
                const CurvePoint &prev = curve.points.last();
                pt.score = std::min(pt.score, prev.score);
                pt.bytes = std::min(pt.bytes, prev.bytes);
            }
            curve.points.append(pt);
        }
        modelled = false;
    }
};

class Builder
{
public:
    Builder(Measurer &measurer, const probe::MediaInfo &media, const codecs::EncoderSpec &spec,
            jobs::Effort effort, bool use_vmaf, const LadderBuildOptions &opts,
            LadderBuildStats *stats)
        : m_measurer(measurer), m_media(media), m_spec(spec), m_use_vmaf(use_vmaf), m_opts(opts),
          m_stats(stats)
    {
        const bool slow = effort == jobs::Effort::HIGH || effort == jobs::Effort::MAX;
        m_want_extra = opts.want_extra.value_or(slow);
        m_final_effort = slow ? effort : jobs::Effort::HIGH;
    }

    Ladder run();

private:
    void log(const QString &line) const
    {
        if (m_opts.log)
            m_opts.log(line);
    }
    void progress(double f) const
    {
        if (m_opts.progress)
            m_opts.progress(f);
    }
    QString metric() const { return m_use_vmaf ? QStringLiteral("VMAF") : QStringLiteral("SSIM"); }
    bool is_real(int level) const { return !m_opts.focus_level || *m_opts.focus_level == level; }

    void setup();
    void reference_set();
    void encode_done();
    bool over_budget();
    Measured sample_measure(Track &track, const Recipe &recipe);
    Measured estimate(Track &track, const Recipe &recipe);
    // The track's curve starts from the prior's points when there are any.
    void start_curve(Track &track, jobs::Effort effort, const std::optional<SparseCurve> &prior);
    void add_curve_point(Track &track, int p);
    // Every point of the grid, as a build of every level needs them.
    void complete_curve(Track &track);
    // Only the points that decide one level (see the definition).
    void grow_curve_for(Track &track, int level);
    void log_curve(const Track &track) const;
    // A predicted level's goal past the last probe: the curve gets a modelled
    // point there for this build only.
    void model_past_curve(Track &track, int level);
    std::optional<double> rung_bpp(qint64 bytes, std::optional<int> scale_height) const;

    // The plain track, level 10 down to 1: each level starts from the curve's
    // reading for its goal and is then corrected by real measurements.
    void build_plain();
    // One plain level while it is being settled.
    struct PlainLevel
    {
        int level = 0;
        // Its goal rests on a ceiling the curve does not know (see plain_level).
        bool unsupported = false;
        std::optional<int> sh;     // scale height
        std::optional<int> ceil;   // maxrate, kbps
        bool no_grain = false;
        bool real = false;         // measured for real, not estimated
        bool used_estimate = false;
        bool clamped = false;
        double goal = 0.0;
        double low = 0.0;          // how far below the goal is still on it
        double high = 0.0;         // how far above it is worth trading for bytes
        int p = 0;
        Measured m;
    };
    PlainLevel plain_level(int level);
    Recipe plain_recipe(const PlainLevel &l, int p, std::optional<int> sh, std::optional<int> ceil) const;
    // Measured for real while the level is real and the budget lasts, else
    // estimated (and then the level is not verified). A predicted level is
    // read off the curve where the curve can read it, and measured elsewhere.
    Measured measure_plain(PlainLevel &l, int p, std::optional<int> sh, std::optional<int> ceil);
    // The p whose score lies on the goal, never below the level above's.
    void settle_on_goal(PlainLevel &l, int floor_p);
    void lower_for_bits_per_pixel(PlainLevel &l);
    // True when the level spent near the source's own rate and was stepped down.
    bool downshift_below_source(PlainLevel &l);
    // False when no real recipe change made the level smaller enough than the
    // one above.
    bool separate_from_above(PlainLevel &l, qint64 prev_bytes);
    // The byte cap of level 10.
    qint64 cap_q10(PlainLevel &l);
    void faithful_at_4k(PlainLevel &l, std::optional<qint64> q10_cap);
    void build_extra();
    WorkRung copy_of_plain(const WorkRung &plain) const;
    // An extra rung's recipe with p, measured the way its kind is measured:
    // `real` decides between a real measurement and an estimate.
    Measured measure_extra(const WorkRung &x, int p, jobs::Effort effort, bool real);
    void separate_extra(int max_steps, bool first_pass);
    void final_effort_pass();
    void reuse_prior();
    void enforce_focus();
    void enforce_focus_on(QMap<int, WorkRung> &rungs, bool extra_track);
    // Where the rung's recipe was measured: an earlier ladder's windows, else
    // the reference windows with each clip's score when this build measured
    // exactly that recipe on the track; empty otherwise.
    QList<score_windows::ScoredWindow> windows_of(const WorkRung &rung, bool extra) const;
    Ladder assemble();

    Measurer &m_measurer;
    const probe::MediaInfo &m_media;
    const codecs::EncoderSpec &m_spec;
    const bool m_use_vmaf;
    const LadderBuildOptions &m_opts;
    LadderBuildStats *m_stats;

    bool m_want_extra = false;
    jobs::Effort m_final_effort = jobs::Effort::HIGH;
    codecs::EncoderSpecPtr m_extra_spec;

    std::optional<int> m_ref_height;
    probe::EncodePlan m_plan;
    bool m_downscaled = false;
    int m_delivered_w = 0;
    int m_delivered_h = 0;
    double m_seclen = 0.0;
    int m_clips = 0;
    // The reference windows as cut: starts in the source, the seconds of
    // source each clip really holds.
    SampleSet m_cut_windows;
    audio::WrittenRates m_written;
    double m_src_rate = 0.0;   // the source's own video bytes per second
    std::optional<int> m_detected_height;

    QMutex m_count_lock;
    int m_encodes = 0;
    int m_estimated_total = 1;
    int m_progress_total = 1;   // the encodes a typical build of this kind makes
    std::optional<int> m_budget;
    bool m_budget_noted = false;

    Track m_plain;
    Track m_extra;
    QMap<int, WorkRung> m_plain_rungs;
    QMap<int, WorkRung> m_extra_rungs;
};

void Builder::encode_done()
{
    int done = 0;
    {
        QMutexLocker lock(&m_count_lock);
        done = ++m_encodes;
    }
    progress(std::min(0.95, 0.15 + 0.8 * double(done) / double(m_progress_total)));
}

bool Builder::over_budget()
{
    if (!m_budget)
        return false;
    int done = 0;
    {
        QMutexLocker lock(&m_count_lock);
        done = m_encodes;
    }
    if (done <= *m_budget)
        return false;
    if (!m_budget_noted) {
        m_budget_noted = true;
        log(QStringLiteral("analysis encode budget (%1 sample encodes) reached -- remaining checks "
                           "use interpolated estimates and will be verified with real encodes when "
                           "those levels are actually used.")
                .arg(*m_budget));
    }
    return true;
}

Measured Builder::sample_measure(Track &track, const Recipe &recipe)
{
    _check_cancel(m_opts.cancel);
    const QString key = recipe.tag();
    const auto hit = track.memo.constFind(key);
    if (hit != track.memo.cend()) {
        if (m_stats)
            ++m_stats->memo_hits;
        return *hit;
    }
    const Measurement m = m_measurer.measure(*track.enc, recipe, [this] { encode_done(); });
    const Measured result{qint64(std::trunc(m.bytes)), m.score, m.clip_scores};
    track.memo.insert(key, result);
    if (m_stats)
        ++m_stats->measurements;
    return result;
}

Measured Builder::estimate(Track &track, const Recipe &recipe)
{
    if (m_stats)
        ++m_stats->estimates;
    auto [bytes, score] = track.curve.bytes_score_at(recipe.p);
    if (recipe.scale_height && m_media.height > 0 && *recipe.scale_height < m_media.height) {
        bytes *= std::pow(double(*recipe.scale_height) / double(m_media.height),
                          LADDER_ESTIMATE_SCALE_EXPONENT);
    }
    if (recipe.maxrate_kbps) {
        bytes = std::min(bytes, *recipe.maxrate_kbps * 1000.0 / 8.0 * m_seclen
                                    * LADDER_ESTIMATE_CEILING_ALLOWANCE);
    }
    return {qint64(std::trunc(bytes)), score};
}

void Builder::start_curve(Track &track, jobs::Effort effort, const std::optional<SparseCurve> &prior)
{
    track.probe_effort = effort;
    track.measured.clear();
    track.grown = false;
    if (prior && !prior->points.isEmpty()) {
        track.curve = *prior;
        for (const CurvePoint &pt : std::as_const(prior->points))
            track.measured.insert(pt.p, pt);
        return;
    }
    track.curve = SparseCurve();
    track.curve.pmin = track.enc->pmin;
    track.curve.pmax = track.enc->pmax;
}

void Builder::add_curve_point(Track &track, int p)
{
    Recipe r;
    r.p = p;
    r.effort = track.probe_effort;
    const Measured m = sample_measure(track, r);
    track.measured.insert(p, {p, double(m.bytes), m.score});
    track.grown = true;
    track.rebuild_curve();
}

void Builder::complete_curve(Track &track)
{
    for (const int p : _sparse_levels(track.curve.pmin, track.curve.pmax)) {
        if (!track.measured.contains(p))
            add_curve_point(track, p);
    }
}

// A build for one level needs from the curve only the two neighbouring grid
// points whose scores straddle the level's goal (its starting p is read
// between them, exactly as off the whole curve), and, below them, enough to
// know the goal: the lowest p's score (the ceiling) matters only while the
// lowest measured point fails to clear the target by the level's tolerance.
// On a typical source that is three probes instead of five, and the dearest
// one, at the lowest p, is rarely among them. Grid points are bisected, so a
// later build for another level extends the same curve.
void Builder::grow_curve_for(Track &track, int level)
{
    const QList<int> grid = _sparse_levels(track.curve.pmin, track.curve.pmax);
    for (const CurvePoint &pt : std::as_const(track.measured)) {
        if (!grid.contains(pt.p))
            return;   // a curve laid out another way is used as it stands
    }
    const double target = quality::target(level, m_use_vmaf);
    const double delta = m_use_vmaf ? quality::vmaf_delta(level) : quality::ssim_delta(level);
    if (track.measured.isEmpty())
        add_curve_point(track, grid.at(grid.size() / 2));
    for (;;) {
        const QList<CurvePoint> &pts = track.curve.points;
        const qsizetype lowest = grid.indexOf(pts.first().p);
        if (lowest > 0 && pts.first().score < target + delta) {
            add_curve_point(track, grid.at(lowest / 2));
            continue;
        }
        // A predicted level needs no bracket around its goal: past the last
        // probe the curve is modelled (model_past_curve), and the whole-file
        // encode measures the recipe. One probe instead of two on a typical
        // source, each nearly the cost of that encode.
        if (m_opts.predict_focus)
            return;
        const double goal = std::min(target, pts.first().score - delta);
        qsizetype pass = -1;
        for (qsizetype i = 0; i < pts.size(); ++i) {
            if (pts.at(i).score >= goal)
                pass = i;
        }
        if (pass < 0)
            return;
        const qsizetype a = grid.indexOf(pts.at(pass).p);
        const qsizetype b = pass + 1 < pts.size() ? grid.indexOf(pts.at(pass + 1).p) : grid.size();
        if (b - a <= 1)
            return;
        add_curve_point(track, grid.at((a + b) / 2));
    }
}

void Builder::log_curve(const Track &track) const
{
    if (!track.grown)
        return;
    QStringList parts;
    for (const CurvePoint &pt : std::as_const(track.curve.points)) {
        parts << QStringLiteral("p=%1 score=%2 bytes=%3")
                     .arg(pt.p)
                     .arg(fixed(pt.score, 3))
                     .arg(qint64(pt.bytes));
    }
    log(QStringLiteral("sparse curve (%1, %2): ").arg(track.enc->key, jobs::name_of(track.probe_effort))
        + parts.join(QStringLiteral(", ")));
}

void Builder::model_past_curve(Track &track, int level)
{
    if (track.curve.points.isEmpty())
        return;
    const CurvePoint &last = track.curve.points.last();
    const double target = quality::target(level, m_use_vmaf);
    const double delta = m_use_vmaf ? quality::vmaf_delta(level) : quality::ssim_delta(level);
    const double goal = std::min(target, track.curve.points.first().score - delta);
    if (last.score <= goal || last.p >= track.curve.pmax)
        return;
    const CurvePoint pt = _modelled_point(last, goal, m_use_vmaf ? 100.0 : 1.0, track.curve.pmax);
    track.curve.points.append(pt);
    track.modelled = true;
    log(QStringLiteral("predicted past the last probe (modelled, not measured): p=%1 score=%2 bytes=%3")
            .arg(pt.p)
            .arg(fixed(pt.score, 4))
            .arg(qint64(pt.bytes)));
}

std::optional<double> Builder::rung_bpp(qint64 bytes, std::optional<int> scale_height) const
{
    const int h = scale_height.value_or(m_media.height);
    if (m_seclen <= 0.0 || h <= 0 || !(m_media.fps > 0.0) || m_media.width <= 0
        || m_media.height <= 0) {
        return std::nullopt;
    }
    const double w = double(m_media.width) * h / double(m_media.height);
    return double(bytes) * 8.0 / (w * h * m_media.fps * m_seclen);
}

void Builder::setup()
{
    m_extra_spec = codecs::find_encoder(m_spec.codec == QLatin1String("hevc")
                                            ? QStringLiteral("hevc_x265")
                                            : QStringLiteral("svt_av1"));
    if (!m_extra_spec)
        throw Failure(QStringLiteral("The software encoder for the extra-effort track is missing."));
    m_plain.enc = &m_spec;
    m_extra.enc = m_extra_spec.get();

    m_ref_height = _reference_height(m_media.height);
    m_plan = probe::build_encode_plan(m_media);
    m_downscaled = m_plan.cap_vf.has_value();
    if (m_downscaled) {
        std::tie(m_delivered_w, m_delivered_h) =
            m_plan.delivered_dims(m_media.width, m_media.height);
    } else {
        m_delivered_w = m_media.width;
        m_delivered_h = m_media.height;
    }
    if (m_media.fps > probe::SVTAV1_MAX_FPS) {
        log(QStringLiteral("high-fps analysis: source %1 fps > 240 fps — probing retimed to 240 fps "
                           "slow-motion, every frame kept")
                .arg(fixed(m_media.fps, 2)));
    }
    if (m_media.duration > 0.0) {
        m_src_rate = std::max(0.0, double(m_media.size - _audio_estimate(m_media))
                                       / m_media.duration);
    }
}

void Builder::reference_set()
{
    const SampleSet base = m_measurer.sample_windows();
    const ReferenceWindows ref = _shorten_windows(base, m_media.height);
    m_seclen = ref.seclen;
    m_estimated_total = _estimated_encodes(int(ref.windows.size()),
                                           m_opts.focus_level.has_value(), m_want_extra);
    m_budget = _encode_budget(m_estimated_total, m_opts.time_budget_s);
    m_progress_total = m_estimated_total;
    if (m_opts.focus_level) {
        // A build for one level usually takes two curve probes (one when
        // predicted, none on a stored curve) and the level's confirmation
        // (none when predicted):
        // the bar moves at the pace of the encodes it will really make.
        const bool stored_curve = m_opts.prior && m_opts.prior->curve
                                  && !m_opts.prior->curve->points.isEmpty();
        const int per_clip = m_opts.predict_focus ? (stored_curve ? 0 : 1) : (stored_curve ? 0 : 2) + 1;
        m_progress_total = std::max(1, per_clip * int(ref.windows.size()) * (m_want_extra ? 2 : 1));
    }
    if (m_stats) {
        m_stats->budget = m_budget;
        m_stats->estimated_encodes = m_estimated_total;
    }
    m_measurer.cut_references(ref.windows, m_ref_height);
    // Audio alone, a second or so of work: measured on every build, since the
    // audio settings may have changed since a stored ladder was made.
    m_written = m_measurer.written_audio(m_opts.audio_rules);
    // Rates per second of footage count what the clips really hold: a window
    // that runs past the end of the source yields a shorter clip.
    const QList<std::optional<double>> held = m_measurer.clip_seconds();
    m_seclen = _footage_seconds(ref.windows, held);
    m_clips = int(ref.windows.size());
    m_cut_windows = ref.windows;
    for (qsizetype i = 0; i < m_cut_windows.size() && i < held.size(); ++i) {
        if (held.at(i))
            m_cut_windows[i].length = *held.at(i);
    }
    log(QStringLiteral("ladder reference: %1 clips spanning the whole video (%2s total, capped to "
                       "speed up v1.9 analysis), scoring @ %3p")
            .arg(ref.windows.size())
            .arg(fixed(m_seclen, 1))
            .arg(m_ref_height.value_or(m_media.height)));
    progress(0.08);

    m_detected_height = _upscaled_source_check(
        m_media, int(ref.windows.size()), m_use_vmaf, m_opts.log, [this](int clip) {
            return _detect_true_resolution_by(m_use_vmaf, m_media.height, m_opts.log,
                                              [this, clip](int h) {
                                                  return m_measurer.round_trip_score(clip, h);
                                              });
        });
    progress(0.12);
}

void Builder::build_plain()
{
    int floor_p = m_plain.curve.pmin;
    std::optional<qint64> prev_bytes;
    // Whether the level above was an unsupported estimate, or was held by one.
    bool prev_unsupported = false;
    for (int level = 10; level >= 1; --level) {
        PlainLevel l = plain_level(level);
        if (l.real && prev_unsupported) {
            // A curve measured only where the focus level needs it says
            // little of the levels far above it: their readings must not move
            // a measured level. The focus level is separated from its
            // verified neighbours afterwards, by measurements.
            floor_p = m_plain.curve.pmin;
            prev_bytes.reset();
        }
        settle_on_goal(l, floor_p);
        lower_for_bits_per_pixel(l);
        const bool downshifted = downshift_below_source(l);
        const bool separated = level < 10 && prev_bytes ? separate_from_above(l, *prev_bytes) : true;
        std::optional<qint64> q10_cap;
        if (level == 10 && m_src_rate > 0.0)
            q10_cap = cap_q10(l);
        if (level >= 8 && l.real && !m_opts.predict_focus && m_media.height > SCORE_HEIGHT_4K_TRIGGER
            && !over_budget())
            faithful_at_4k(l, q10_cap);

        WorkRung r;
        r.p = l.p;
        r.effort = jobs::Effort::BALANCED;
        r.bytes = l.m.bytes;
        r.score = l.m.score;
        r.scale_height = l.sh;
        r.maxrate_kbps = l.ceil;
        r.clamped = l.clamped;
        r.downshifted = downshifted;
        r.no_grain = l.no_grain;
        r.separated = separated;
        r.verified = l.real && !l.used_estimate;
        m_plain_rungs.insert(level, r);
        floor_p = l.p;
        prev_bytes = l.m.bytes;
        prev_unsupported = !l.real && (l.unsupported || prev_unsupported);
    }
}

Builder::PlainLevel Builder::plain_level(int level)
{
    const double ceiling = m_plain.curve.points.first().score;
    PlainLevel l;
    l.level = level;
    const double target = quality::target(level, m_use_vmaf);
    const quality::LowqLimits lowq =
        quality::resolve_lowq(level, m_media.width, m_media.height, !m_media.audio.isEmpty());
    l.sh = lowq.scale_height;
    if (m_detected_height && (!l.sh || *l.sh > *m_detected_height))
        l.sh = m_detected_height;
    l.ceil = lowq.maxrate_kbps;
    l.no_grain = level == 10;
    l.real = is_real(level);

    const double delta = m_use_vmaf ? quality::vmaf_delta(level) : quality::ssim_delta(level);
    // Without its lowest p the curve's first point stands in for the ceiling;
    // that holds only where the point clears the target by the tolerance (the
    // focus level's build makes sure it does for the focus level).
    l.unsupported = m_plain.curve.points.first().p > m_plain.curve.pmin && target + delta > ceiling;
    l.clamped = target >= ceiling;
    l.goal = std::min(target, ceiling - delta);
    l.low = _score_margin(LADDER_LOW_MARGIN, level, m_use_vmaf);
    l.high = _score_margin(LADDER_HIGH_MARGIN, level, m_use_vmaf);
    return l;
}

Recipe Builder::plain_recipe(const PlainLevel &l, int p, std::optional<int> sh, std::optional<int> ceil) const
{
    Recipe r;
    r.p = p;
    r.scale_height = sh;
    r.maxrate_kbps = ceil;
    r.effort = jobs::Effort::BALANCED;
    r.no_grain = l.no_grain;
    return r;
}

Measured Builder::measure_plain(PlainLevel &l, int p, std::optional<int> sh, std::optional<int> ceil)
{
    const Recipe r = plain_recipe(l, p, sh, ceil);
    // A prediction is a reading of the curve, and the curve knows p only: its
    // score for a lower height or a rate ceiling is the full-size score, so a
    // recipe with either is measured, or the prediction would take every
    // height the bits-per-pixel floor asks for at no cost in score.
    const bool curve_reads_it =
        !r.maxrate_kbps && !(r.scale_height && *r.scale_height < m_media.height);
    if (l.real && !(m_opts.predict_focus && curve_reads_it) && !over_budget())
        return sample_measure(m_plain, r);
    if (l.real)
        l.used_estimate = true;
    return estimate(m_plain, r);
}

void Builder::settle_on_goal(PlainLevel &l, int floor_p)
{
    const SparseCurve &curve = m_plain.curve;
    const int pmin = curve.pmin;
    const int pmax = curve.pmax;
    int p = _round_half_even(curve.p_for_score(l.goal));
    p = std::min(p, pmax);
    p = std::max({p, floor_p, pmin});
    l.p = p;
    l.m = measure_plain(l, l.p, l.sh, l.ceil);

    // Too low: step towards better quality.
    int steps = 0;
    while (l.m.score < l.goal - l.low && l.p > floor_p && l.p > pmin && steps < 5) {
        --l.p;
        l.m = measure_plain(l, l.p, l.sh, l.ceil);
        ++steps;
    }
    // Too high: step towards a smaller file while the goal still holds.
    while (l.m.score > l.goal + l.high && l.p < pmax && steps < 8) {
        const Measured t = measure_plain(l, l.p + 1, l.sh, l.ceil);
        ++steps;
        if (t.score < l.goal)
            break;
        ++l.p;
        l.m = t;
    }
}

void Builder::lower_for_bits_per_pixel(PlainLevel &l)
{
    // A rung starved of bits per pixel looks better at a lower height.
    const double bpp_floor = RUNG_BPP_FLOOR(m_spec.codec);
    int bpp_steps = 0;
    while (bpp_steps < 4) {
        const std::optional<double> bpp = rung_bpp(l.m.bytes, l.sh);
        if (!bpp || *bpp >= bpp_floor || l.m.score < l.goal - l.low)
            break;
        const int current = l.sh.value_or(m_media.height);
        std::optional<int> lower;
        for (const int h : LADDER_BPP_HEIGHTS) {
            if (h < current)
                lower = h;
        }
        if (!lower)
            break;
        const Measured t = measure_plain(l, l.p, lower, l.ceil);
        ++bpp_steps;
        if (t.score < l.goal - l.low)
            break;
        l.sh = lower;
        l.m = t;
    }
}

bool Builder::downshift_below_source(PlainLevel &l)
{
    // Never spend as much as the source itself does.
    if (!(m_src_rate > 0.0 && m_seclen > 0.0
          && double(l.m.bytes) / m_seclen >= LADDER_DOWNSHIFT_AT * m_src_rate))
        return false;
    const int pmax = m_plain.curve.pmax;
    int d = 0;
    while (double(l.m.bytes) / m_seclen >= LADDER_DOWNSHIFT_UNTIL * m_src_rate && l.p < pmax && d < 15) {
        ++l.p;
        l.m = measure_plain(l, l.p, l.sh, l.ceil);
        ++d;
    }
    return true;
}

bool Builder::separate_from_above(PlainLevel &l, qint64 prev_bytes)
{
    // Separation from the level above, by real recipe changes only.
    const int pmax = m_plain.curve.pmax;
    const qint64 need = qint64(std::trunc(double(prev_bytes) * (1.0 - quality::LADDER_MIN_GAP_PCT)));
    int s = 0;
    while (l.m.bytes > need && l.p < pmax && s < 20) {
        ++l.p;
        l.m = measure_plain(l, l.p, l.sh, l.ceil);
        ++s;
    }
    if (l.m.bytes > need) {
        std::optional<double> base;
        if (l.ceil)
            base = double(*l.ceil);
        else if (m_seclen > 0.0)
            base = std::trunc(double(prev_bytes) / m_seclen * 8.0 / 1000.0 * LADDER_CEILING_CUT);
        if (base) {
            const int trial = std::max(LADDER_MIN_CEILING_KBPS, int(std::trunc(*base * LADDER_CEILING_CUT)));
            const Measured t = measure_plain(l, l.p, l.sh, trial);
            if (t.bytes < l.m.bytes) {
                l.ceil = trial;
                l.m = t;
            }
        }
    }
    if (l.m.bytes > need) {
        const int current = l.sh.value_or(m_media.height);
        std::optional<int> lower;
        for (const int h : LADDER_SEPARATION_HEIGHTS) {
            if (h < current) {
                lower = h;
                break;
            }
        }
        if (lower) {
            const Measured t = measure_plain(l, l.p, lower, l.ceil);
            if (t.bytes < l.m.bytes) {
                l.sh = lower;
                l.m = t;
            }
        }
    }
    if (l.m.bytes > need) {
        log(QStringLiteral("ladder Q%1: could not separate from the level above by a real "
                           "recipe change (true size %2 B vs required <= %3 B) -- reporting "
                           "the genuine measured size rather than a cosmetic adjustment.")
                .arg(l.level)
                .arg(l.m.bytes)
                .arg(need));
        return false;
    }
    return true;
}

qint64 Builder::cap_q10(PlainLevel &l)
{
    // Level 10 must not approach the size of the source's own video.
    const int pmax = m_plain.curve.pmax;
    const double fraction = _adaptive_q10_cap_fraction(_source_bpp(m_media));
    const qint64 cap = qint64(std::trunc(m_src_rate * m_seclen * fraction));
    int c = 0;
    while (l.m.bytes > cap && l.p < pmax && c < 15) {
        ++l.p;
        l.m = measure_plain(l, l.p, l.sh, l.ceil);
        ++c;
    }
    log(QStringLiteral("Q10 bloat cap: <= %1 of source video budget (%2 B over the sample) "
                       "-- adaptive to source detail.")
            .arg(fixed(fraction, 2))
            .arg(cap));
    return cap;
}

void Builder::faithful_at_4k(PlainLevel &l, std::optional<qint64> q10_cap)
{
    Faithfulness4k info;
    info.level = l.level;
    info.use_vmaf = m_use_vmaf;
    info.width = m_media.width;
    info.height = m_media.height;
    info.downscaled = m_downscaled;
    info.delivered_width = m_delivered_w;
    info.delivered_height = m_delivered_h;
    info.pmin = m_plain.curve.pmin;
    info.q10_cap = q10_cap;
    SettledRung settled{l.p, l.m.bytes, l.m.score};
    _true_4k_faithfulness(
        info, settled, [this] { return over_budget(); },
        [&](int q) {
            const Measured t = measure_plain(l, q, l.sh, l.ceil);
            return Measurement{double(t.bytes), t.score};
        },
        [&](int q) { return m_measurer.verify_4k_score(m_spec, plain_recipe(l, q, l.sh, l.ceil)); },
        m_opts.log);
    l.p = settled.p;
    l.m = {settled.bytes, settled.score};
}

WorkRung Builder::copy_of_plain(const WorkRung &plain) const
{
    WorkRung x = plain;
    x.plain_copy = true;
    // The plain recipe's p lives on the plain encoder's scale: when the extra
    // track runs another encoder, only the plain encoder reproduces it.
    x.uses_plain = m_extra.enc->key != m_spec.key;
    return x;
}

Recipe recipe_of(const WorkRung &x, int p, jobs::Effort effort)
{
    Recipe r;
    r.p = p;
    r.scale_height = x.scale_height;
    r.maxrate_kbps = x.maxrate_kbps;
    r.effort = effort;
    r.no_grain = x.no_grain;
    return r;
}

Measured Builder::measure_extra(const WorkRung &x, int p, jobs::Effort effort, bool real)
{
    if (x.plain_copy) {
        // A fallback copy is the plain recipe, so it is measured as such.
        const Recipe r = recipe_of(x, p, jobs::Effort::BALANCED);
        return real ? sample_measure(m_plain, r) : estimate(m_plain, r);
    }
    const Recipe r = recipe_of(x, p, effort);
    return real ? sample_measure(m_extra, r) : estimate(m_extra, r);
}

void Builder::build_extra()
{
    const double tol = m_use_vmaf ? LADDER_EXTRA_TOLERANCE_VMAF : LADDER_EXTRA_TOLERANCE_SSIM;
    const int xpmin = m_extra.curve.pmin;
    const int xpmax = m_extra.curve.pmax;
    for (int level = 10; level >= 1; --level) {
        const WorkRung &pr = m_plain_rungs[level];
        const double anchor = pr.score - tol;
        const bool real = is_real(level);
        WorkRung base = pr;
        base.plain_copy = false;
        base.uses_plain = false;
        const auto mx = [&](int p) {
            return measure_extra(base, p, jobs::Effort::FAST, real && !over_budget());
        };
        const auto take = [&](int p, const Measured &m) {
            WorkRung x = base;
            x.p = p;
            x.effort = m_final_effort;
            x.bytes = m.bytes;
            x.score = m.score;
            x.separated = true;
            x.verified = real;
            return x;
        };

        int lo = pr.p;
        int hi = xpmax;
        Measured m_lo = mx(lo);
        WorkRung x;
        if (hi <= lo) {
            x = take(lo, m_lo);
        } else if (m_lo.score < anchor) {
            int p = lo;
            Measured m = m_lo;
            int k = 0;
            while (m.score < anchor && p > xpmin && k < 8) {
                --p;
                m = mx(p);
                ++k;
            }
            if (m.score < anchor || m.bytes >= pr.bytes) {
                x = copy_of_plain(pr);
                log(QStringLiteral("extra-track Q%1: slow preset can't match plain's quality in a "
                                   "smaller file on this content -- extra effort falls back to the "
                                   "plain recipe (never lower quality, never bigger).")
                        .arg(level));
            } else {
                x = take(p, m);
            }
        } else {
            const Measured m_hi = mx(hi);
            if (m_hi.score >= anchor) {
                x = take(hi, m_hi);
            } else {
                while (hi - lo > 1) {
                    const int mid = (lo + hi) / 2;
                    const Measured mm = mx(mid);
                    if (mm.score >= anchor) {
                        lo = mid;
                        m_lo = mm;
                    } else {
                        hi = mid;
                    }
                }
                x = take(lo, m_lo);
            }
        }
        m_extra_rungs.insert(level, x);
    }

    separate_extra(20, true);
    final_effort_pass();
    separate_extra(12, false);
}

void Builder::separate_extra(int max_steps, bool first_pass)
{
    for (int level = 9; level >= 1; --level) {
        WorkRung &x = m_extra_rungs[level];
        const qint64 prev = m_extra_rungs.value(level + 1).bytes;
        if (x.bytes < prev)
            continue;
        const qint64 need =
            qint64(std::trunc(double(prev) * (1.0 - quality::LADDER_MIN_GAP_PCT)));
        const int pmax = x.plain_copy ? m_plain.curve.pmax : m_extra.curve.pmax;
        int p = x.p;
        Measured m{x.bytes, x.score};
        int k = 0;
        while (m.bytes >= need && p < pmax && k < max_steps) {
            ++p;
            // The first pass measures verified rungs for real whatever the
            // budget; the second only while the budget lasts.
            if (first_pass)
                m = measure_extra(x, p, jobs::Effort::FAST, x.verified);
            else
                m = measure_extra(x, p, m_final_effort, x.verified && !over_budget());
            ++k;
        }
        if (m.bytes < need) {
            x.p = p;
            x.bytes = m.bytes;
            x.score = m.score;
        } else {
            x.separated = false;
            if (first_pass) {
                log(QStringLiteral("extra-track ladder Q%1: could not separate from the level above "
                                   "by a real recipe change even at pmax -- reporting the genuine "
                                   "measured size.")
                        .arg(level));
            }
        }
    }
}

void Builder::final_effort_pass()
{
    for (int level = 1; level <= 10; ++level) {
        WorkRung &x = m_extra_rungs[level];
        if (x.effort == jobs::Effort::BALANCED || x.plain_copy || !x.verified)
            continue;
        if (over_budget()) {
            x.verified = false;
            continue;
        }
        const Measured m = measure_extra(x, x.p, m_final_effort, true);
        x.bytes = m.bytes;
        x.score = m.score;
    }
}

void Builder::reuse_prior()
{
    if (!m_opts.prior)
        return;
    const Ladder &prior = *m_opts.prior;
    for (int level = 1; level <= 10; ++level) {
        if (m_opts.focus_level && *m_opts.focus_level == level)
            continue;
        if (!prior.rungs.contains(level))
            continue;
        const LadderRung &pr = prior.rungs.value(level);
        if (pr.verified)
            m_plain_rungs.insert(level, work_rung_from(pr, level, false));
        if (prior.verified_on(level, true)) {
            WorkRung x = work_rung_from(pr, level, true);
            // A stored fallback keeps saying so: its values are the plain
            // encoder's, and only that encoder reproduces them.
            x.uses_plain = pr.extra_uses_plain_spec;
            x.plain_copy = pr.extra_uses_plain_spec || pr.effort_extra == jobs::Effort::BALANCED;
            m_extra_rungs.insert(level, x);
        }
    }
}

void Builder::enforce_focus_on(QMap<int, WorkRung> &rungs, bool extra_track)
{
    const int level = *m_opts.focus_level;
    if (!rungs.contains(level))
        return;
    WorkRung &f = rungs[level];
    if (!f.verified)
        return;
    std::optional<int> above;
    for (int l = level + 1; l <= 10; ++l) {
        if (rungs.value(l).verified) {
            above = l;
            break;
        }
    }
    std::optional<int> below;
    for (int l = level - 1; l >= 1; --l) {
        if (rungs.value(l).verified) {
            below = l;
            break;
        }
    }
    const bool as_plain = !extra_track || f.plain_copy;
    const int pmin = as_plain ? m_plain.curve.pmin : m_extra.curve.pmin;
    const int pmax = as_plain ? m_plain.curve.pmax : m_extra.curve.pmax;
    const auto measure = [&](int p) {
        const Measured m = extra_track
                               ? measure_extra(f, p, m_final_effort, true)
                               : sample_measure(m_plain, recipe_of(f, p, jobs::Effort::BALANCED));
        f.p = p;
        f.bytes = m.bytes;
        f.score = m.score;
    };

    if (above) {
        const qint64 need = qint64(
            std::trunc(double(rungs.value(*above).bytes) * (1.0 - quality::LADDER_MIN_GAP_PCT)));
        int k = 0;
        while (f.bytes > need && f.p < pmax && k < 10 && !over_budget()) {
            measure(f.p + 1);
            ++k;
        }
        if (f.bytes > need) {
            f.separated = false;
            log(QStringLiteral("focus Q%1: could not separate from the verified level above by a "
                               "real recipe change -- reporting the genuine measured size.")
                    .arg(level));
        }
    }
    if (below) {
        const int lowest = above ? rungs.value(*above).p + 1 : pmin;
        const qint64 below_bytes = rungs.value(*below).bytes;
        const auto too_close = [&] {
            return below_bytes
                   > qint64(std::trunc(double(f.bytes) * (1.0 - quality::LADDER_MIN_GAP_PCT)));
        };
        int k = 0;
        while (too_close() && f.p > lowest && k < 6 && !over_budget()) {
            measure(f.p - 1);
            ++k;
        }
        if (too_close()) {
            f.separated = false;
            log(QStringLiteral("focus Q%1: could not separate from the verified level below by a "
                               "real recipe change -- reporting the genuine measured size.")
                    .arg(level));
        }
    }
}

void Builder::enforce_focus()
{
    if (!m_opts.focus_level)
        return;
    enforce_focus_on(m_plain_rungs, false);
    if (!m_want_extra) {
        const int level = *m_opts.focus_level;
        WorkRung x = m_plain_rungs.value(level);
        x.plain_copy = true;
        x.uses_plain = false;
        x.verified = false;
        m_extra_rungs.insert(level, x);
    }
    enforce_focus_on(m_extra_rungs, true);
}

QList<score_windows::ScoredWindow> Builder::windows_of(const WorkRung &rung, bool extra) const
{
    if (!rung.windows.isEmpty())
        return rung.windows;
    const bool on_plain = !extra || rung.plain_copy;
    const Track &track = on_plain ? m_plain : m_extra;
    const Recipe recipe =
        recipe_of(rung, rung.p, on_plain && extra ? jobs::Effort::BALANCED : rung.effort);
    const auto hit = track.memo.constFind(recipe.tag());
    if (hit == track.memo.cend() || hit->clip_scores.size() != m_cut_windows.size())
        return {};
    QList<score_windows::ScoredWindow> windows;
    for (qsizetype i = 0; i < m_cut_windows.size(); ++i)
        windows.append({m_cut_windows.at(i).start, m_cut_windows.at(i).length, hit->clip_scores.at(i)});
    return windows;
}

Ladder Builder::assemble()
{
    for (int level = 1; level <= 10; ++level) {
        const WorkRung &pl = m_plain_rungs[level];
        WorkRung &x = m_extra_rungs[level];
        if (x.bytes > pl.bytes) {
            // Confirmed only where the extra rung it replaces was measured:
            // an estimate bigger than the plain recipe proves nothing.
            const bool measured = x.verified;
            x = pl;
            x.plain_copy = true;
            x.uses_plain = true;
            x.verified = measured && pl.verified;
        }
    }
    int encodes = 0;
    {
        QMutexLocker lock(&m_count_lock);
        encodes = m_encodes;
    }
    if (m_stats)
        m_stats->real_encodes = encodes;
    log(QStringLiteral("ladder build complete: %1 real sample encodes total (v1.8's approach ran a "
                       "full multi-step search across all 10 levels on each track).")
            .arg(encodes));

    const auto overhead_at = [&](int level) {
        audio::AudioRules rules = m_opts.audio_rules;
        if (rules.slider)
            rules.slider = level;
        return _size_overhead(m_media, rules, m_written);
    };
    const auto estimate_of = [&](qint64 bytes, qint64 overhead) {
        return _projected_video(double(bytes), m_clips, m_seclen, m_media) + overhead;
    };
    const auto saving_of = [&](qint64 est) {
        if (m_media.size <= 0)
            return 0.0;
        return std::max(0.0, (1.0 - double(est) / double(m_media.size)) * 100.0);
    };

    Ladder ladder;
    for (int level = 10; level >= 1; --level) {
        const WorkRung &pl = m_plain_rungs[level];
        const WorkRung &x = m_extra_rungs[level];
        const qint64 overhead = overhead_at(level);
        LadderRung r;
        r.slider = level;
        r.p = pl.p;
        r.scale_height = pl.scale_height;
        r.maxrate_kbps = pl.maxrate_kbps;
        r.sample_bytes = pl.bytes;
        r.est_size = pl.whole_size.value_or(estimate_of(pl.bytes, overhead));
        r.whole_file = pl.whole_size.has_value();
        r.score = pl.score;
        r.savings_pct = saving_of(r.est_size);
        r.clamped = pl.clamped;
        r.effort = pl.effort;
        r.downshifted = pl.downshifted;
        r.two_pass = false;
        r.p_extra = x.p;
        r.sample_bytes_extra = x.bytes;
        r.est_size_extra = estimate_of(x.bytes, overhead);
        r.score_extra = x.score;
        r.effort_extra = x.effort;
        r.two_pass_extra = false;
        r.savings_pct_extra = saving_of(r.est_size_extra);
        r.separation_forced = pl.separated;
        r.separation_forced_extra = x.separated;
        r.verified = pl.verified;
        r.verified_extra = x.verified;
        r.extra_uses_plain_spec = x.uses_plain;
        r.windows = windows_of(pl, false);
        r.windows_extra = windows_of(x, true);
        ladder.rungs.insert(level, r);

        QString line = QStringLiteral("ladder Q%1: plain p=%2 (%3=%4) %5 B, est %6% smaller")
                           .arg(level)
                           .arg(r.p)
                           .arg(metric(), fixed(r.score, 3))
                           .arg(r.sample_bytes)
                           .arg(fixed(r.savings_pct, 0));
        if (m_want_extra) {
            line += QStringLiteral("; extra p=%1 (effort=%2) sample %3 B, est %4% smaller")
                        .arg(r.p_extra)
                        .arg(jobs::name_of(r.effort_extra))
                        .arg(r.sample_bytes_extra)
                        .arg(fixed(r.savings_pct_extra, 0));
        }
        log(line);
    }
    ladder.metric = metric();
    ladder.ceiling = m_plain.curve.points.first().score;
    ladder.pmin = m_spec.pmin;
    ladder.pmax = m_spec.pmax;
    ladder.curve = m_plain.curve;
    ladder.written_audio = m_written;
    if (m_want_extra)
        ladder.curve_extra = m_extra.curve;
    else if (m_opts.prior)
        ladder.curve_extra = m_opts.prior->curve_extra;   // the extra rungs reused from it stand
    return ladder;
}

Ladder Builder::run()
{
    setup();
    reference_set();

    start_curve(m_plain, jobs::Effort::BALANCED,
                m_opts.prior ? m_opts.prior->curve : std::nullopt);
    if (m_opts.focus_level)
        grow_curve_for(m_plain, *m_opts.focus_level);
    else
        complete_curve(m_plain);
    log_curve(m_plain);
    if (m_opts.focus_level && m_opts.predict_focus)
        model_past_curve(m_plain, *m_opts.focus_level);
    build_plain();
    // Only measured points are kept: a later build reads or extends them.
    if (m_plain.modelled)
        m_plain.rebuild_curve();

    if (m_want_extra) {
        start_curve(m_extra, jobs::Effort::FAST,
                    m_opts.prior ? m_opts.prior->curve_extra : std::nullopt);
        if (m_extra.measured.isEmpty())
            complete_curve(m_extra);
        log_curve(m_extra);
        build_extra();
    } else {
        // Without the extra track nothing was measured on it: the copies
        // stand in for it but are never passed off as confirmed.
        for (int level = 1; level <= 10; ++level) {
            WorkRung x = m_plain_rungs.value(level);
            x.plain_copy = true;
            x.uses_plain = false;
            x.verified = false;
            m_extra_rungs.insert(level, x);
        }
    }

    reuse_prior();
    enforce_focus();
    Ladder ladder = assemble();
    progress(1.0);
    return ladder;
}

} // namespace

Ladder _build_verified_ladder(Measurer &measurer, const probe::MediaInfo &media,
                              const codecs::EncoderSpec &spec, jobs::Effort effort,
                              bool use_vmaf, const LadderBuildOptions &options,
                              LadderBuildStats *stats)
{
    Builder builder(measurer, media, spec, effort, use_vmaf, options, stats);
    return builder.run();
}

Ladder build_verified_ladder(const probe::MediaInfo &media, const codecs::EncoderSpec &spec,
                             jobs::Effort effort, bool ten_bit, const LadderBuildOptions &options)
{
    const bool use_vmaf = tools::has_libvmaf();
    ReferenceSetMeasurer::Config config;
    config.temp_prefix = QStringLiteral("glonch_ladder_");
    config.encode_failure = QStringLiteral("Ladder verify encode failed: ");
    config.failure_detail = true;
    config.use_vmaf = use_vmaf;
    config.fast = options.fast;
    config.ten_bit = ten_bit;
    // The measurer owns the temporary folder: it goes with it on every way out.
    ReferenceSetMeasurer measurer(media, spec, config, options.cancel, options.log);
    return _build_verified_ladder(measurer, media, spec, effort, use_vmaf, options);
}

} // namespace duvudado::analysis
