/*
 * Describes the video encoders the program drives through ffmpeg and builds their command-line
 * arguments. Each EncoderSpec holds a key, an ffmpeg encoder name, a codec, a quality range
 * pmin..pmax and a 10-bit pixel format. video_args assembles the codec, pixel format and extra
 * flags, then calls the quality_args and effort_args hooks that each family overrides.
 * make_catalogue builds the fixed list once for ENCODERS(). Detection reads ffmpeg's encoder
 * listing and runs a tiny trial encode for each listed encoder, caching the working keys under a
 * mutex until forget_detection. The default choice, resolve and the hardware-decode flag all build
 * on that cached list.
 */
#include "duvudado/engine/codecs.h"

#include "duvudado/engine/errors.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace duvudado::codecs {

namespace {

// Picks the value for an effort from a per-family table of four.
QString by_effort(jobs::Effort effort, const QStringList &values)
{
    // effort_index throws for AUTO, so effort must be resolved before any family picks from its
    // table; indexes 0..3 stand for FAST, BALANCED, HIGH and MAX.
    return values.at(effort_index(effort));
}

QStringList with_ceiling(QStringList args, std::optional<int> maxrate_kbps)
{
    // Without a ceiling the arguments pass through unchanged.
    if (maxrate_kbps)
        args << EncoderSpec::rate_ceiling_args(*maxrate_kbps);
    return args;
}

// Passed as the extra arguments of each HEVC encoder in the catalogue.
const QStringList HVC1_TAG = {QStringLiteral("-tag:v"), QStringLiteral("hvc1")};

QList<EncoderSpecPtr> make_catalogue()
{
    const QString p010 = QStringLiteral("p010le");
    const QString yuv10 = QStringLiteral("yuv420p10le");
    const QString av1 = QStringLiteral("av1");
    const QString hevc = QStringLiteral("hevc");
    // Each entry gives the key, ffmpeg name, codec, hardware flag, label, the pmin..pmax range and
    // the 10-bit pixel format; HEVC entries add HVC1_TAG. This order is also the order in which
    // detection tries the encoders.
    return {
        std::make_shared<SvtAv1>(QStringLiteral("svt_av1"), QStringLiteral("libsvtav1"), av1, false,
                                 QStringLiteral("AV1 — software"), 16, 55, yuv10),
        std::make_shared<Nvenc>(QStringLiteral("av1_nvenc"), QStringLiteral("av1_nvenc"), av1, true,
                                QStringLiteral("AV1 — NVIDIA hardware (fast)"), 20, 48, yuv10),
        std::make_shared<Qsv>(QStringLiteral("av1_qsv"), QStringLiteral("av1_qsv"), av1, true,
                              QStringLiteral("AV1 — Intel hardware (fast)"), 20, 45, p010),
        std::make_shared<Amf>(QStringLiteral("av1_amf"), QStringLiteral("av1_amf"), av1, true,
                              QStringLiteral("AV1 — AMD hardware (fast)"), 20, 48, yuv10),
        std::make_shared<VideoToolbox>(QStringLiteral("hevc_vt"), QStringLiteral("hevc_videotoolbox"), hevc, true,
                                       QStringLiteral("HEVC — Apple hardware (fast)"), 25, 75, p010, HVC1_TAG),
        std::make_shared<X265>(QStringLiteral("hevc_x265"), QStringLiteral("libx265"), hevc, false,
                               QStringLiteral("HEVC — software (more compatible)"), 16, 38, yuv10, HVC1_TAG),
        std::make_shared<Nvenc>(QStringLiteral("hevc_nvenc"), QStringLiteral("hevc_nvenc"), hevc, true,
                                QStringLiteral("HEVC — NVIDIA hardware (fast)"), 20, 48, p010, HVC1_TAG),
        std::make_shared<Qsv>(QStringLiteral("hevc_qsv"), QStringLiteral("hevc_qsv"), hevc, true,
                              QStringLiteral("HEVC — Intel hardware (fast)"), 20, 45, p010, HVC1_TAG),
        std::make_shared<Amf>(QStringLiteral("hevc_amf"), QStringLiteral("hevc_amf"), hevc, true,
                              QStringLiteral("HEVC — AMD hardware (fast)"), 20, 48, p010, HVC1_TAG),
    };
}

// Detection state: absent until the first detection finishes. The lock is
// held for the whole detection so later callers wait for its answer.
QMutex g_detection_lock;
// Absent means not yet detected, or ffmpeg not found. An empty list means ffmpeg was found but its
// listing failed or no encoder passed its trial.
std::optional<QStringList> g_working;

// Absent while ffmpeg is not found: an answer made without it must not
// outlive its arrival.
std::optional<QStringList> detect()
{
    // The answer is kept for the whole process: a job's stop must not end
    // these trials and leave the encoders marked as not working.
    const tools::ScopedChildControl unsupervised(nullptr);
    QString listing;
    QString ffmpeg;
    try {
        ffmpeg = tools::ffmpeg_path();
    } catch (const std::exception &) {
        // Without ffmpeg the answer stays absent, so the next available_encoders call tries again.
        return std::nullopt;
    }
    try {
        tools::RunOptions options;
        options.timeout_s = 20.0;
        const tools::RunResult result =
            tools::run({ffmpeg, QStringLiteral("-hide_banner"), QStringLiteral("-encoders")}, options);
        listing = QString::fromUtf8(result.out);
    } catch (const std::exception &) {
        // A failed listing is kept as the answer "none work" until forget_detection.
        return QStringList();
    }

    QStringList working;
    for (const EncoderSpecPtr &spec : ENCODERS()) {
        // Only encoders ffmpeg lists are tried; the test is a substring match on the whole listing
        // text.
        if (!listing.contains(spec->ffmpeg_name))
            continue;
        try {
            tools::RunOptions options;
            options.timeout_s = 30.0;
            // Each trial gets 30 s, and an exit code of 0 alone marks the encoder as working.
            const tools::RunResult result = tools::run(QStringList{ffmpeg} + trial_encode_args(*spec), options);
            if (result.exit_code == 0)
                working << spec->key;
        } catch (const std::exception &) {
            // A time-out or a failure to start means the encoder does not work here.
        }
    }
    return working;
}

} // namespace

