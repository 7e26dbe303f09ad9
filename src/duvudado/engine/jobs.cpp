/*
 * Implements the status table, the settings fingerprint, summary tag and suffix template, the
 * classification of failure messages, job ids, and output file naming. Each status maps to its
 * names through one table indexed by the enum's value. A suffix template is expanded token by
 * token through token_value and then tidied. Output names are built from the source's base name,
 * the suffix and the container. Numbered candidates are checked against the disk, and
 * reserve_output_path claims a name by exclusive creation. Sizes are written with binary units
 * through std::to_chars, so the text does not depend on the locale.
 */
#include "duvudado/engine/jobs.h"

#include "duvudado/engine/errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <charconv>

namespace duvudado::jobs {

#pragma push_macro("ERROR")
#undef ERROR

namespace {

// One row per status: the name that is stored and the text that is shown.
struct StatusRow
{
    FileStatus status;
    QString name;
    QString text;
};

const QList<StatusRow> &status_rows()
{
    // The order must match FileStatus's declaration order: row_of indexes this list by the enum's
    // integer value, and ALL_STATUSES lists statuses in this order.
    static const QList<StatusRow> rows = {
        {FileStatus::READY, QStringLiteral("READY"), QStringLiteral("Ready")},
        {FileStatus::QUEUED, QStringLiteral("QUEUED"), QStringLiteral("Queued")},
        {FileStatus::ANALYZING, QStringLiteral("ANALYZING"), QStringLiteral("Analyzing")},
        {FileStatus::GLONCHING, QStringLiteral("GLONCHING"), QStringLiteral("Glonching")},
        {FileStatus::DONE, QStringLiteral("DONE"), QStringLiteral("Done")},
        {FileStatus::SKIPPED, QStringLiteral("SKIPPED"), QStringLiteral("Skipped")},
        {FileStatus::ERROR, QStringLiteral("ERROR"), QStringLiteral("Error")},
        {FileStatus::CANCELLED, QStringLiteral("CANCELLED"), QStringLiteral("Cancelled")},
    };
    return rows;
}

const StatusRow &row_of(FileStatus status)
{
    // READY is 0, so it reads row 0; a reordered table would give a status another status's names.
    return status_rows().at(static_cast<int>(status));
}

// Characters no file name may carry on any of the three systems.
QString without_forbidden(QString text, bool blanks_too)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    // blanks_too also strips spaces; summary_tag asks for that, resolved_suffix's final pass does
    // not.
    text.removeIf([&](QChar c) { return forbidden.contains(c) || (blanks_too && c == QLatin1Char(' ')); });
    return text;
}

// Python-style split of a file name: the extension is the part from the last
// dot, unless everything before that dot is dots (".profile" has none).
QString base_name(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot, or only a leading one: the whole name is the base. Example: "clip.mp4" gives "clip",
    // "a.b.mkv" gives "a.b".
    if (dot <= 0)
        return name;
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.'))
            return name.left(dot);
    }
    return name;
}

QString folder_for(const QString &src, const QString &out_dir)
{
    // An empty out_dir means the source's own folder.
    return out_dir.isEmpty() ? QFileInfo(src).path() : out_dir;
}

// A dangling symbolic link counts as taken: writing to it would create (or
// overwrite) whatever it points at.
bool is_taken(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so it is false for a dangling link; isSymLink catches that case.
    return info.exists() || info.isSymLink();
}

