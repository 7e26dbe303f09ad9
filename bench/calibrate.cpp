// Calibration of the analysis against whole files: for every clip and quality
// level it runs the real per-file pipeline (the worker, in quality mode, with
// a fresh analysis cache shared by the levels of a file, as a user's runs
// share theirs), then scores the whole output against the whole source the
// way test mode does (frames paired by order) and sets the real score and
// size beside what the ladder predicted.
//
//   calibrate [--levels 1,3,5,7,8,10] [--format av1|hevc] [--markdown] PATH...
//
// A short source is confirmed by its own encode: its rung then holds the real
// size, so its size error is nil by construction. The table therefore also
// gives the p encoded, the whole-file encodes made (— where the reference set
// decided), and the saving the ladder announced before any whole-file encode
// (its log line, whole percent) against the real saving.
//
// Each output's make-up goes to its progress line ("# ..."): video and audio
// packet bytes, the video key frames (count and bytes) and the framing (the
// rest of the file), beside the reference set the ladder measured (clips,
// seconds) and the sample bytes of the level's recipe, so that a size error
// can be taken apart by hand.
//
// A PATH may be a folder (its files are taken in name order). Every output is
// kept whatever the saving (the small-saving question is answered "keep" for
// every file), so that each level has a real file to score; the outputs go to
// a temporary folder that is removed at the end. Files that are not videos
// are listed as rejected with the pipeline's reason.

#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/quality.h"
#include "duvudado/engine/tools.h"
#include "duvudado/engine/worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

using namespace duvudado;

