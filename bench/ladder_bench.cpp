// What the verified ladder costs next to the encode it prepares.
//
//   ladder_bench [seconds=60] [height=720] [level=8] [encoder=svt_av1] [pools=4,1] [full=1]
//
// Makes a synthetic clip (moving test pattern with temporal grain, encoded as
// a camera-like H.264 file) with the real ffmpeg, then times with the real
// measuring step:
//   - a first focused build at the level (no cached ladder), for each pool width,
//   - a full build (every level real) at the first pool width, unless full=0,
//   - the final encode of the whole clip at that level through encoder::encode,
// and prints for each build the real sample encodes, the recipes measured, the
// memo hits, the estimates, how many recipes reached the encoder twice (always
// 0: the memo's promise), and the wall and child CPU time. Making the clip is
// not counted. Build with the "bench" preset:
//   cmake --preset bench && cmake --build build/bench --target ladder_bench
//   build/bench/bench/ladder_bench

#include "duvudado/engine/analysis/ladder_build.h"
#include "duvudado/engine/analysis/measure.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/encoder.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <sys/resource.h>

using namespace duvudado;
using namespace duvudado::analysis;

namespace {

// RUSAGE_CHILDREN covers only children that have ended and been waited for, user plus system time.
double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
           + usage.ru_stime.tv_usec / 1e6;
}

