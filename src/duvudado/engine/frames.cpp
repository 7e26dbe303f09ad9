/*
 * Turns moments of video into PNG pictures with ffmpeg: single decoded frames, cached
 * original/output frame pairs for side-by-side viewing, cached thumbnails, and a split picture
 * with the original's left half laid over the result. Cache entries live under the platform's
 * cache location and are named from file_key, a hash of path, size and modification time, so a
 * changed file gets new entries; each folder is pruned to its newest entries. chosen_moments picks
 * which moments to show, and FrameSource runs pair and thumbnail work on two pool threads,
 * reporting back through queued signals tagged with request numbers.
 */
#include "duvudado/engine/frames.h"

#include "duvudado/engine/errors.h"
#include "duvudado/engine/tools.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace duvudado::frames {

namespace {

// How many thumbnails are kept before the oldest go.
constexpr int KEPT_THUMBNAILS = 2000;

QString seconds_text(double at)
{
    // Negative moments clamp to zero, and three decimals keep millisecond precision in the -ss
    // argument.
    return QString::number(std::max(0.0, at), 'f', 3);
}

// The file must be there and readable before ffmpeg is asked, so the message
// says which of the two it is rather than what ffmpeg makes of it.
void require_readable(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw FileNotFoundFailure(QStringLiteral("The file “%1” does not exist.").arg(path));
    if (!info.isFile() || !info.isReadable())
        throw Failure(QStringLiteral("The file “%1” cannot be read.").arg(path));
}

// The last line of ffmpeg's standard error, for the technical part of a message.
QString last_error_line(const QByteArray &err)
{
    const QStringList lines = QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Lines of only whitespace are skipped as well as empty ones; the result is empty when ffmpeg
    // wrote nothing.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty())
            return line;
    }
    return {};
}

void write_whole(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary and renames on commit, so a failed write never leaves a
    // partial picture under the final name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Failure(QStringLiteral("Could not write “%1”.").arg(path));
}

// Keeps the newest `keep` entries of a folder; the rest are removed.
void prune(const QString &dir, int keep, QDir::Filters filters)
{
    // QDir::Time sorts newest first, so the entries from index keep onward are the oldest. Pair
    // folders are removed with their contents.
    const QFileInfoList entries =
        QDir(dir).entryInfoList(filters | QDir::NoDotAndDotDot, QDir::Time);
    for (qsizetype i = keep; i < entries.size(); ++i) {
        if (entries[i].isDir())
            QDir(entries[i].absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entries[i].absoluteFilePath());
    }
}

QString failure_message(const std::exception &e)
{
    // A Failure carries its own user-facing message; other exceptions fall back to what().
    if (const auto *failure = dynamic_cast<const Failure *>(&e))
        return failure->message();
    return QString::fromUtf8(e.what());
}

QString hashed(const QByteArray &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

} // namespace

QStringList frame_arguments(const QString &path, double at, QSize scale_to, int height)
{
    // Decoded pictures go through RGB before scaling: chroma of odd-sized 4:2:0
    // frames would otherwise be rounded to even sizes.
    QString filter = QStringLiteral("format=rgb24");
    // An explicit target size wins over a height. A height alone keeps the aspect ratio through
    // scale=-1, and with neither the frame keeps its own size.
    if (scale_to.isValid())
        filter += QStringLiteral(",scale=%1:%2:flags=bicubic,setsar=1")
                      .arg(scale_to.width())
                      .arg(scale_to.height());
    else if (height > 0)
        filter += QStringLiteral(",scale=-1:%1:flags=bicubic,setsar=1").arg(height);
    // -ss before -i seeks the input, and the single frame goes to standard output as PNG.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
            QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-ss"), seconds_text(at),
            QStringLiteral("-i"), path,
            QStringLiteral("-map"), QStringLiteral("0:v:0"),
            QStringLiteral("-frames:v"), QStringLiteral("1"),
            QStringLiteral("-vf"), filter,
            QStringLiteral("-f"), QStringLiteral("image2pipe"),
            QStringLiteral("-c:v"), QStringLiteral("png"),
            QStringLiteral("-")};
}