QString format_value(double value, int decimals)
{
    // Rounds the exact binary value, ties to even (1.5 KB gives 2 KB), and
    // always writes a point: these texts end up in file names and the history,
    // which must not change with the user's locale.
    char buffer[400];
    // The largest double in fixed notation has 309 integer digits, so 400 characters hold it with
    // its point and decimals.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating nul; result.ptr marks the end.
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

const char *const UNITS[] = {"B", "KB", "MB", "GB", "TB"};

std::pair<double, int> scaled(qint64 bytes)
{
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at TB (unit 4) so the index stays inside UNITS; larger values stay in TB. Example:
    // 1536 gives 1.5 with unit 1.
    while (std::abs(value) >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return {value, unit};
}

} // namespace

QString rate_mode_name(RateMode mode)
{
    return enum_names::name_of<RateMode>(RATE_MODE_NAMES, mode);
}

std::optional<RateMode> rate_mode_from_name(const QString &name)
{
    return enum_names::from_name<RateMode>(RATE_MODE_NAMES, name);
}

bool is_video_bitrate_mode(RateMode mode)
{
    return mode == RateMode::VBR || mode == RateMode::CBR;
}

// --------------------------------------------------------------------- status

const QList<FileStatus> &ALL_STATUSES()
{
    // Built once from status_rows, so it keeps the table's order.
    static const QList<FileStatus> all = [] {
        QList<FileStatus> list;
        for (const StatusRow &row : status_rows())
            list << row.status;
        return list;
    }();
    return all;
}

const QList<FileStatus> &PENDING()
{
    static const QList<FileStatus> pending = {FileStatus::READY, FileStatus::QUEUED};
    return pending;
}

const QList<FileStatus> &WORKING()
{
    static const QList<FileStatus> working = {FileStatus::ANALYZING, FileStatus::GLONCHING};
    return working;
}

bool is_pending(FileStatus status)
{
    return PENDING().contains(status);
}

bool is_working(FileStatus status)
{
    return WORKING().contains(status);
}

QString status_name(FileStatus status)
{
    return row_of(status).name;
}

QString status_text(FileStatus status)
{
    return row_of(status).text;
}

std::optional<FileStatus> status_from_name(const QString &name)
{
    for (const StatusRow &row : status_rows()) {
        // An exact, case-sensitive match on stored names: "ready" finds none.
        if (row.name == name)
            return row.status;
    }
    return std::nullopt;
}

#pragma pop_macro("ERROR")

// ---------------------------------------------------------------- JobSettings

QString output_settings_key(const JobSettings &s)
{
    QJsonObject shape;
    // The suffix is taken after template expansion, so two templates that expand to the same text
    // give the same key.
    shape.insert(QStringLiteral("suffix"), s.resolved_suffix());
    shape.insert(QStringLiteral("replace"), s.replace_original);
    if (s.advanced) {
        shape.insert(QStringLiteral("encoder"), s.encoder_key);
        shape.insert(QStringLiteral("rate"), rate_mode_name(s.rate_mode));
        if (s.rate_mode == RateMode::CRF_MANUAL)
            shape.insert(QStringLiteral("cq"), s.manual_q);
        else if (is_video_bitrate_mode(s.rate_mode))
            shape.insert(QStringLiteral("kbps"), s.video_bitrate_kbps * (s.two_pass ? -1 : 1));
        else
            shape.insert(QStringLiteral("level"), s.slider);
        shape.insert(QStringLiteral("height"), s.max_height);
        shape.insert(QStringLiteral("effort"), name_of(s.effort));
        shape.insert(QStringLiteral("10bit"), s.pix_fmt_10bit);
        shape.insert(QStringLiteral("keyint"), s.keyint_seconds);
        shape.insert(QStringLiteral("container"), name_of(s.container));
        shape.insert(QStringLiteral("audio"), name_of(s.audio_mode));
        if (s.audio_mode == AudioMode::ENCODE) {
            shape.insert(QStringLiteral("audio_codec"), name_of(s.audio_codec));
            shape.insert(QStringLiteral("audio_kbps"), s.audio_bitrate_kbps);
        }
    } else {
        shape.insert(QStringLiteral("format"), name_of(s.output_format));
        shape.insert(QStringLiteral("extra"), s.extra_effort);
        // smallest_possible counts only in size target mode.
        if (s.size_target_mode && s.smallest_possible)
            shape.insert(QStringLiteral("target"), QStringLiteral("smallest"));
        else if (s.size_target_mode)
            shape.insert(QStringLiteral("target"), s.target_size_bytes);
        else
            shape.insert(QStringLiteral("level"), s.slider);
    }
    // A JSON object writes its keys sorted, so equal settings give equal text.
    const QByteArray text = QJsonDocument(shape).toJson(QJsonDocument::Compact);
    // The first 16 hex characters, that is 64 bits of the SHA-256.
    return QString::fromLatin1(
        QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16));
}

QString encoder_family(const QString &encoder_key)
{
    if (encoder_key.startsWith(QStringLiteral("hevc")))
        return QStringLiteral("hevc");
    // Example: "svt_av1" gives "av1", and "auto" stays "auto".
    if (encoder_key.startsWith(QStringLiteral("av1")) || encoder_key == QStringLiteral("svt_av1"))
        return QStringLiteral("av1");
    return encoder_key;
}

Effort JobSettings::effective_effort() const
{
    if (effort != Effort::AUTO)
        return effort;
    // AUTO resolves through extra_effort.
    return extra_effort ? Effort::HIGH : Effort::BALANCED;
}

