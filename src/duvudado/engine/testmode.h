#pragma once

#include "duvudado/engine/analysis/ladder_model.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The diagnostic run: every quality level rendered on both effort tracks,
// each render scored against the source, and a plain-text report with the
// ladder, the results and self-checks ("testmode_log.txt").
namespace duvudado::testmode {

inline const QString REPORT_NAME = QStringLiteral("testmode_log.txt");
inline constexpr int LEVELS = 10;
inline constexpr int RENDER_COUNT = 2 * LEVELS;

// The filename ending of one render: "_testglonch_Q{level}", "+" on the extra track.
QString render_suffix(int level, bool extra);

// One render of the matrix.
struct RenderRow
{
    int level = 0;
    bool extra = false;
    QString path;
    qint64 size = 0;
    std::optional<double> score;
    std::optional<double> full_score;  // full-resolution score (4K-class, levels 8..10)
};

struct ReportInput
{
    QString name;
    qint64 size = 0;
    int width = 0;
    int height = 0;
    double duration = 0.0;
    QString plain_label;
    QString plain_key;
    QString extra_label;
    QString extra_key;
    QString metric;           // "VMAF" or "SSIM"
    QDateTime generated;
    analysis::Ladder ladder;
    QList<RenderRow> rows;    // in render order
};

// "source is 2160p (4K-class) → quality judged at 1440p using the 4K VMAF model" and friends.
QString scoring_note(int height, const QString &metric);

// The report's lines (no line breaks inside); the file is these joined by
// line breaks with one after the last.
QStringList report_lines(const ReportInput &input);
QString build_report(const ReportInput &input);

} // namespace duvudado::testmode