QSize png_size(const QByteArray &png)
{
    static const QByteArray SIGNATURE = QByteArray::fromHex("89504e470d0a1a0a");
    // Fewer than 24 bytes, a wrong signature, or a first chunk other than IHDR gives an invalid
    // size.
    if (png.size() < 24 || !png.startsWith(SIGNATURE) || png.mid(12, 4) != "IHDR")
        return {};
    auto be32 = [&png](int at) {
        return (quint32(quint8(png[at])) << 24) | (quint32(quint8(png[at + 1])) << 16) |
               (quint32(quint8(png[at + 2])) << 8) | quint32(quint8(png[at + 3]));
    };
    // Width and height are the big-endian 32-bit values at offsets 16 and 20, inside the IHDR
    // chunk.
    return QSize(int(be32(16)), int(be32(20)));
}

QByteArray decode_frame(const QString &path, double at, QSize scale_to, int height)
{
    require_readable(path);
    QStringList command{tools::ffmpeg_path()};
    command += frame_arguments(path, at, scale_to, height);
    tools::RunOptions options;
    options.timeout_s = DECODE_TIMEOUT_S;
    const tools::RunResult result = tools::run(command, options);
    if (result.exit_code != 0)
        throw Failure(QStringLiteral("“%1” could not be read as a video (%2).")
                          .arg(path, last_error_line(result.err)));
    // ffmpeg can exit cleanly yet emit nothing when the moment lies past the end, so an output
    // without a readable PNG header is reported as too short a video.
    if (!png_size(result.out).isValid())
        throw Failure(QStringLiteral("“%1” has no picture at %2 s: the video is shorter.")
                          .arg(path, QString::number(at, 'f', 1)));
    return result.out;
}

QString file_key(const QString &path)
{
    const QFileInfo info(path);
    // Renaming, resizing or touching the file changes the key, so stale cache entries are simply
    // never found again.
    return hashed(info.absoluteFilePath().toUtf8() + '\n' + QByteArray::number(info.size()) +
                  '\n' + QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
}

QString pair_key(const QString &original, const QString &output)
{
    // The pair's folder depends on both files, so a new output starts a fresh folder.
    return hashed(file_key(original).toLatin1() + '\n' + file_key(output).toLatin1());
}

QString cache_dir()
{
    // This is separate from folders::cache_dir: it is the platform's per-application cache
    // location.
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
           QStringLiteral("/frames");
}

FramePair frame_pair(const QString &original, const QString &output, double at)
{
    require_readable(original);
    require_readable(output);
    const QString pairs = cache_dir() + QStringLiteral("/pairs");
    const QString dir = pairs + QLatin1Char('/') + pair_key(original, output);
    // Each moment becomes a millisecond stem inside the pair's folder; 12.3456 s, for example,
    // gives "12346".
    const QString stem = dir + QLatin1Char('/') + QString::number(qRound64(at * 1000.0));
    FramePair pair;
    pair.at = at;
    pair.original_png = stem + QStringLiteral("_original.png");
    pair.output_png = stem + QStringLiteral("_output.png");

    QFile cached(pair.original_png);
    // A cache hit needs the output picture to exist and the original's header to parse, and the
    // pair's size is taken from that header.
    if (QFileInfo::exists(pair.output_png) && cached.open(QIODevice::ReadOnly)) {
        pair.size = png_size(cached.read(24));
        if (pair.size.isValid())
            return pair;
    }

    const QByteArray left = decode_frame(original, at);
    pair.size = png_size(left);
    // The output frame is scaled to the original's size so that both pictures line up pixel for
    // pixel.
    const QByteArray right = decode_frame(output, at, pair.size);
    // This is checked before mkpath so that pruning runs only when a new pair folder appears, not
    // for another moment of a known pair.
    const bool new_pair = !QFileInfo::exists(dir);
    if (!QDir().mkpath(dir))
        throw Failure(QStringLiteral("Could not create the folder “%1”.").arg(dir));
    // The original is written last. Because the hit check reads the original, a readable original
    // means the output was already written.
    write_whole(pair.output_png, right);
    write_whole(pair.original_png, left);
    if (new_pair)
        prune(pairs, KEPT_PAIRS, QDir::Dirs);
    return pair;
}

QString thumbnail(const QString &path)
{
    const QString dir = cache_dir() + QStringLiteral("/thumbnails");
    const QString png = dir + QLatin1Char('/') + file_key(path) + QStringLiteral(".png");
    // A nonexistent or empty file has size 0, so only a written thumbnail counts as cached.
    if (QFileInfo(png).size() > 0)
        return png;
    QByteArray bytes;
    try {
        bytes = decode_frame(path, THUMBNAIL_AT, {}, THUMBNAIL_HEIGHT);
    } catch (const FileNotFoundFailure &) {
        throw;
    } catch (const Failure &) {
        // A clip shorter than the thumbnail's moment shows its first frame.
        bytes = decode_frame(path, 0.0, {}, THUMBNAIL_HEIGHT);
    }
    if (!QDir().mkpath(dir))
        throw Failure(QStringLiteral("Could not create the folder “%1”.").arg(dir));
    write_whole(png, bytes);
    // The new thumbnail is the newest entry, so pruning never removes the one just returned.
    prune(dir, KEPT_THUMBNAILS, QDir::Files);
    return png;
}

QStringList split_picture_arguments(const QString &original, const QString &output, double at,
                                    const QString &png_path)
{
    // The result is scaled to the original's (upright) frame, the original's
    // left half laid over it, and a two-pixel line drawn where they meet.
    const QString graph = QStringLiteral(
        "[0:v]format=rgb24,setsar=1[orig];"
        "[1:v]format=rgb24[res];"
        "[res][orig]scale2ref=flags=bicubic[res_s][orig_s];"
        "[orig_s]crop=trunc(iw/2):ih:0:0[left];"
        "[res_s][left]overlay=0:0,"
        "drawbox=x=trunc(iw/2)-1:y=0:w=2:h=ih:color=white@0.9:t=fill,format=rgb24");
    // Both inputs are seeked to the same moment. -update 1 with image2 writes one picture to the
    // fixed name, and -y replaces whatever is already there.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
            QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-ss"), seconds_text(at), QStringLiteral("-i"), original,
            QStringLiteral("-ss"), seconds_text(at), QStringLiteral("-i"), output,
            QStringLiteral("-filter_complex"), graph,
            QStringLiteral("-frames:v"), QStringLiteral("1"),
            QStringLiteral("-f"), QStringLiteral("image2"),
            QStringLiteral("-c:v"), QStringLiteral("png"),
            QStringLiteral("-update"), QStringLiteral("1"),
            QStringLiteral("-y"), png_path};
}