int effort_index(jobs::Effort effort)
{
    // AUTO has no index: it must be resolved to one of the four efforts before any arguments are
    // built, or this throws invalid_argument.
    switch (effort) {
    case jobs::Effort::FAST: return 0;
    case jobs::Effort::BALANCED: return 1;
    case jobs::Effort::HIGH: return 2;
    case jobs::Effort::MAX: return 3;
    case jobs::Effort::AUTO: break;
    }
    throw std::invalid_argument("unresolved effort: " + jobs::name_of(effort).toStdString());
}

// ---------------------------------------------------------------- EncoderSpec

EncoderSpec::EncoderSpec(QString key_, QString ffmpeg_name_, QString codec_, bool hardware_, QString label_, int pmin_,
                         int pmax_, QString pix10_, QStringList extra_)
    : key(std::move(key_))
    , ffmpeg_name(std::move(ffmpeg_name_))
    , codec(std::move(codec_))
    , hardware(hardware_)
    , label(std::move(label_))
    , pmin(pmin_)
    , pmax(pmax_)
    , pix10(std::move(pix10_))
    , extra(std::move(extra_))
{}

EncoderSpec::~EncoderSpec() = default;

// Out-of-range values are pulled to the nearer end: with 16..55, a value of 60 becomes 55 and 10
// becomes 16.
int EncoderSpec::clamp_p(int p) const
{
    return std::clamp(p, pmin, pmax);
}

QStringList EncoderSpec::video_args(int p, jobs::Effort effort, bool ten_bit, std::optional<int> maxrate_kbps,
                                    bool suppress_grain) const
{
    const int q = clamp_p(p);
    // The order is fixed: codec and pixel format, the family's extra flags, quality, then effort.
    // Quality uses the clamped value.
    QStringList args{QStringLiteral("-c:v"), ffmpeg_name, QStringLiteral("-pix_fmt"), ten_bit ? pix10 : pix8};
    args << extra;
    args << quality_args(q);
    args << effort_args(effort, maxrate_kbps, suppress_grain);
    return args;
}

// This family default adds no flags, but it still calls effort_index so that an unresolved AUTO
// throws here just as in the other families.
QStringList EncoderSpec::effort_args(jobs::Effort effort, std::optional<int>, bool) const
{
    effort_index(effort);
    return {};
}

QStringList EncoderSpec::two_pass_effort_args(jobs::Effort effort, bool suppress_grain) const
{
    // Two-pass runs get the same effort flags with the rate ceiling left out.
    return effort_args(effort, std::nullopt, suppress_grain);
}

QStringList EncoderSpec::rate_ceiling_args(int maxrate_kbps)
{
    // The buffer is twice the ceiling: 5000 gives -maxrate 5000k -bufsize 10000k.
    return {QStringLiteral("-maxrate"), QStringLiteral("%1k").arg(maxrate_kbps), QStringLiteral("-bufsize"),
            QStringLiteral("%1k").arg(2 * maxrate_kbps)};
}