bool make_clip(const QString &path, int seconds, int height)
{
    // The width is 16:9 of the height, forced even, so 720 gives 1280.
    const int width = (height * 16 / 9) / 2 * 2;
    QProcess ffmpeg;
    // The noise filter with allf=t gives grain that changes every frame. This keeps the H.264
    // source from being trivially compressible, like camera footage. The clip has no audio.
    ffmpeg.start(tools::ffmpeg_path(),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=s=%1x%2:r=30:d=%3").arg(width).arg(height).arg(seconds),
                  QStringLiteral("-vf"), QStringLiteral("noise=alls=4:allf=t"),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("veryfast"), QStringLiteral("-crf"), QStringLiteral("18"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

// Passes every call on and remembers which recipes reached the encoder.
class Counting final : public Measurer
{
public:
    // Counting holds a reference to the inner measurer, so the inner one must outlive it. In
    // run_build, real is declared before counting for this reason.
    explicit Counting(Measurer &inner) : m_inner(inner) {}
    SampleSet sample_windows() override { return m_inner.sample_windows(); }
    void cut_references(const SampleSet &w, std::optional<int> h) override
    {
        m_inner.cut_references(w, h);
    }
    Measurement measure(const codecs::EncoderSpec &enc, const Recipe &r,
                        const std::function<void()> &done) override
    {
        // The key is the encoder key and the recipe tag joined by '|'. Every call is counted,
        // including calls the inner measurer answers without encoding.
        ++m_seen[enc.key + QLatin1Char('|') + r.tag()];
        return m_inner.measure(enc, r, done);
    }
    std::optional<double> round_trip_score(int clip, int h) override
    {
        return m_inner.round_trip_score(clip, h);
    }
    std::optional<FullResScore> verify_4k_score(const codecs::EncoderSpec &enc,
                                                const Recipe &r) override
    {
        return m_inner.verify_4k_score(enc, r);
    }
    // This counts distinct recipes seen more than once, not extra calls. A recipe measured three
    // times adds 1.
    int twice() const
    {
        int n = 0;
        for (const int c : m_seen)
            n += c > 1 ? 1 : 0;
        return n;
    }

private:
    Measurer &m_inner;
    QMap<QString, int> m_seen;
};

struct Args
{
    int seconds = 60;
    int height = 720;
    int level = 8;
    QString encoder = QStringLiteral("svt_av1");
    QList<int> pools = {4, 1};
    bool full = true;
};

// Arguments are key=value pairs. Unknown keys are ignored, a missing '=' gives an empty value, and
// a non-numeric number becomes 0.
Args parse(const QStringList &argv)
{
    Args a;
    for (const QString &arg : argv.mid(1)) {
        const QString key = arg.section(QLatin1Char('='), 0, 0);
        const QString value = arg.section(QLatin1Char('='), 1);
        if (key == QLatin1String("seconds"))
            a.seconds = value.toInt();
        else if (key == QLatin1String("height"))
            a.height = value.toInt();
        else if (key == QLatin1String("level"))
            a.level = value.toInt();
        else if (key == QLatin1String("encoder"))
            a.encoder = value;
        else if (key == QLatin1String("full"))
            a.full = value != QLatin1String("0");
        else if (key == QLatin1String("pools")) {
            a.pools.clear();
            for (const QString &p : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                a.pools << std::clamp(p.toInt(), 1, MAX_PARALLEL);
        }
    }
    // An empty list, as from "pools=", falls back to a single run at MAX_PARALLEL.
    if (a.pools.isEmpty())
        a.pools = {MAX_PARALLEL};
    return a;
}

struct BuildRun
{
    Ladder ladder;
    double wall = 0.0;
};

// Each call builds a fresh measurer and a fresh Counting, so the figures of one build never
// include another's. A focus of nullopt asks for every level.
BuildRun run_build(const probe::MediaInfo &media, const codecs::EncoderSpec &spec, bool use_vmaf,
                   std::optional<int> focus, int pool, const char *name)
{
    ReferenceSetMeasurer::Config config;
    config.temp_prefix = QStringLiteral("glonch_ladder_");
    config.encode_failure = QStringLiteral("Ladder verify encode failed: ");
    config.use_vmaf = use_vmaf;
    config.fast = true;
    config.pool_width = pool;
    QMutex lock;
    QStringList lines;
    // The pool may call the log from several threads, hence the lock. The lock and the lines are
    // declared before the measurer, so they outlive every call it makes.
    const LogFn log = [&](const QString &l) {
        QMutexLocker g(&lock);
        lines << l;
    };
    ReferenceSetMeasurer real(media, spec, config, {}, log);
    Counting counting(real);
    LadderBuildOptions opts;
    opts.fast = true;
    opts.focus_level = focus;
    opts.log = log;
    LadderBuildStats stats;
    // The CPU delta covers only sample encodes that finished and were reaped during the build.
    const double cpu0 = children_cpu_seconds();
    QElapsedTimer t;
    t.start();
    BuildRun run;
    run.ladder = _build_verified_ladder(counting, media, spec, QStringLiteral("balanced"), use_vmaf,
                                        opts, &stats);
    run.wall = t.elapsed() / 1000.0;
    const double cpu = children_cpu_seconds() - cpu0;
    // The budget prints as "none" when the build set none. The count of recipes encoded twice
    // comes from Counting, not from the build's own statistics.
    std::printf("%-22s pool %d: %7.1f s wall, %7.1f s ffmpeg CPU | %3d real sample encodes "
                "(estimate %d, budget %s), %2d recipes measured, %2d memo hits, %3d estimates, "
                "recipes encoded twice: %d\n",
                name, pool, run.wall, cpu, stats.real_encodes, stats.estimated_encodes,
                stats.budget ? qPrintable(QString::number(*stats.budget)) : "none",
                stats.measurements, stats.memo_hits, stats.estimates, counting.twice());
    // Only the reference-set, per-level and budget lines are echoed, in the order they were
    // logged.
    for (const QString &l : std::as_const(lines)) {
        if (l.startsWith(QStringLiteral("ladder reference:")) || l.startsWith(QStringLiteral("ladder Q"))
            || l.startsWith(QStringLiteral("analysis encode budget"))) {
            std::printf("    %s\n", qPrintable(l));
        }
    }
    std::fflush(stdout);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Args a = parse(app.arguments());
    const auto spec = codecs::find_encoder(a.encoder);
    // The level is checked here, after parsing. An unknown encoder name leaves spec empty and also
    // ends in usage.
    if (!spec || a.level < 1 || a.level > 10) {
        std::fprintf(stderr, "usage: ladder_bench [seconds=60] [height=720] [level=8] "
                             "[encoder=svt_av1] [pools=4,1] [full=1]\n");
        return 2;
    }
    QTemporaryDir work;
    const QString source = QDir(work.path()).filePath(QStringLiteral("source.mkv"));
    std::printf("making a %d s %dp clip...\n", a.seconds, a.height);
    std::fflush(stdout);
    if (!make_clip(source, a.seconds, a.height)) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }
    try {
        const probe::MediaInfo media = probe::probe(source);
        const bool use_vmaf = tools::has_libvmaf();
        std::printf("source: %dx%d, %.0f s, %lld B; encoder %s; metric %s; %d logical processors\n",
                    media.width, media.height, media.duration, media.size, qPrintable(spec->key),
                    use_vmaf ? "VMAF" : "SSIM", QThread::idealThreadCount());

        // Every pool width is timed, but only the first width's ladder is kept for the final
        // encode. The full build also uses only the first width.
        BuildRun focused;
        for (int i = 0; i < a.pools.size(); ++i) {
            const BuildRun r = run_build(media, *spec, use_vmaf, a.level, a.pools.at(i),
                                         "first focused build");
            if (i == 0)
                focused = r;
        }
        BuildRun full;
        if (a.full)
            full = run_build(media, *spec, use_vmaf, std::nullopt, a.pools.first(), "full build");

        // QMap::value gives a default-built rung where the focused ladder has no entry for the
        // level.
        const LadderRung rung = focused.ladder.rungs.value(a.level);
        jobs::JobSettings settings;
        settings.slider = a.level;
        // The final encode runs at balanced effort with the rung's p, scale height and maxrate.
        // The builds measured their samples at the fast setting.
        settings.effort = jobs::Effort::BALANCED;
        settings.container = jobs::Container::MKV;
        encoder::EncodeOptions options;
        options.scale_height = rung.scale_height;
        options.maxrate_kbps = rung.maxrate_kbps;
        const QString out = QDir(work.path()).filePath(QStringLiteral("final.mkv"));
        const double cpu0 = children_cpu_seconds();
        QElapsedTimer t;
        t.start();
        encoder::encode(media, settings, *spec, rung.p, out, options);
        const double wall = t.elapsed() / 1000.0;
        std::printf("final encode Q%d      p=%d: %7.1f s wall, %7.1f s ffmpeg CPU | %lld B "
                    "(ladder estimate %lld B)\n",
                    a.level, rung.p, wall, children_cpu_seconds() - cpu0, QFileInfo(out).size(),
                    rung.est_size);
        // The ratios compare analysis wall time with the final encode's. A 30 s focused build
        // against a 120 s encode prints 0.25.
        std::printf("analysis / final encode: focused %.2f", focused.wall / wall);
        if (a.full)
            std::printf(", full %.2f", full.wall / wall);
        std::printf("\n");
    } catch (const Failure &f) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(f.message()));
        return 1;
    }
    return 0;
}