QString JobSettings::summary_tag() const
{
    // The family always comes first. Example: "svt_av1" with CRF_MANUAL at 30, height 720 and
    // 10-bit gives "av1-cq30-720p-10bit"; plain CRF adds no rate part.
    QStringList parts{encoder_family(encoder_key)};
    if (rate_mode == RateMode::CRF_MANUAL)
        parts << QStringLiteral("cq%1").arg(manual_q);
    else if (is_video_bitrate_mode(rate_mode))
        parts << rate_mode_name(rate_mode).toLower() + QString::number(video_bitrate_kbps) + QStringLiteral("k");
    if (max_height != 0)
        parts << QStringLiteral("%1p").arg(max_height);
    if (pix_fmt_10bit)
        parts << QStringLiteral("10bit");
    if (two_pass)
        parts << QStringLiteral("2pass");
    // Strips forbidden characters and spaces, because the tag goes into file names.
    return without_forbidden(parts.join(QLatin1Char('-')), true);
}

std::optional<QString> JobSettings::token_value(const QString &token) const
{
    // Q and q give the level, or the size target with its space removed, so 500 MB gives "500MB".
    if (token == QStringLiteral("Q") || token == QStringLiteral("q")) {
        if (size_target_mode) {
            if (smallest_possible)
                return QStringLiteral("smallest");
            return QString(human_target_size(target_size_bytes)).remove(QLatin1Char(' '));
        }
        return QString::number(slider);
    }
    if (token == QStringLiteral("codec")) {
        if (advanced)
            return encoder_family(encoder_key);
        return name_of(output_format);
    }
    if (token == QStringLiteral("size"))
        return size_target_mode ? token_value(QStringLiteral("Q")) : QString();
    if (token == QStringLiteral("cq"))
        return rate_mode == RateMode::CRF_MANUAL ? QString::number(manual_q) : QString();
    if (token == QStringLiteral("br"))
        return is_video_bitrate_mode(rate_mode) ? QStringLiteral("%1k").arg(video_bitrate_kbps)
                                                : QString();
    if (token == QStringLiteral("res"))
        return max_height != 0 ? QStringLiteral("%1p").arg(max_height) : QString();
    if (token == QStringLiteral("summary"))
        return summary_tag();
    // Only an unknown name gives none. Every token in resolved_suffix's list returns a value, so
    // its dereference always has one.
    return std::nullopt;
}

QString JobSettings::resolved_suffix() const
{
    QString text;
    if (advanced)
        text = advanced_suffix.isEmpty() ? DEFAULT_ADVANCED_SUFFIX : advanced_suffix;
    else if (size_target_mode)
        text = QStringLiteral("_glonched-{size}");
    else
        text = simple_suffix.isEmpty() ? DEFAULT_SIMPLE_SUFFIX : simple_suffix;

    static const QStringList tokens = {QStringLiteral("Q"),   QStringLiteral("q"),
                                       QStringLiteral("codec"), QStringLiteral("size"),
                                       QStringLiteral("cq"),  QStringLiteral("br"),
                                       QStringLiteral("res"), QStringLiteral("summary")};
    for (const QString &token : tokens)
        text.replace(QLatin1Char('{') + token + QLatin1Char('}'), *token_value(token));

    // Extra effort is marked with "+" in simple mode only, and a trailing "+" also stops the
    // trimming below.
    if (!advanced && extra_effort)
        text += QLatin1Char('+');
    // Example: "_x-{cq}-720p" in plain CRF becomes "_x--720p", then "_x-720p".
    while (text.contains(QStringLiteral("--")))
        text.replace(QStringLiteral("--"), QStringLiteral("-"));
    // Trailing dashes and underscores go, so "_x-{res}" with no height gives "_x".
    while (text.endsWith(QLatin1Char('-')) || text.endsWith(QLatin1Char('_')))
        text.chop(1);
    // Spaces are kept here (blanks_too is false).
    text = without_forbidden(text, false);
    return text.isEmpty() ? QStringLiteral("_glonched") : text;
}

QString JobSettings::settings_summary() const
{
    QStringList parts;
    if (advanced) {
        const QString family = encoder_family(encoder_key);
        const QString shown = family == QStringLiteral("hevc") ? QStringLiteral("HEVC")
                              : family == QStringLiteral("av1") ? QStringLiteral("AV1")
                                                                 : family;
        parts << QStringLiteral("Advanced ") + shown;
        const QString tag = summary_tag();
        // The tag starts with the family, which "Advanced HEVC" already names, so only the part
        // after the first dash is added; a tag with no dash adds nothing.
        const qsizetype dash = tag.indexOf(QLatin1Char('-'));
        if (dash >= 0)
            parts << tag.mid(dash + 1);
    } else {
        parts << name_of(output_format).toUpper();
        if (size_target_mode && smallest_possible)
            parts << QStringLiteral("Smallest possible size");
        else if (size_target_mode)
            parts << QStringLiteral("Size target ")
                         + QString(human_target_size(target_size_bytes)).remove(QLatin1Char(' '));
        else
            parts << QStringLiteral("Quality %1").arg(slider);
    }
    if (extra_effort)
        parts << QStringLiteral("Extra effort");
    return parts.join(QStringLiteral(", "));
}