// ------------------------------------------------------------------- families

namespace {
// Indexed by effort_index, so FAST takes the first entry and MAX the last.
const QStringList SVT_PRESETS = {QStringLiteral("8"), QStringLiteral("6"), QStringLiteral("3"), QStringLiteral("2")};
const QStringList X265_PRESETS = {QStringLiteral("fast"), QStringLiteral("medium"), QStringLiteral("slow"),
                                  QStringLiteral("slower")};
} // namespace

QStringList SvtAv1::quality_args(int p) const
{
    return {QStringLiteral("-crf"), QString::number(p)};
}

QString SvtAv1::svt_params(jobs::Effort effort, std::optional<int> maxrate_kbps, bool suppress_grain)
{
    QStringList params{QStringLiteral("tune=0")};
    // Film grain is asked for only at HIGH and MAX and only when grain is not suppressed. For
    // example, HIGH with a 3000 kbps ceiling gives "tune=0:film-grain=6:mbr=3000k".
    if (effort_index(effort) >= 2 && !suppress_grain)
        params << QStringLiteral("film-grain=6");
    if (maxrate_kbps)
        params << QStringLiteral("mbr=%1k").arg(*maxrate_kbps);
    return params.join(QLatin1Char(':'));
}

QStringList SvtAv1::effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps, bool suppress_grain) const
{
    // SVT-AV1 carries its ceiling inside its own parameters, never as -maxrate.
    return {QStringLiteral("-preset"), by_effort(effort, SVT_PRESETS), QStringLiteral("-svtav1-params"),
            svt_params(effort, maxrate_kbps, suppress_grain)};
}

QStringList SvtAv1::two_pass_effort_args(jobs::Effort effort, bool suppress_grain) const
{
    return {QStringLiteral("-preset"), by_effort(effort, SVT_PRESETS), QStringLiteral("-svtav1-params"),
            svt_params(effort, std::nullopt, suppress_grain)};
}

QStringList Nvenc::quality_args(int p) const
{
    // Variable bitrate with -b:v 0, so the -cq value carries the quality.
    return {QStringLiteral("-rc"), QStringLiteral("vbr"),  QStringLiteral("-cq"),
            QString::number(p),    QStringLiteral("-b:v"), QStringLiteral("0")};
}

QStringList Nvenc::effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps, bool) const
{
    const QString preset =
        by_effort(effort, {QStringLiteral("p4"), QStringLiteral("p5"), QStringLiteral("p6"), QStringLiteral("p7")});
    return with_ceiling({QStringLiteral("-preset"), preset, QStringLiteral("-tune"), QStringLiteral("hq")},
                        maxrate_kbps);
}

QStringList Qsv::quality_args(int p) const
{
    return {QStringLiteral("-global_quality"), QString::number(p), QStringLiteral("-b:v"), QStringLiteral("0")};
}

QStringList Qsv::effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps, bool) const
{
    const QString preset = by_effort(effort, {QStringLiteral("fast"), QStringLiteral("medium"),
                                              QStringLiteral("slower"), QStringLiteral("veryslow")});
    return with_ceiling({QStringLiteral("-preset"), preset}, maxrate_kbps);
}

QStringList Amf::quality_args(int p) const
{
    const QString q = QString::number(p);
    return {QStringLiteral("-rc"), QStringLiteral("cqp"), QStringLiteral("-qp_i"), q, QStringLiteral("-qp_p"), q};
}

QStringList Amf::effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps, bool) const
{
    // HIGH and MAX map to the same setting.
    const QString quality = by_effort(effort, {QStringLiteral("speed"), QStringLiteral("balanced"),
                                               QStringLiteral("quality"), QStringLiteral("quality")});
    return with_ceiling({QStringLiteral("-quality"), quality}, maxrate_kbps);
}

// The value is already clamped to 25..75 here; for example, p 40 becomes -q:v 60.
QStringList VideoToolbox::quality_args(int p) const
{
    // VideoToolbox's own scale runs the other way: higher is better.
    return {QStringLiteral("-q:v"), QString::number(100 - p)};
}

QStringList VideoToolbox::effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps, bool) const
{
    QStringList args;
    // Only HIGH and MAX turn speed priority off; FAST and BALANCED add no effort flag at all.
    if (effort_index(effort) >= 2)
        args << QStringLiteral("-prio_speed") << QStringLiteral("0");
    return with_ceiling(args, maxrate_kbps);
}

