#include "duvudado/engine/history.h"

#include "duvudado/engine/cache.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/store_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>


namespace duvudado::history {

namespace {

// One lock for the whole process: record, clear and totals are each a whole
// load-modify-save of files that several threads touch. The lock file beside
// the entry log does the same between processes, for all the history files.
QMutex g_lock;

const QString JSONL_NAME = QStringLiteral("history.jsonl");
const QString TOTALS_NAME = QStringLiteral("history_totals.json");
const QString TXT_NAME = QStringLiteral("duvudado_history.txt");
const QString TXT_OLD_NAME = QStringLiteral("duvudado_history_2.txt");
const QString NO_STAMP = QStringLiteral("\?\?\?\?-\?\?-\?\? \?\?:\?\?");
const QString SEP = QStringLiteral(" \u2014 ");   // blank, em dash, blank
const QString ARROW = QStringLiteral(" \u2192 "); // blank, rightwards arrow, blank

QString file_path(const QString &name)
{
    // The cache module owns the folder rule; asking it every time recreates a
    // folder removed while the program runs.
    return QDir(cache::config_dir()).filePath(name);
}

// Whole-file replacement through a temporary file of a unique name that
// replaces the real file only once it is complete, so a crash never leaves
// half a file and no other writer can clash with the temporary name.
void write_atomic(const QString &path, const QByteArray &bytes)
{
    const QString error = store_file::write_whole(path, bytes);
    if (!error.isEmpty())
        throw Failure(QStringLiteral("cannot write %1: %2").arg(path, error));
}

// Holds the history's lock file for one whole change, or fails.
class HistoryLock
{
public:
    HistoryLock() : m_lock(file_path(JSONL_NAME))
    {
        if (!m_lock.held())
            throw Failure(QStringLiteral("the history is held by another process"));
    }

private:
    store_file::FileLock m_lock;
};

QString number_text(double value)
{
    if (!std::isfinite(value))
        return value != value ? QStringLiteral("NaN") : (value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// QJsonValue keeps whole-valued doubles as integers, so 0.0 is written "0":
// the same number to every JSON reader.
bool is_integer(const QJsonValue &value)
{
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

void append_json_string(QByteArray &out, const QString &text)
{
    static const char HEX[] = "0123456789abcdef";
    out += '"';
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        switch (u) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u > 0x7e) {
                // UTF-16 code units, so characters beyond the basic plane come
                // out as a surrogate pair of escapes, as JSON requires.
                out += "\\u";
                out += HEX[(u >> 12) & 0xf];
                out += HEX[(u >> 8) & 0xf];
                out += HEX[(u >> 4) & 0xf];
                out += HEX[u & 0xf];
            } else {
                out += static_cast<char>(u);
            }
        }
    }
    out += '"';
}

void append_json(QByteArray &out, const QJsonValue &value);

void append_json_members(QByteArray &out, const QList<QPair<QString, QJsonValue>> &members)
{
    out += '{';
    bool first = true;
    for (const auto &[key, value] : members) {
        if (!first)
            out += ", ";
        first = false;
        append_json_string(out, key);
        out += ": ";
        append_json(out, value);
    }
    out += '}';
}

void append_json(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        if (is_integer(value)) {
            out += QByteArray::number(value.toInteger());
        } else if (!std::isfinite(value.toDouble())) {
            out += "null"; // JSON has no spelling for these
        } else {
            out += number_text(value.toDouble()).toLatin1();
        }
        break;
    case QJsonValue::String:
        append_json_string(out, value.toString());
        break;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue &item : value.toArray()) {
            if (!first)
                out += ", ";
            first = false;
            append_json(out, item);
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QList<QPair<QString, QJsonValue>> members;
        for (auto it = object.begin(); it != object.end(); ++it)
            members.append({it.key(), it.value()});
        append_json_members(out, members);
        break;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    }
}

// The text form of any value, for places that want text whatever was stored.
QString text_of(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return is_integer(value) ? QString::number(value.toInteger()) : number_text(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    default: {
        QByteArray json;
        append_json(json, value);
        return QString::fromUtf8(json);
    }
    }
}

// A whole number from a stored number or its decimal text; none for anything else.
std::optional<qint64> as_int(const QJsonValue &value)
{
    if (is_integer(value))
        return value.toInteger();
    double d = 0.0;
    if (value.isDouble()) {
        d = value.toDouble();
    } else if (value.isString()) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qint64 whole = text.toLongLong(&ok);
        if (ok)
            return whole;
        d = text.toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(d); // truncates, as integer conversion does
}

std::optional<double> as_number(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}

qsizetype index_of(const Entry &entry, const QString &key)
{
    for (qsizetype i = 0; i < entry.size(); ++i) {
        if (entry[i].first == key)
            return i;
    }
    return -1;
}

QJsonValue value_of(const Entry &entry, const QString &key)
{
    const qsizetype i = index_of(entry, key);
    return i < 0 ? QJsonValue(QJsonValue::Undefined) : entry[i].second;
}

QByteArray read_all(const QString &path, bool *ok)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *ok = false;
        return {};
    }
    *ok = true;
    return in.readAll();
}