void write_split_picture(const QString &original, const QString &output, double at,
                         const QString &png_path)
{
    require_readable(original);
    require_readable(output);
    // ffmpeg writes to a side name first, so a failed run never leaves a broken picture at
    // png_path.
    const QString part = png_path + QStringLiteral(".part.png");
    QStringList command{tools::ffmpeg_path()};
    command += split_picture_arguments(original, output, at, part);
    tools::RunOptions options;
    options.timeout_s = DECODE_TIMEOUT_S;
    const tools::RunResult result = tools::run(command, options);
    if (result.exit_code != 0 || QFileInfo(part).size() == 0) {
        QFile::remove(part);
        // Which of the two is at fault: a single decode of each tells.
        decode_frame(original, at);
        decode_frame(output, at);
        // This is reached only when both single decodes succeed, which means the split graph
        // itself failed.
        throw Failure(QStringLiteral("The split picture could not be made (%1).")
                          .arg(last_error_line(result.err)));
    }
    // QFile::rename does not overwrite, so any earlier picture is removed first.
    QFile::remove(png_path);
    if (!QFile::rename(part, png_path)) {
        QFile::remove(part);
        throw Failure(QStringLiteral("Could not write “%1”.").arg(png_path));
    }
}

double parse_time(const QString &text)
{
    // Accepts S, M:S or H:M:S, each with optional fractional seconds; for example, "1:02:03.5"
    // gives 3723.5 and "90" gives 90.
    static const QRegularExpression FORM(
        QStringLiteral("^(?:(?:(\\d+):)?(\\d+):)?(\\d+(?:\\.\\d*)?)$"));
    const QRegularExpressionMatch m = FORM.match(text.trimmed());
    if (!m.hasMatch())
        return -1.0;
    const double seconds = m.captured(3).toDouble();
    const bool has_minutes = !m.captured(2).isEmpty();
    // Seconds must stay below 60 once minutes are given, and minutes below 60 once hours are.
    // "1:75" is rejected, but a lone "75:00" gives 4500, and hours have no cap.
    if (has_minutes && seconds >= 60.0)
        return -1.0;
    const double minutes = has_minutes ? m.captured(2).toDouble() : 0.0;
    if (!m.captured(1).isEmpty() && minutes >= 60.0)
        return -1.0;
    const double hours = m.captured(1).isEmpty() ? 0.0 : m.captured(1).toDouble();
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

QList<double> chosen_moments(double duration, const QList<ScoredWindow> &scores, int count)
{
    QList<double> moments;
    // A duration or count of zero or less yields an empty list.
    if (duration <= 0.0 || count <= 0)
        return moments;
    if (!scores.isEmpty()) {
        QList<ScoredWindow> lowest = scores;
        // Lowest scores come first, and stable_sort keeps equal scores in their given order.
        std::stable_sort(lowest.begin(), lowest.end(),
                         [](const ScoredWindow &a, const ScoredWindow &b) {
                             return a.score < b.score;
                         });
        QList<ScoredWindow> chosen;
        const auto touches_chosen = [&chosen](const ScoredWindow &w) {
            constexpr double slack = 1e-6;
            return std::any_of(chosen.cbegin(), chosen.cend(), [&w](const ScoredWindow &c) {
                // The overlap test has a microsecond slack, so windows that merely share an edge
                // also count as touching.
                return w.start <= c.start + c.length + slack && c.start <= w.start + w.length + slack;
            });
        };
        // The first pass spreads the picks over windows that touch none already chosen. The second
        // fills any remaining places from the lowest scores, skipping only duplicate middles. For
        // example, windows [0,2] scoring 80, [1,3] scoring 70 and [5,7] scoring 90 with count 2
        // give middles 2 and 6: [1,3] is taken first, [0,2] is skipped as touching, then [5,7] is
        // taken.
        for (const bool spread : {true, false}) {
            for (const ScoredWindow &w : std::as_const(lowest)) {
                if (moments.size() == count)
                    break;
                // Window middles are clamped into the video's length.
                const double middle = std::clamp(w.start + w.length / 2.0, 0.0, duration);
                if (moments.contains(middle) || (spread && touches_chosen(w)))
                    continue;
                moments.append(middle);
                chosen.append(w);
            }
        }
    } else {
        // Without scores, the moments sit at the centres of count equal slices; duration 10 and
        // count 2, for example, give 2.5 and 7.5.
        for (int i = 0; i < count; ++i)
            moments.append(duration * (i + 0.5) / count);
    }
    std::sort(moments.begin(), moments.end());
    return moments;
}

FrameSource::FrameSource(QObject *parent) : QObject(parent)
{
    // Two decodes at once: the two files of a pair, or two thumbnails, while
    // the encoder keeps the rest of the machine.
    m_pool.setMaxThreadCount(2);
    // Registration lets FramePair travel in queued signals across threads.
    qRegisterMetaType<FramePair>();
}

FrameSource::~FrameSource()
{
    // Tasks not yet started are dropped and running ones are awaited, so no pool task is still
    // running once the object is gone.
    m_pool.clear();
    m_pool.waitForDone();
}

int FrameSource::request_pair(const QString &original, const QString &output, double at)
{
    // Request numbers rise on the caller's thread. Results come back through this object's event
    // loop in the order they finish, so callers match them by number.
    const int request = m_next++;
    (void)QtConcurrent::run(&m_pool, [this, request, original, output, at] {
        try {
            const FramePair pair = frame_pair(original, output, at);
            QMetaObject::invokeMethod(this, [this, request, pair] { emit pairReady(request, pair); },
                                      Qt::QueuedConnection);
        } catch (const std::exception &e) {
            const QString message = failure_message(e);
            QMetaObject::invokeMethod(this, [this, request, message] { emit failed(request, message); },
                                      Qt::QueuedConnection);
        }
    });
    return request;
}

int FrameSource::request_thumbnail(const QString &path)
{
    const int request = m_next++;
    (void)QtConcurrent::run(&m_pool, [this, request, path] {
        try {
            const QString png = thumbnail(path);
            QMetaObject::invokeMethod(this, [this, request, path, png] {
                emit thumbnailReady(request, path, png);
            }, Qt::QueuedConnection);
        } catch (const std::exception &e) {
            const QString message = failure_message(e);
            QMetaObject::invokeMethod(this, [this, request, message] { emit failed(request, message); },
                                      Qt::QueuedConnection);
        }
    });
    return request;
}

} // namespace duvudado::frames
