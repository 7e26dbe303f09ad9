// How much CPU the encode runner itself spends next to the ffmpeg it drives.
//
//   encoder_overhead [seconds=30] [height=720] [encoder=svt_av1]
//
// Makes a synthetic clip of the given length and height with the real ffmpeg,
// encodes it once through encoder::encode at the fast effort, and prints the
// runner's own CPU time (this process, all threads) as a share of the CPU time
// of the ffmpeg child. Making the clip is not counted.
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/encoder.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/tools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

namespace {

double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
           + usage.ru_stime.tv_usec / 1e6;
}

bool make_clip(const QString &path, int seconds, int height)
{
    // The width is 16:9 of the height, rounded down to an even number so libx264 accepts it: 720
    // gives 1280, and 100 gives 1600 / 9 = 177, then 176.
    const int width = (height * 16 / 9) / 2 * 2;
    QProcess ffmpeg;
    // The video is a testsrc2 pattern at 30 frames a second and the audio is a 440 Hz tone, both
    // of the requested length. They are encoded at the ultrafast preset so that making the clip
    // stays cheap.
    ffmpeg.start(duvudado::tools::ffmpeg_path(),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=s=%1x%2:r=30:d=%3").arg(width).arg(height).arg(seconds),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                  QStringLiteral("-c:a"), QStringLiteral("aac"), path});
    // The wait has no timeout. A process that fails to start also counts as failure.
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Arguments are positional. A non-numeric value turns into 0 through toInt.
    const int seconds = args.size() > 1 ? args.at(1).toInt() : 30;
    const int height = args.size() > 2 ? args.at(2).toInt() : 720;
    const QString key = args.size() > 3 ? args.at(3) : QStringLiteral("svt_av1");

    using namespace duvudado;
    // The temporary folder, with the source and the output in it, is removed when main returns.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.mkv"));
    const QString output = dir.filePath(QStringLiteral("output.mp4"));
    std::printf("making a %d s %dp clip...\n", seconds, height);
    std::fflush(stdout);
    if (!make_clip(source, seconds, height)) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }

    try {
        const probe::MediaInfo media = probe::probe(source);
        const codecs::EncoderSpecPtr spec = codecs::find_encoder(key);
        if (!spec) {
            std::fprintf(stderr, "unknown encoder %s\n", qPrintable(key));
            return 1;
        }
        jobs::JobSettings settings;
        // Only the effort is set. The slider keeps its default and also picks the fallback p
        // below.
        settings.effort = jobs::Effort::FAST;

        int reports = 0;
        int lines = 0;
        encoder::EncodeOptions options;
        // Each callback only counts or declines to cancel, so the runner's own CPU time is mostly
        // its pipe reading and parsing.
        options.progress_cb = [&](double, double, qint64) { ++reports; };
        options.cancel_cb = [] { return false; };
        options.log_cb = [&](const QString &) { ++lines; };

        // The readings are taken just around the encode. The clip-making ffmpeg has already been
        // waited for, so its time is inside the children baseline and is subtracted out.
        const double self_before = cpu_seconds(RUSAGE_SELF);
        const double children_before = cpu_seconds(RUSAGE_CHILDREN);
        QElapsedTimer wall;
        wall.start();
        encoder::encode(media, settings, *spec, codecs::slider_fallback_p(*spec, settings.slider),
                        output, options);
        const double elapsed = wall.elapsed() / 1000.0;
        const double self = cpu_seconds(RUSAGE_SELF) - self_before;
        const double child = cpu_seconds(RUSAGE_CHILDREN) - children_before;

        std::printf("encoder %s, %d s of %dp: wall %.1f s, %d progress reports, %d log lines\n",
                    qPrintable(key), seconds, height, elapsed, reports, lines);
        // A child time of 0 prints a share of 0 rather than dividing by zero. For example, ffmpeg
        // at 20 s and the runner at 0.05 s give 0.25 %.
        std::printf("ffmpeg CPU %.3f s, runner CPU %.4f s, runner share %.3f %%\n", child, self,
                    child > 0 ? 100.0 * self / child : 0.0);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "encode failed: %s\n", failure.what());
        return 1;
    }
    return 0;
}