// The lines of a file's content; a final line break does not start a line.
QList<QByteArray> split_lines(const QByteArray &data)
{
    QList<QByteArray> lines = data.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QList<QJsonObject> parse_newest(const QList<QByteArray> &lines, std::optional<int> limit)
{
    QList<QJsonObject> out;
    if (limit && *limit <= 0)
        return out;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            continue;
        out.append(doc.object());
        if (limit && out.size() >= *limit)
            break;
    }
    return out;
}

Totals load_totals()
{
    bool ok = false;
    const QByteArray data = read_all(file_path(TOTALS_NAME), &ok);
    if (!ok)
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QJsonObject object = doc.object();
    if (!object.contains(QStringLiteral("files")) || !object.contains(QStringLiteral("saved_bytes")))
        return {};
    const auto files = as_int(object.value(QStringLiteral("files")));
    const auto saved = as_int(object.value(QStringLiteral("saved_bytes")));
    if (!files || !saved)
        return {};
    return {*files, *saved};
}

void save_totals(const Totals &totals)
{
    const Entry object{{QStringLiteral("files"), QJsonValue(totals.files)},
                       {QStringLiteral("saved_bytes"), QJsonValue(totals.saved_bytes)}};
    write_atomic(file_path(TOTALS_NAME), _entry_json(object));
}

QByteArray read_jsonl()
{
    const QString path = file_path(JSONL_NAME);
    bool ok = false;
    const QByteArray data = read_all(path, &ok);
    if (!ok && QFileInfo::exists(path))
        throw Failure(QStringLiteral("cannot read %1").arg(path));
    return data;
}

