#pragma once

#include "duvudado/engine/score_windows.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>

// Single frames of a video, decoded by ffmpeg as PNG pictures: the same moment
// of an original and of its result side by side, the split picture of the
// command line, and the small picture of a file-list row. ffmpeg turns every
// frame upright by the file's display matrix, so a phone video held sideways
// is shown as it was filmed. Decoded pictures are kept in the user's cache
// folder, so looking at the same moment again costs no decode.
namespace duvudado::frames {

// Height of a file-list thumbnail, in pixels.
inline constexpr int THUMBNAIL_HEIGHT = 72;
// Where in a file a thumbnail is taken (seconds); earlier when the file is shorter.
inline constexpr double THUMBNAIL_AT = 1.0;
// How many pairs of files keep their decoded frames; the oldest are dropped.
inline constexpr int KEPT_PAIRS = 24;
// Time limit of one decode, seconds.
inline constexpr double DECODE_TIMEOUT_S = 60.0;

// The arguments after the program for one frame at `at` seconds as PNG on
// standard output. With a size, the frame is scaled to exactly that size;
// with only a height, to that height with the width in proportion.
QStringList frame_arguments(const QString &path, double at, QSize scale_to = {},
                            int height = 0);

// The picture size written in a PNG's header; invalid for anything else.
QSize png_size(const QByteArray &png);

// One frame as PNG bytes. Fails with a message naming the file when it is
// missing or cannot be decoded, and when nothing is there at `at`.
QByteArray decode_frame(const QString &path, double at, QSize scale_to = {}, int height = 0);

// A file as it is now: its path with its size and modification time. The key
// changes whenever the file is rewritten, so a cached frame never outlives
// the picture it was taken from.
QString file_key(const QString &path);
// Both files of a pair, in order.
QString pair_key(const QString &original, const QString &output);

// The cache folder of decoded frames (under the user's cache location).
QString cache_dir();

// The same moment of an original and of its result, as cached PNG files; the
// result is scaled to the original's upright size so the two line up.
struct FramePair
{
    double at = 0.0;
    QString original_png;
    QString output_png;
    QSize size;
};

// Decodes (or finds in the cache) the frame pair at `at`. Blocks for as long
// as two decodes take: call it off the window thread.
FramePair frame_pair(const QString &original, const QString &output, double at);

// The path of a small PNG of the file's first second, made when missing.
// Blocks like frame_pair.
QString thumbnail(const QString &path);

// The arguments after the program for the split picture of the command line:
// the left half of the original's frame beside the right half of the result's,
// a light line between them, written to `png_path` at the original's upright
// size. Composed by ffmpeg's own filters, so nothing of a window toolkit is
// needed to draw it.
QStringList split_picture_arguments(const QString &original, const QString &output, double at,
                                    const QString &png_path);
// Runs them; fails with a message naming the file that cannot be read.
void write_split_picture(const QString &original, const QString &output, double at,
                         const QString &png_path);

// "90", "1:30", "1:02:03.5" → seconds; negative for anything else.
double parse_time(const QString &text);

// A scored stretch of a file.
using ScoredWindow = score_windows::ScoredWindow;

// The moments worth a look, in time order: the middles of the `count` lowest
// scored windows when there are scores, otherwise `count` evenly spaced
// moments (never the very first or last frame). A window that touches one
// already chosen is taken only when no other is left: a bad scene lasting a
// few seconds should not fill every place.
QList<double> chosen_moments(double duration, const QList<ScoredWindow> &scores, int count);

// Asks for frames and thumbnails off the calling thread and reports each
// answer by a signal on the thread the source lives in.
class FrameSource final : public QObject
{
    Q_OBJECT
public:
    explicit FrameSource(QObject *parent = nullptr);
    ~FrameSource() override;
    Q_DISABLE_COPY_MOVE(FrameSource)

    // Returns the request's number, which the answer carries.
    int request_pair(const QString &original, const QString &output, double at);
    int request_thumbnail(const QString &path);

signals:
    void pairReady(int request, const duvudado::frames::FramePair &pair);
    void thumbnailReady(int request, const QString &path, const QString &png_path);
    void failed(int request, const QString &message);

private:
    QThreadPool m_pool;
    int m_next = 1;
};

} // namespace duvudado::frames

Q_DECLARE_METATYPE(duvudado::frames::FramePair)