FailureKind failure_kind(const QString &message)
{
    // A case-insensitive phrase search; out-of-space phrases are checked before unreadable ones.
    const QString lower = message.toLower();
    const auto has = [&lower](const char *phrase) { return lower.contains(QLatin1String(phrase)); };
    if (has("no space left") || has("disk full"))
        return FailureKind::OUT_OF_SPACE;
    if (has("could not be read") || has("invalid data") || has("corrupt") || has("no video track")
        || has("determine the video duration"))
        return FailureKind::UNREADABLE;
    return FailureKind::OTHER;
}

// -------------------------------------------------------------------- FileJob

namespace {
std::atomic<qint64> g_last_job_id{0};
}

// fetch_add returns the previous value, so the first job gets 1, and concurrent constructors get
// distinct ids.
FileJob::FileJob(QString path_) : path(std::move(path_)), id(g_last_job_id.fetch_add(1) + 1) {}

QString FileJob::name() const
{
    return QFileInfo(path).fileName();
}

qint64 FileJob::saved_bytes() const
{
    // An unknown size (0) gives 0, and an output that is larger than its source also gives 0.
    if (original_size == 0 || new_size == 0)
        return 0;
    return std::max<qint64>(0, original_size - new_size);
}

// ------------------------------------------------------------------- naming

namespace {

// "{base}{suffix}.{container}", then "{base}{suffix}_{n}.{container}" from n = 2.
QString output_candidate(const QString &src, const QString &out_dir, const QString &container,
                         const QString &suffix, int n)
{
    const QDir folder(folder_for(src, out_dir));
    const QString stem = base_name(src) + suffix;
    // n = 1 gives the plain name. Example: "/v/clip.mp4" with suffix "_g", container "mkv" and n =
    // 3 gives "/v/clip_g_3.mkv".
    return n < 2 ? folder.filePath(stem + QLatin1Char('.') + container)
                 : folder.filePath(stem + QStringLiteral("_%1.").arg(n) + container);
}

} // namespace

QString unique_output_path(const QString &src, const QString &out_dir, const QString &container,
                           const QString &suffix)
{
    QString candidate = output_candidate(src, out_dir, container, suffix, 1);
    // Only tests the disk; nothing is created.
    for (int n = 2; is_taken(candidate); ++n)
        candidate = output_candidate(src, out_dir, container, suffix, n);
    return candidate;
}

bool reserve_name(const QString &path)
{
    QFile file(path);
    // NewOnly creates exclusively: it fails on any existing name, a dangling
    // link included, whichever process made it.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return true;
    // The open failed: a name that now exists was taken by someone else, so this returns false;
    // any other failure throws.
    if (is_taken(path))
        return false;
    throw Failure(QStringLiteral("Could not create the output file %1: %2")
                      .arg(QDir::toNativeSeparators(path), file.errorString()));
}

QString reserve_output_path(const QString &src, const QString &out_dir, const QString &container,
                            const QString &suffix)
{
    // Tries candidates in the same order as unique_output_path, and loops until one is reserved or
    // reserve_name throws.
    for (int n = 1;; ++n) {
        const QString candidate = output_candidate(src, out_dir, container, suffix, n);
        // is_taken skips names already present without trying them, and reserve_name's exclusive
        // create settles anything created between the check and the create.
        if (!is_taken(candidate) && reserve_name(candidate))
            return candidate;
    }
}

QString replace_target(const QString &src, const QString &out_dir, const QString &container)
{
    // Neither a suffix nor a number is added: for "/v/clip.mkv" with "mkv" and no out_dir, this
    // gives the source's own path.
    return QDir(folder_for(src, out_dir)).filePath(base_name(src) + QLatin1Char('.') + container);
}

QString human_size(qint64 bytes)
{
    const auto [value, unit] = scaled(bytes);
    // B and KB are shown whole, larger units with one decimal: 1536 gives "2 KB", and 1572864
    // gives "1.5 MB".
    return format_value(value, unit <= 1 ? 0 : 1) + QLatin1Char(' ') + QLatin1String(UNITS[unit]);
}

QString human_target_size(qint64 bytes)
{
    const auto [value, unit] = scaled(bytes);
    // Values within 1e-6 of a whole number count as whole: 524288000 gives "500 MB".
    const bool whole = std::abs(value - std::round(value)) < 1e-6;
    return format_value(value, whole ? 0 : 1) + QLatin1Char(' ') + QLatin1String(UNITS[unit]);
}

} // namespace duvudado::jobs