void rewrite_text_log(const QList<QJsonObject> &newest_first, const Totals &totals)
{
    const QString path = file_path(TXT_NAME);
    const QString header = _txt_header(totals);
    QStringList lines;
    lines.reserve(newest_first.size());
    for (auto it = newest_first.crbegin(); it != newest_first.crend(); ++it)
        lines.append(_entry_line(*it));
    QByteArray content = header.toUtf8();
    if (!lines.isEmpty())
        content += (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();

    if (content.size() > TXT_CAP_BYTES && QFileInfo::exists(path)) {
        const QString old = file_path(TXT_OLD_NAME);
        if (QFileInfo::exists(old))
            QFile::remove(old);
        QFile::rename(path, old);
        content = header.toUtf8();
        if (!lines.isEmpty())
            content += (lines.last() + QLatin1Char('\n')).toUtf8();
    }
    write_atomic(path, content);
}

// The title line before the totals line; the totals line starts right after.
QByteArray title_line()
{
    return QStringLiteral("Vazud Uduzedar \u2014 history\n").toUtf8();
}

// The totals line as it stands in the text log: padded with blanks to a fixed
// width, so a new total is written over the old one in place.
QByteArray totals_line(const Totals &totals)
{
    QByteArray line = QStringLiteral("Total space saved: %1 across %2 file%3")
                          .arg(_human_bytes(static_cast<double>(totals.saved_bytes)))
                          .arg(totals.files)
                          .arg(totals.files == 1 ? QString() : QStringLiteral("s"))
                          .toUtf8();
    if (line.size() < TOTALS_LINE_WIDTH)
        line += QByteArray(TOTALS_LINE_WIDTH - line.size(), ' ');
    return line;
}

// Appends one line to a file (creating it); a torn last line that a crashed
// append left is ended first, so the new line stands on its own.
void append_line(const QString &path, const QByteArray &line)
{
    QFile out(path);
    if (!out.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        throw Failure(QStringLiteral("cannot open %1: %2").arg(path, out.errorString()));
    QByteArray bytes = line;
    const qint64 size = out.size();
    if (size > 0) {
        char last = '\n';
        if (out.seek(size - 1) && out.getChar(&last) && last != '\n')
            bytes.prepend('\n');
    }
    if (out.write(bytes) != bytes.size())
        throw Failure(QStringLiteral("cannot append to %1: %2").arg(path, out.errorString()));
}

// Adds the entry's line to the text log and, when the totals changed, writes
// them over the old ones. A log without the fixed-width totals line (of an
// earlier version, or none yet) is rewritten whole instead, and so is one
// the line would take past its cap (rotated first).
void append_text_log(const QJsonObject &entry, const Totals &totals, bool totals_changed)
{
    const QString path = file_path(TXT_NAME);
    const QByteArray line = (_entry_line(entry) + QLatin1Char('\n')).toUtf8();
    QFile log(path);
    const qint64 at = title_line().size();
    if (log.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        const QByteArray head = log.read(at + TOTALS_LINE_WIDTH + 1);
        const bool fixed = head.size() == at + TOTALS_LINE_WIDTH + 1 && head.startsWith(title_line())
                           && head.endsWith('\n') && head.mid(at).startsWith("Total space saved: ");
        if (fixed && log.size() + line.size() <= TXT_CAP_BYTES) {
            if (!log.seek(log.size()) || log.write(line) != line.size())
                throw Failure(QStringLiteral("cannot append to %1: %2").arg(path, log.errorString()));
            if (totals_changed && (!log.seek(at) || log.write(totals_line(totals)) != TOTALS_LINE_WIDTH))
                throw Failure(QStringLiteral("cannot update %1: %2").arg(path, log.errorString()));
            return;
        }
        log.close();
    }
    rewrite_text_log(parse_newest(split_lines(read_jsonl()), TXT_ENTRIES), totals);
}

void record_locked(const Entry &entry, bool counted_before)
{
    const Entry filled = _fill_defaults(entry, QDateTime::currentMSecsSinceEpoch() / 1000.0);
    const QByteArray json = _entry_json(filled);

    // One line appended, whatever the log holds. Every TRIM_CHECK_BYTES of
    // growth the log is cut back to its newest entries and the text log
    // rewritten from them, so both stay bounded at a cost per entry that
    // does not grow with them.
    const QString jsonl = file_path(JSONL_NAME);
    const qint64 before = QFileInfo(jsonl).size();
    append_line(jsonl, json + '\n');
    const qint64 after = QFileInfo(jsonl).size();

    Totals totals = load_totals();
    bool totals_changed = false;
    if (text_of(value_of(filled, QStringLiteral("status"))) == QLatin1String("done") && !counted_before) {
        totals.files += 1;
        totals.saved_bytes += as_int(value_of(filled, QStringLiteral("saved_bytes"))).value_or(0);
        save_totals(totals);
        totals_changed = true;
    }

    if (before / TRIM_CHECK_BYTES != after / TRIM_CHECK_BYTES) {
        QList<QByteArray> lines = split_lines(read_jsonl());
        if (lines.size() > MAX_ENTRIES) {
            lines = lines.mid(lines.size() - MAX_ENTRIES);
            QByteArray kept = lines.join('\n');
            kept += '\n';
            write_atomic(jsonl, kept);
        }
        rewrite_text_log(parse_newest(lines, TXT_ENTRIES), totals);
        return;
    }
    append_text_log(QJsonDocument::fromJson(json).object(), totals, totals_changed);
}

QString stamp_of(const QJsonValue &ts)
{
    if (ts.isNull() || ts.isUndefined())
        return NO_STAMP;
    const QString text = text_of(ts);
    if (text.isEmpty())
        return NO_STAMP;
    if (ts.isDouble() || ts.isString()) {
        if (const auto seconds = as_number(ts)) {
            if (*seconds == 0.0)
                return NO_STAMP;
            // Beyond year 9999 a four-digit stamp cannot be written.
            if (std::isfinite(*seconds) && std::fabs(*seconds) < 253402300800.0) {
                const qint64 secs = static_cast<qint64>(std::floor(*seconds));
                return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            }
        }
    }
    return text.left(16);
}

} // namespace

const QStringList &REQUIRED_KEYS()
{
    static const QStringList keys{
        QStringLiteral("ts"),           QStringLiteral("name"),     QStringLiteral("original_bytes"),
        QStringLiteral("final_bytes"),  QStringLiteral("saved_bytes"), QStringLiteral("pct"),
        QStringLiteral("level_or_target"), QStringLiteral("settings"), QStringLiteral("messages"),
        QStringLiteral("status"),       QStringLiteral("from_watch"),
    };
    return keys;
}

Entry _fill_defaults(const Entry &entry, double now)
{
    // A key given twice keeps its first place and its last value.
    Entry out;
    for (const auto &[key, value] : entry) {
        const qsizetype i = index_of(out, key);
        if (i >= 0)
            out[i].second = value;
        else
            out.append({key, value});
    }

    const qsizetype m = index_of(out, QStringLiteral("messages"));
    if (m >= 0 && !out[m].second.isArray()) {
        const QJsonValue value = out[m].second;
        out[m].second = (value.isNull() || value.isUndefined()) ? QJsonArray{} : QJsonArray{text_of(value)};
    }

    const auto present = [&out](const QString &key) { return index_of(out, key) >= 0; };
    const auto int_of = [&out](const QString &key) { return as_int(value_of(out, key)).value_or(0); };

    for (const QString &key : REQUIRED_KEYS()) {
        if (present(key))
            continue;
        QJsonValue value;
        if (key == QLatin1String("ts")) {
            value = now;
        } else if (key == QLatin1String("name") || key == QLatin1String("level_or_target")
                   || key == QLatin1String("settings")) {
            value = QString();
        } else if (key == QLatin1String("original_bytes") || key == QLatin1String("final_bytes")) {
            value = qint64(0);
        } else if (key == QLatin1String("saved_bytes")) {
            value = std::max<qint64>(0, int_of(QStringLiteral("original_bytes")) - int_of(QStringLiteral("final_bytes")));
        } else if (key == QLatin1String("pct")) {
            const qint64 original = int_of(QStringLiteral("original_bytes"));
            const qint64 saved = int_of(QStringLiteral("saved_bytes"));
            value = original != 0 ? static_cast<double>(saved) / static_cast<double>(original) * 100.0 : 0.0;
        } else if (key == QLatin1String("messages")) {
            value = QJsonArray{};
        } else if (key == QLatin1String("status")) {
            value = QStringLiteral("done");
        } else if (key == QLatin1String("from_watch")) {
            value = false;
        }
        out.append({key, value});
    }
    return out;
}

QByteArray _entry_json(const Entry &entry)
{
    QByteArray out;
    append_json_members(out, entry);
    return out;
}

QString _human_bytes(double bytes)
{
    // The one size text of the program, so the text log says what the window
    // and the command line say.
    return jobs::human_size(std::isfinite(bytes) ? std::llround(bytes) : 0);
}

QString _entry_line(const QJsonObject &entry)
{
    const QString stamp = stamp_of(entry.value(QStringLiteral("ts")));
    const QString name = text_of(entry.value(QStringLiteral("name")));
    const QString source_size = _human_bytes(static_cast<double>(as_int(entry.value(QStringLiteral("original_bytes"))).value_or(0)));
    const QString settings = text_of(entry.value(QStringLiteral("settings"))).trimmed();
    const QJsonValue status_value = entry.value(QStringLiteral("status"));
    const QString status = status_value.isUndefined() ? QStringLiteral("done") : text_of(status_value);

    QString line = stamp + SEP + name + SEP;
    if (status == QLatin1String("done")) {
        const QString output_size = _human_bytes(static_cast<double>(as_int(entry.value(QStringLiteral("final_bytes"))).value_or(0)));
        const double pct = as_number(entry.value(QStringLiteral("pct"))).value_or(0.0);
        const double rounded = std::isfinite(pct) ? std::nearbyint(pct) : 0.0;
        line += source_size + ARROW + output_size
                + QStringLiteral(" (saved %1%)").arg(static_cast<qint64>(rounded));
    } else {
        line += (status == QLatin1String("skipped") ? QStringLiteral("skipped (%1)") : QStringLiteral("error (%1)")).arg(source_size);
        const QJsonValue messages = entry.value(QStringLiteral("messages"));
        QJsonArray list;
        if (messages.isArray())
            list = messages.toArray();
        else if (messages.isString())
            list.append(messages);
        for (const QJsonValue &message : std::as_const(list)) {
            const QString text = text_of(message).trimmed();
            if (!text.isEmpty()) {
                line += SEP + text;
                break;
            }
        }
    }
    if (!settings.isEmpty())
        line += SEP + settings;
    return line;
}

QString _txt_header(const Totals &totals)
{
    return QString::fromUtf8(title_line() + totals_line(totals) + '\n') + QString(48, QLatin1Char('-'))
           + QLatin1Char('\n');
}

void record(const Entry &entry, const LogFn &log, bool counted_before) noexcept
{
    QString error;
    try {
        QMutexLocker guard(&g_lock);
        const HistoryLock lock;
        record_locked(entry, counted_before);
        return;
    } catch (const Failure &failure) {
        error = failure.message();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    if (!log)
        return;
    try {
        log(QStringLiteral("history.record failed (non-fatal): ") + error);
    } catch (...) {
        // A broken log line must not turn a harmless history failure into a crash.
    }
}

QList<QJsonObject> entries(std::optional<int> limit)
{
    try {
        bool ok = false;
        const QByteArray data = read_all(file_path(JSONL_NAME), &ok);
        if (!ok)
            return {};
        // Between two trims the log holds a few entries more than it keeps.
        return parse_newest(split_lines(data), std::min(limit.value_or(MAX_ENTRIES), MAX_ENTRIES));
    } catch (...) {
        return {};
    }
}

Totals totals() noexcept
{
    try {
        QMutexLocker guard(&g_lock);
        const HistoryLock lock;
        return load_totals();
    } catch (...) {
        return {};
    }
}

void clear() noexcept
{
    try {
        QMutexLocker guard(&g_lock);
        const HistoryLock lock;
        for (const QString &name : {JSONL_NAME, TOTALS_NAME, TXT_NAME, TXT_OLD_NAME}) {
            const QString path = file_path(name);
            if (QFileInfo::exists(path))
                QFile::remove(path);
        }
    } catch (...) {
    }
}

QString history_txt_path()
{
    try {
        return file_path(TXT_NAME);
    } catch (...) {
        return {}; // no configuration folder, so no text log to show
    }
}

} // namespace duvudado::history