QStringList X265::quality_args(int p) const
{
    return {QStringLiteral("-crf"), QString::number(p)};
}

QStringList X265::effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps, bool) const
{
    return with_ceiling({QStringLiteral("-preset"), by_effort(effort, X265_PRESETS)}, maxrate_kbps);
}

// The two-pass form is the preset alone, with no ceiling.
QStringList X265::two_pass_effort_args(jobs::Effort effort, bool) const
{
    return {QStringLiteral("-preset"), by_effort(effort, X265_PRESETS)};
}

// ------------------------------------------------------------------ catalogue

const QList<EncoderSpecPtr> &ENCODERS()
{
    // Built on first use by a function-local static, which C++ initialises once even when several
    // threads call at the same time.
    static const QList<EncoderSpecPtr> catalogue = make_catalogue();
    return catalogue;
}

EncoderSpecPtr find_encoder(const QString &key)
{
    for (const EncoderSpecPtr &spec : ENCODERS()) {
        if (spec->key == key)
            return spec;
    }
    // An unknown key gives nullptr; resolve falls back to the default instead.
    return nullptr;
}

// ------------------------------------------------------------------ detection

int trial_p(const EncoderSpec &spec)
{
    // The middle of the range, by integer division: 16..55 gives 35.
    return (spec.pmin + spec.pmax) / 2;
}