namespace {

struct Row
{
    QString clip;
    int level = 0;
    double target = 0.0;     // the level's absolute target
    double aim = 0.0;        // what the ladder aimed at: the target, or the clamped goal
    double tolerance = 0.0;
    bool clamped = false;
    std::optional<double> predicted;
    std::optional<double> real;
    qint64 estimate = 0;
    qint64 real_size = 0;
    QString note;            // why a row has no figures
    double seconds = 0.0;    // wall time of the pipeline run
    qint64 source_size = 0;
    std::optional<int> p;            // the recipe's p, as stored
    int whole_file_tries = 0;        // whole-file encodes made (short sources)
    std::optional<int> first_saving; // the saving announced before any whole-file encode, %
    QString makeup;                  // the output's parts and the samples' (see above)
};

// The parts of a written file, from its packets.
struct Makeup
{
    qint64 video = 0;
    qint64 audio = 0;
    int key_frames = 0;
    qint64 key_bytes = 0;
    qint64 frames = 0;
};

Makeup makeup_of(const QString &path)
{
    Makeup m;
    const tools::RunResult r = tools::run(
        {tools::ffprobe_path(), QStringLiteral("-v"), QStringLiteral("error"),
         QStringLiteral("-show_entries"), QStringLiteral("packet=codec_type,size,flags"),
         QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    // One line a packet: "video,SIZE,FLAGS" or "audio,SIZE,FLAGS".
    for (const QByteArray &raw : r.out.split('\n')) {
        const QList<QByteArray> f = raw.trimmed().split(',');
        if (f.size() < 3)
            continue;
        const qint64 size = f.at(1).toLongLong();
        if (f.at(0) == "video") {
            m.video += size;
            ++m.frames;
            if (f.at(2).contains('K')) {
                ++m.key_frames;
                m.key_bytes += size;
            }
        } else if (f.at(0) == "audio") {
            m.audio += size;
        }
    }
    return m;
}

// The sample side of a level, from the ladder's log: the reference set and
// the level's recipe as first announced.
QString sample_side(const QStringList &technical, int level)
{
    const QRegularExpression ref(QStringLiteral("^ladder reference: (\\d+) clips .*\\(([\\d.]+)s total"));
    const QRegularExpression rung(QStringLiteral("^ladder Q%1: plain p=(\\d+) .*\\) (\\d+) B, est").arg(level));
    QString clips, seconds, p, bytes;
    for (const QString &line : technical) {
        if (clips.isEmpty()) {
            const QRegularExpressionMatch m = ref.match(line);
            if (m.hasMatch()) {
                clips = m.captured(1);
                seconds = m.captured(2);
            }
        }
        if (p.isEmpty()) {
            const QRegularExpressionMatch m = rung.match(line);
            if (m.hasMatch()) {
                p = m.captured(1);
                bytes = m.captured(2);
            }
        }
    }
    if (clips.isEmpty() || p.isEmpty())
        return QString();
    return QStringLiteral("samples: %1 clips, %2 s, first p=%3 %4 B").arg(clips, seconds, p, bytes);
}

struct Args
{
    QList<int> levels{1, 3, 5, 7, 8, 10};
    QString format = QStringLiteral("av1");
    bool markdown = false;
    QStringList paths;
};

void out(const QString &line)
{
    std::puts(line.toLocal8Bit().constData());
    std::fflush(stdout);
}

std::optional<Args> parse(const QStringList &argv)
{
    Args a;
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QString &arg = argv.at(i);
        if (arg == QLatin1String("--levels") && i + 1 < argv.size()) {
            a.levels.clear();
            for (const QString &part : argv.at(++i).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                bool ok = false;
                const int level = part.toInt(&ok);
                if (!ok || level < quality::MIN_LEVEL || level > quality::MAX_LEVEL)
                    return std::nullopt;
                a.levels << level;
            }
        } else if (arg == QLatin1String("--format") && i + 1 < argv.size()) {
            a.format = argv.at(++i);
        } else if (arg == QLatin1String("--markdown")) {
            a.markdown = true;
        } else if (arg.startsWith(QLatin1String("--"))) {
            return std::nullopt;
        } else {
            const QFileInfo fi(arg);
            if (fi.isDir()) {
                const QDir dir(arg);
                for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
                    a.paths << dir.filePath(name);
            } else {
                a.paths << arg;
            }
        }
    }
    if (a.paths.isEmpty() || a.levels.isEmpty())
        return std::nullopt;
    return a;
}

// Runs the pipeline on one file at one level; the job as it ended.
std::shared_ptr<jobs::FileJob> run_pipeline(const QString &path, const jobs::JobSettings &settings,
                                            QStringList &technical)
{
    worker::JobList list;
    QMutex lock;
    auto job = std::make_shared<jobs::FileJob>(path);
    job->status = jobs::FileStatus::QUEUED;
    list << job;
    worker::GlonchWorker w(list, lock, settings);
    QMutex log_lock;
    // The worker's thread calls this directly; nothing waits for an event loop.
    QObject::connect(
        &w, &worker::GlonchWorker::logLine, &w,
        [&](const QString &level, const QString &line) {
            if (level != worker::LOG_TECHNICAL)
                return;
            const QMutexLocker locker(&log_lock);
            technical << line;
        },
        Qt::DirectConnection);
    w.start();
    w.wait();
    return job;
}

QString num(std::optional<double> v, bool use_vmaf)
{
    if (!v)
        return QStringLiteral("—");
    return QString::number(*v, 'f', use_vmaf ? 2 : 4);
}

QString mb(qint64 bytes)
{
    return QString::number(bytes / 1048576.0, 'f', 3);
}

// The ladder's first line for the level: the saving it announced from the
// samples (and, on a short source, the model) before anything was encoded.
std::optional<int> first_announced_saving(const QStringList &technical, int level)
{
    const QRegularExpression re(QStringLiteral("^ladder Q%1: plain p=\\d+ .* est (\\d+)% smaller").arg(level));
    for (const QString &line : technical) {
        const QRegularExpressionMatch m = re.match(line);
        if (m.hasMatch())
            return m.captured(1).toInt();
    }
    return std::nullopt;
}

int whole_file_tries(const QStringList &technical)
{
    int n = 0;
    for (const QString &line : technical)
        n += line.startsWith(QLatin1String("whole-file check ")) ? 1 : 0;
    return n;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<Args> parsed = parse(app.arguments());
    if (!parsed) {
        std::fputs("usage: calibrate [--levels 1,3,5,7,8,10] [--format av1|hevc] [--markdown] "
                   "PATH...\n",
                   stderr);
        return 2;
    }
    const Args &args = *parsed;

    // A home of its own: a fresh analysis cache and history, nothing of the
    // user's touched.
    QTemporaryDir home;
    QTemporaryDir outputs;
    if (!home.isValid() || !outputs.isValid()) {
        std::fputs("calibrate: cannot make a temporary folder\n", stderr);
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qunsetenv("APPDATA");

    const bool use_vmaf = tools::has_libvmaf();
    const QString metric = use_vmaf ? QStringLiteral("VMAF") : QStringLiteral("SSIM");
    const codecs::EncoderSpecPtr spec = codecs::effective_encoder_spec(
        codecs::default_encoder_key(args.format), false, args.format);
    if (!spec) {
        std::fputs("calibrate: no encoder for that format\n", stderr);
        return 1;
    }

    QList<Row> rows;
    QStringList rejected;
    for (const QString &path : args.paths) {
        const QString name = QFileInfo(path).fileName();
        probe::MediaInfo media;
        try {
            media = probe::probe(path);
        } catch (const Failure &f) {
            rejected << QStringLiteral("%1: %2").arg(name, f.message());
            out(QStringLiteral("# %1 rejected: %2").arg(name, f.message()));
            continue;
        }
        // The heights test mode scores a whole file at.
        std::optional<int> score_height;
        std::optional<int> ref_height;
        if (media.height > analysis::SCORE_HEIGHT_4K_TRIGGER)
            score_height = ref_height = analysis::SCORE_HEIGHT_4K;
        else if (media.height > analysis::SCORE_HEIGHT_FAST)
            score_height = ref_height = analysis::SCORE_HEIGHT_FAST;
        else
            ref_height = media.height;
        const QString geometry = worker::ladder_geometry(media.width, media.height, media.fps);
        const bool ten_bit = media.is_ten_bit();

        for (const int level : args.levels) {
            jobs::JobSettings s;
            s.slider = level;
            s.output_format = jobs::output_format_from_text(args.format);
            s.output_dir = outputs.path();
            s.small_saving_action = jobs::SmallSavingAction::KEEP;
            // Every estimate counts as a small saving, so every output is kept.
            s.small_saving_threshold = 101;

            Row row;
            row.clip = name;
            row.level = level;
            row.target = quality::target(level, use_vmaf);
            row.tolerance = use_vmaf ? quality::vmaf_delta(level) : quality::ssim_delta(level);
            QStringList technical;
            QElapsedTimer timer;
            timer.start();
            const auto job = run_pipeline(path, s, technical);
            row.seconds = timer.elapsed() / 1000.0;
            row.source_size = media.size;
            row.whole_file_tries = whole_file_tries(technical);
            row.first_saving = first_announced_saving(technical, level);

            if (const auto record =
                    cache::lookup_ladder(cache::file_key(path), spec->key, ten_bit, geometry)) {
                const analysis::Ladder ladder = analysis::Ladder::from_dict(*record);
                if (ladder.rungs.contains(level)) {
                    const analysis::LadderRung &r = ladder.rungs.value(level);
                    row.predicted = r.score;
                    row.estimate = r.est_size;
                    row.p = r.p;
                    row.clamped = r.clamped;
                    const double delta = row.tolerance;
                    row.aim = r.clamped ? std::min(row.target, ladder.ceiling - delta) : row.target;
                }
            }
            if (job->status != jobs::FileStatus::DONE || job->output_path.isEmpty()
                || !QFileInfo::exists(job->output_path)) {
                row.note = QStringLiteral("no output (%1: %2)")
                               .arg(jobs::status_text(job->status), job->message);
                for (const QString &line : std::as_const(technical))
                    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            } else {
                row.real_size = QFileInfo(job->output_path).size();
                const Makeup m = makeup_of(job->output_path);
                row.makeup = QStringLiteral("output: video %1 B in %2 frames (%3 key frames, %4 B), "
                                            "audio %5 B, framing %6 B; source %7 s; ")
                                 .arg(m.video)
                                 .arg(m.frames)
                                 .arg(m.key_frames)
                                 .arg(m.key_bytes)
                                 .arg(m.audio)
                                 .arg(row.real_size - m.video - m.audio)
                                 .arg(QString::number(media.duration, 'f', 3))
                             + sample_side(technical, level);
                try {
                    row.real = analysis::_score(path, job->output_path, use_vmaf, {}, true,
                                                score_height, ref_height);
                } catch (const Failure &f) {
                    row.note = QStringLiteral("score failed: ") + f.message();
                }
                QFile::remove(job->output_path);
            }
            rows << row;
            out(QStringLiteral("# %1 Q%2: predicted %3, real %4, estimate %5 B, real %6 B (%7 s)%8")
                    .arg(name)
                    .arg(level)
                    .arg(num(row.predicted, use_vmaf), num(row.real, use_vmaf))
                    .arg(row.estimate)
                    .arg(row.real_size)
                    .arg(QString::number(row.seconds, 'f', 1),
                         row.note.isEmpty() ? QString() : QStringLiteral(" — ") + row.note));
            if (!row.makeup.isEmpty())
                out(QStringLiteral("#   ") + row.makeup);
        }
    }

    // The table.
    out(QString());
    out(QStringLiteral("| clip | level | target | predicted | real | est. MB | real MB | size error % "
                       "| p | whole-file encodes | first est. saving % | real saving % |"));
    out(QStringLiteral("|---|---|---|---|---|---|---|---|---|---|---|---|"));
    int scored = 0;
    int passed = 0;
    int strict_passed = 0;
    QList<double> errors;
    QList<double> saving_gaps;   // |first announced saving − real saving|, points
    for (const Row &r : std::as_const(rows)) {
        QString real_saving = QStringLiteral("—");
        if (r.real_size > 0 && r.source_size > 0) {
            const double pct = (1.0 - double(r.real_size) / double(r.source_size)) * 100.0;
            real_saving = QString::number(pct, 'f', 1);
            if (r.first_saving)
                saving_gaps << std::abs(*r.first_saving - std::max(0.0, pct));
        }
        QString err = QStringLiteral("—");
        if (r.real_size > 0 && r.estimate > 0) {
            const double e = double(r.estimate - r.real_size) / double(r.real_size);
            errors << std::abs(e);
            err = QString::number(e * 100.0, 'f', 1);
            if (e >= 0)
                err.prepend(QLatin1Char('+'));
        }
        QString target = num(r.target, use_vmaf);
        if (r.clamped)
            target += QStringLiteral(" (clamped: %1)").arg(num(r.aim, use_vmaf));
        QString real = num(r.real, use_vmaf);
        if (r.real) {
            ++scored;
            const bool ok = *r.real >= r.aim - r.tolerance;
            passed += ok ? 1 : 0;
            strict_passed += *r.real >= r.target - r.tolerance ? 1 : 0;
            if (!ok)
                real += QStringLiteral(" ✗");
        } else if (!r.note.isEmpty()) {
            real += QStringLiteral(" (") + r.note + QLatin1Char(')');
        }
        out(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 | %11 | %12 |")
                .arg(r.clip)
                .arg(r.level)
                .arg(target, num(r.predicted, use_vmaf), real,
                     r.estimate > 0 ? mb(r.estimate) : QStringLiteral("—"),
                     r.real_size > 0 ? mb(r.real_size) : QStringLiteral("—"), err,
                     r.p ? QString::number(*r.p) : QStringLiteral("—"),
                     r.whole_file_tries > 0 ? QString::number(r.whole_file_tries) : QStringLiteral("—"))
                .arg(r.first_saving ? QString::number(*r.first_saving) : QStringLiteral("—"),
                     real_saving));
    }
    out(QString());
    const double worst = errors.isEmpty() ? 0.0 : *std::max_element(errors.cbegin(), errors.cend());
    out(QStringLiteral("Metric %1, encoder %2. Outputs scored: %3.").arg(metric, spec->key).arg(scored));
    if (scored > 0) {
        out(QStringLiteral("Real score ≥ aim − tolerance (aim = the level's target, or the clamped "
                           "goal where the source cannot reach it): %1 of %2 (%3 %).")
                .arg(passed)
                .arg(scored)
                .arg(QString::number(100.0 * passed / scored, 'f', 1)));
        out(QStringLiteral("Real score ≥ target − tolerance, clamped levels included: %1 of %2 "
                           "(%3 %).")
                .arg(strict_passed)
                .arg(scored)
                .arg(QString::number(100.0 * strict_passed / scored, 'f', 1)));
    }
    out(QStringLiteral("|estimate − real| / real: median %1 %, worst %2 % (%3 outputs).")
            .arg(QString::number(median(errors) * 100.0, 'f', 1),
                 QString::number(worst * 100.0, 'f', 1))
            .arg(errors.size()));
    if (!saving_gaps.isEmpty()) {
        const double worst_gap = *std::max_element(saving_gaps.cbegin(), saving_gaps.cend());
        out(QStringLiteral("|first announced saving − real saving|: median %1 points, worst %2 "
                           "points (%3 outputs).")
                .arg(QString::number(median(saving_gaps), 'f', 1),
                     QString::number(worst_gap, 'f', 1))
                .arg(saving_gaps.size()));
    }
    for (const QString &line : std::as_const(rejected))
        out(QStringLiteral("Rejected: ") + line);
    return 0;
}
