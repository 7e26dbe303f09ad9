#pragma once

#include "duvudado/engine/callbacks.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The persistent record of every processed file: a JSON-lines entry log, the
// lifetime totals of compressed files (kept apart so trimming the log never
// lowers them) and a human-readable text log, all in the configuration folder.
namespace duvudado::history {

inline constexpr int MAX_ENTRIES = 5000;
inline constexpr qint64 TXT_CAP_BYTES = 10485760;
// How many of the newest entries the text log shows after a trim.
inline constexpr int TXT_ENTRIES = 2000;
// The entry log is appended to; each time it grows past a multiple of this
// many bytes it is cut back to the newest MAX_ENTRIES lines and the text log
// rewritten from the newest TXT_ENTRIES. In between the text log is appended
// to as well, and its totals line, padded to a fixed width, is written over
// in place.
inline constexpr qint64 TRIM_CHECK_BYTES = 262144;
inline constexpr int TOTALS_LINE_WIDTH = 72;

// The keys every stored entry carries, in the order missing ones are filled in.
const QStringList &REQUIRED_KEYS();

// What a "done" entry adds for whoever reads the history: the content keys
// (cache::file_key) of the source and the output, the output's file name and
// size, and the settings' fingerprint. Older entries lack them. The store
// keeps the same as the record a later run reads (rerun.h).
inline const QString SOURCE_KEY = QStringLiteral("source_key");
inline const QString OUTPUT_KEY = QStringLiteral("output_key");
inline const QString OUTPUT_NAME = QStringLiteral("output");
inline const QString OUTPUT_BYTES = QStringLiteral("output_bytes");
inline const QString SETTINGS_KEY = QStringLiteral("settings_key");

// An entry as the caller hands it over: key order is kept in the stored line,
// which a JSON object would lose.
using Entry = QList<QPair<QString, QJsonValue>>;

struct Totals
{
    qint64 files = 0;
    qint64 saved_bytes = 0;
};

// Appends one entry, updates the totals for a "done" entry and adds its line
// to the text log; the cost does not grow with the history. A "done" entry of
// a source `counted_before` under the same settings (a forced redo, as the
// store knows it) is not counted in the totals again. Never throws: a
// failure is reported through `log` (when given) as
// "history.record failed (non-fatal): ...".
void record(const Entry &entry, const LogFn &log = {}, bool counted_before = false) noexcept;

// Stored entries, newest first, at most `limit` of them and never more than
// MAX_ENTRIES; broken lines are skipped and an unreadable log gives an empty
// list.
QList<QJsonObject> entries(std::optional<int> limit = std::nullopt);

// Lifetime totals; zeros on any failure.
Totals totals() noexcept;

// Deletes every history file, ignoring files that cannot be deleted.
void clear() noexcept;

// Path of the readable text log, whether or not it exists yet; empty when the
// configuration folder cannot be created.
QString history_txt_path();

// "512 B", "12 KB", "1.0 MB", "2.3 GB"; exact halves round to the even neighbour.
QString _human_bytes(double bytes);

// Missing keys filled in the order of REQUIRED_KEYS (the caller's keys keep
// their order, filled keys follow); a "messages" value that is not a list
// becomes a one-element list of its text. `now` is the time for a missing "ts".
Entry _fill_defaults(const Entry &entry, double now);

// The entry as one JSON line (no line break), non-ASCII written as \u escapes.
QByteArray _entry_json(const Entry &entry);

// One line of the text log for a stored entry.
QString _entry_line(const QJsonObject &entry);

// Header of the text log for the given totals (ends with a line break).
QString _txt_header(const Totals &totals);

} // namespace duvudado::history