QStringList trial_encode_args(const EncoderSpec &spec)
{
    // The trial encodes two frames of a tiny generated black clip with no audio, at FAST effort
    // and 8-bit, into ffmpeg's null output. It tests only whether the encoder runs.
    return QStringList{QStringLiteral("-hide_banner"),
                       QStringLiteral("-loglevel"),
                       QStringLiteral("error"),
                       QStringLiteral("-f"),
                       QStringLiteral("lavfi"),
                       QStringLiteral("-i"),
                       QStringLiteral("color=black:s=192x108:d=0.2:r=10"),
                       QStringLiteral("-frames:v"),
                       QStringLiteral("2"),
                       QStringLiteral("-an")}
           + spec.video_args(trial_p(spec), jobs::Effort::FAST, false)
           + QStringList{QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
}

QStringList available_encoders()
{
    // The lock is held across detect(), so concurrent callers wait for the first detection to
    // finish and then share its answer.
    QMutexLocker locker(&g_detection_lock);
    if (!g_working)
        g_working = detect();
    // An absent answer (no ffmpeg) reads as an empty list.
    return g_working.value_or(QStringList());
}

void prewarm_detection()
{
    // A pool of its own: detection must not hold up (or wait behind) the
    // analysis work that uses the global pool, and the pool's destructor waits
    // for a detection still running when the program ends.
    static QThreadPool pool;
    // The result is discarded; the call only fills g_working so that later callers get it at once.
    pool.start([] { available_encoders(); });
}

void forget_detection()
{
    QMutexLocker locker(&g_detection_lock);
    // The next available_encoders call detects again. If a detection is running, it holds the
    // lock, so this waits until it is done.
    g_working.reset();
}

// ------------------------------------------------------------ default/resolve

QString choose_default_encoder_key(const std::optional<QString> &codec, const QStringList &working, tools::Os os)
{
    const bool mac = os == tools::Os::MacOS;
    QStringList order;
    // An absent codec, or any text other than "av1" and "hevc", falls to the last branch, which
    // mixes codecs.
    if (codec == QStringLiteral("av1")) {
        order = {QStringLiteral("av1_nvenc"), QStringLiteral("av1_qsv"), QStringLiteral("av1_amf"),
                 QStringLiteral("svt_av1")};
    } else if (codec == QStringLiteral("hevc")) {
        // On macOS VideoToolbox comes first; elsewhere it is still tried, but after the other
        // hardware encoders.
        order = mac ? QStringList{QStringLiteral("hevc_vt"), QStringLiteral("hevc_nvenc"), QStringLiteral("hevc_qsv"),
                                  QStringLiteral("hevc_amf"), QStringLiteral("hevc_x265")}
                    : QStringList{QStringLiteral("hevc_nvenc"), QStringLiteral("hevc_qsv"), QStringLiteral("hevc_amf"),
                                  QStringLiteral("hevc_vt"), QStringLiteral("hevc_x265")};
    } else {
        order = mac ? QStringList{QStringLiteral("hevc_vt"), QStringLiteral("hevc_x265"), QStringLiteral("svt_av1")}
                    : QStringList{QStringLiteral("av1_nvenc"), QStringLiteral("av1_qsv"), QStringLiteral("av1_amf"),
                                  QStringLiteral("svt_av1"), QStringLiteral("hevc_x265")};
    }
    // The first working key in preference order wins; for example, "av1" with svt_av1 and av1_qsv
    // working gives av1_qsv.
    for (const QString &key : std::as_const(order)) {
        if (working.contains(key))
            return key;
    }
    // When no preferred encoder was detected as working, the codec's software encoder is returned
    // anyway: hevc_x265 for "hevc", svt_av1 otherwise.
    return codec == QStringLiteral("hevc") ? QStringLiteral("hevc_x265") : QStringLiteral("svt_av1");
}

QString default_encoder_key(const std::optional<QString> &codec)
{
    return choose_default_encoder_key(codec, available_encoders(), tools::current_os());
}

EncoderSpecPtr resolve(const QString &key)
{
    // An unknown key falls back to the default, just as "auto" does.
    if (key != QStringLiteral("auto")) {
        if (EncoderSpecPtr spec = find_encoder(key))
            return spec;
    }
    // Every key choose_default_encoder_key can return is in the catalogue, so this lookup finds an
    // entry.
    return find_encoder(default_encoder_key());
}

EncoderSpecPtr effective_encoder_spec(const QString &encoder_key, bool extra_effort, const QString &output_format)
{
    // Extra effort ignores encoder_key and forces the software encoder of the output format; any
    // format other than "hevc" gets svt_av1.
    if (extra_effort)
        return find_encoder(output_format == QStringLiteral("hevc") ? QStringLiteral("hevc_x265")
                                                                    : QStringLiteral("svt_av1"));
    return resolve(encoder_key);
}

QString effective_encoder_key(const QString &encoder_key, bool extra_effort, const QString &output_format)
{
    return effective_encoder_spec(encoder_key, extra_effort, output_format)->key;
}

int slider_fallback_p(const EncoderSpec &spec, int slider)
{
    // Slider 10 uses the first fraction and slider 1 the last. For svt_av1 (16..55), slider 10
    // gives 16 + 0.15 × 39 = 21.85, which rounds to 22, and slider 1 gives 47.98, which rounds to
    // 48.
    static constexpr double FRACTIONS[] = {0.15, 0.23, 0.31, 0.38, 0.44, 0.49, 0.56, 0.64, 0.72, 0.82};
    if (slider < 1 || slider > 10)
        throw std::out_of_range("quality level outside 1..10: " + std::to_string(slider));
    const double p = spec.pmin + FRACTIONS[10 - slider] * (spec.pmax - spec.pmin);
    // Exact halves go to the even neighbour (the default rounding mode).
    return static_cast<int>(std::nearbyint(p));
}

QStringList choose_hwaccel_args(const QStringList &methods, const std::function<QStringList()> &working_encoders,
                                tools::Os os)
{
    // With no decode methods on offer there is no -hwaccel flag.
    if (methods.isEmpty())
        return {};

    const QString cuda = QStringLiteral("cuda");
    // cuda wins first only when an NVIDIA encoder also works. The encoder list, which may block on
    // detection, is asked for only when cuda is on offer.
    if (methods.contains(cuda) && working_encoders) {
        try {
            const QStringList encoders = working_encoders();
            if (encoders.contains(QStringLiteral("av1_nvenc")) || encoders.contains(QStringLiteral("hevc_nvenc")))
                return {QStringLiteral("-hwaccel"), cuda};
        } catch (...) {
            // Without the encoder list the other rules still decide.
        }
    }
    // Next come the platform's own decoders: VideoToolbox on macOS, D3D11VA on Windows.
    if (os == tools::Os::MacOS && methods.contains(QStringLiteral("videotoolbox")))
        return {QStringLiteral("-hwaccel"), QStringLiteral("videotoolbox")};
    if (os == tools::Os::Windows && methods.contains(QStringLiteral("d3d11va")))
        return {QStringLiteral("-hwaccel"), QStringLiteral("d3d11va")};
    // cuda is still used as a last resort, even without a working NVIDIA encoder.
    if (methods.contains(cuda))
        return {QStringLiteral("-hwaccel"), cuda};
    return {};
}

QStringList hwaccel_decode_flag()
{
    // available_encoders() blocks until encoder detection has finished; it is
    // only asked when the machine offers cuda at all.
    return choose_hwaccel_args(
        tools::hwaccel_methods(), [] { return available_encoders(); }, tools::current_os());
}

} // namespace duvudado::codecs
