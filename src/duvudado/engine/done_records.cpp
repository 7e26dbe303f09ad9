#include "duvudado/engine/done_records.h"

#include "duvudado/engine/cache.h"
#include "duvudado/engine/history.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace duvudado::rerun {

namespace {

using store::FileStat;
using store::Kind;

// How many outputs one record keeps (the same content finished into several
// folders, or under several names), and how many files and sightings one
// name keeps: enough for any library, small enough to read in one go.
constexpr int MAX_OUTPUTS = 16;
constexpr int MAX_NAMED = 32;
constexpr int MAX_SEEN = 8;

const QString ROLE_SOURCE = QStringLiteral("source");
const QString ROLE_OUTPUT = QStringLiteral("output");

QString done_key(const QString &source_key, const QString &settings_key)
{
    return QStringLiteral("D1|") + source_key + QLatin1Char('|') + settings_key;
}

QString name_key(const QString &settings_key, const QString &name, qint64 size)
{
    // Joined, not filled in: a file name may hold "%1".
    return QStringLiteral("N1|") + settings_key + QLatin1Char('|') + name + QLatin1Char('|') + QString::number(size);
}

QJsonObject seen_of(const FileStat &stat)
{
    return {{QStringLiteral("mtime_ns"), stat.mtime_ns}, {QStringLiteral("id"), stat.file_id}};
}

bool matches(const QJsonObject &seen, const FileStat &stat)
{
    return seen.value(QStringLiteral("mtime_ns")).toInteger(-1) == stat.mtime_ns
           && seen.value(QStringLiteral("id")).toString() == stat.file_id;
}

// Adds a file to the name index of (settings, name, size): its role, its
// content key and, when its size and time can be trusted, how it looked.
void index_name(const QString &settings_key, const QString &name, qint64 size, const QString &role, const QString &key,
                const std::optional<FileStat> &seen)
{
    const QString entry = name_key(settings_key, name, size);
    const QJsonArray files =
        store::get(Kind::Name, entry).value_or(QJsonObject()).value(QStringLiteral("files")).toArray();
    QJsonArray seen_list;
    if (seen)
        seen_list.append(seen_of(*seen));
    QJsonArray others;
    for (const QJsonValue &value : files) {
        const QJsonObject file = value.toObject();
        if (file.value(QStringLiteral("role")).toString() != role
            || file.value(QStringLiteral("key")).toString() != key) {
            others.append(file);
            continue;
        }
        // The same content seen elsewhere (a copy) stays known; a sighting
        // of the same file id with another time is out of date.
        for (const QJsonValue &old : file.value(QStringLiteral("seen")).toArray()) {
            const QJsonObject o = old.toObject();
            if (seen_list.size() < MAX_SEEN && !(seen && o.value(QStringLiteral("id")).toString() == seen->file_id))
                seen_list.append(o);
        }
    }
    QJsonArray out{
        QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("key"), key}, {QStringLiteral("seen"), seen_list}}};
    for (const QJsonValue &file : std::as_const(others))
        if (out.size() < MAX_NAMED)
            out.append(file);
    store::put(Kind::Name, entry, QJsonObject{{QStringLiteral("files"), out}});
}

struct Output
{
    QString source_name;
    qint64 source_size = -1;
    std::optional<FileStat> source_seen;
    QString name;
    qint64 bytes = 0;
    QString key;
    std::optional<FileStat> seen;
};

// Adds one output to the record of (source key, settings key) and indexes
// the source's and the output's names; whether the record was there before.
bool add_record(const QString &source_key, const QString &settings_key, const Output &output)
{
    const QString entry = done_key(source_key, settings_key);
    const std::optional<QJsonObject> before = store::get(Kind::Done, entry);
    QJsonObject item{{QStringLiteral("source_name"), output.source_name},
                     {QStringLiteral("source_size"), output.source_size},
                     {QStringLiteral("name"), output.name},
                     {QStringLiteral("bytes"), output.bytes},
                     {QStringLiteral("key"), output.key}};
    if (output.seen) {
        item.insert(QStringLiteral("mtime_ns"), output.seen->mtime_ns);
        item.insert(QStringLiteral("id"), output.seen->file_id);
    }
    if (output.source_seen) {
        item.insert(QStringLiteral("source_mtime_ns"), output.source_seen->mtime_ns);
        item.insert(QStringLiteral("source_id"), output.source_seen->file_id);
    }
    QJsonArray outputs{item};
    for (const QJsonValue &value : before.value_or(QJsonObject()).value(QStringLiteral("outputs")).toArray()) {
        const QJsonObject old = value.toObject();
        // The same output again (its sighting renewed); one of another
        // content under the same name, made into another folder, stays.
        const bool same = old.value(QStringLiteral("source_name")).toString() == output.source_name
                          && old.value(QStringLiteral("name")).toString() == output.name
                          && old.value(QStringLiteral("key")).toString() == output.key;
        if (!same && outputs.size() < MAX_OUTPUTS)
            outputs.append(old);
    }
    store::put(Kind::Done, entry,
               QJsonObject{{QStringLiteral("source_key"), source_key},
                           {QStringLiteral("settings_key"), settings_key},
                           {QStringLiteral("outputs"), outputs}});
    if (output.source_size >= 0)
        index_name(settings_key, output.source_name, output.source_size, ROLE_SOURCE, source_key, output.source_seen);
    index_name(settings_key, output.name, output.bytes, ROLE_OUTPUT, output.key, output.seen);
    return before.has_value();
}

} // namespace

QString output_folder(const QString &source, const jobs::JobSettings &settings)
{
    if (!settings.output_dir.isEmpty())
        return QFileInfo(settings.output_dir).absoluteFilePath();
    return QFileInfo(source).absolutePath();
}

void carry_over_history()
{
    // Once per store and home in a process; the mark in the store keeps
    // later processes from doing it again.
    static QMutex lock;
    static QSet<QString> looked;
    try {
        const QString config = cache::config_dir();
        const QString root = store::root();
        const QMutexLocker locker(&lock);
        const QString here = root + QLatin1Char('\n') + config;
        if (looked.contains(here))
            return;
        looked.insert(here);
        const QString mark = QStringLiteral("M1|history|") + QDir::cleanPath(config);
        if (store::get(Kind::Mark, mark))
            return;
        const QList<QJsonObject> entries = history::entries();
        int carried = 0;
        // Oldest first, so the newest output of a source comes first in its record.
        for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
            const QJsonObject &entry = *it;
            const auto text = [&entry](const QString &key) { return entry.value(key).toString(); };
            if (text(QStringLiteral("status")) != QLatin1String("done"))
                continue;
            Output output;
            output.source_name = text(QStringLiteral("name"));
            output.source_size = entry.value(QStringLiteral("original_bytes")).toInteger(-1);
            output.name = text(history::OUTPUT_NAME);
            output.bytes = entry.value(history::OUTPUT_BYTES).toInteger(-1);
            output.key = text(history::OUTPUT_KEY);
            const QString source_key = text(history::SOURCE_KEY);
            const QString settings_key = text(history::SETTINGS_KEY);
            // Entries of versions before the rule lack the keys.
            if (source_key.isEmpty() || output.key.isEmpty() || output.name.isEmpty() || settings_key.isEmpty()
                || output.source_name.isEmpty() || output.bytes < 0)
                continue;
            add_record(source_key, settings_key, output);
            ++carried;
        }
        store::put(Kind::Mark, mark, QJsonObject{{QStringLiteral("carried"), carried}});
    } catch (...) {
        // No folder for the store or the configuration: nothing to carry to.
    }
}

Decision already_done(const QString &source, const jobs::JobSettings &settings)
{
    Decision decision;
    try {
        carry_over_history();
        const std::optional<FileStat> stat = store::file_stat(source);
        if (!stat)
            return decision;
        const QFileInfo source_info(source);
        const QString name = source_info.fileName();
        const QString settings_key = jobs::output_settings_key(settings);
        // Nothing of this name and size was finished under these settings:
        // no need to read the file to know it is not done.
        const std::optional<QJsonObject> index = store::get(Kind::Name, name_key(settings_key, name, stat->size));
        if (!index)
            return decision;
        const QJsonArray files = index->value(QStringLiteral("files")).toArray();

        // The content key: known without reading when the file is as the
        // store last saw it, else read.
        std::optional<QString> key;
        for (const QJsonValue &value : files) {
            const QJsonObject file = value.toObject();
            for (const QJsonValue &seen : file.value(QStringLiteral("seen")).toArray())
                if (matches(seen.toObject(), *stat))
                    key = file.value(QStringLiteral("key")).toString();
            if (key)
                break;
        }
        if (!key)
            key = cache::file_key(source);

        const QDir folder(output_folder(source, settings));
        for (const QJsonValue &value : files) {
            const QJsonObject file = value.toObject();
            if (file.value(QStringLiteral("role")).toString() != ROLE_SOURCE
                || file.value(QStringLiteral("key")).toString() != *key)
                continue;
            decision.counted_before = true;
            const std::optional<QJsonObject> record = store::get(Kind::Done, done_key(*key, settings_key));
            for (const QJsonValue &o : record.value_or(QJsonObject()).value(QStringLiteral("outputs")).toArray()) {
                const QJsonObject output = o.toObject();
                if (output.value(QStringLiteral("source_name")).toString() != name)
                    continue;
                const QString candidate = folder.filePath(output.value(QStringLiteral("name")).toString());
                const std::optional<FileStat> found = store::file_stat(candidate);
                const QFileInfo info(candidate);
                if (!found || found->size != output.value(QStringLiteral("bytes")).toInteger(-1) || info == source_info)
                    continue;
                const QString recorded = output.value(QStringLiteral("key")).toString();
                const bool unchanged = output.value(QStringLiteral("mtime_ns")).toInteger(-1) == found->mtime_ns
                                       && output.value(QStringLiteral("id")).toString() == found->file_id;
                if (unchanged || cache::file_key(candidate) == recorded) {
                    decision.done_output = info.absoluteFilePath();
                    return decision;
                }
            }
            break;
        }
        // The source is itself a recorded output of these settings, as after
        // Replace mode, where the output took the original's place: its name
        // and size are in the entry's key, its content is compared here.
        for (const QJsonValue &value : files) {
            const QJsonObject file = value.toObject();
            if (file.value(QStringLiteral("role")).toString() == ROLE_OUTPUT
                && file.value(QStringLiteral("key")).toString() == *key) {
                decision.done_output = source_info.absoluteFilePath();
                return decision;
            }
        }
    } catch (...) {
        // A store that cannot be read knows nothing: the file is not done.
    }
    return decision;
}

bool record_done(const FinishedFile &file) noexcept
{
    try {
        carry_over_history();
        if (file.source_key.isEmpty() || file.output_key.isEmpty() || file.settings_key.isEmpty())
            return false;
        Output output;
        output.source_name = QFileInfo(file.source).fileName();
        output.name = QFileInfo(file.output).fileName();
        // The output is this program's own, finished and closed before its
        // key was read: what it looks like now stands for that content.
        output.seen = store::file_stat(file.output);
        if (!output.seen)
            return false;
        output.bytes = output.seen->size;
        output.key = file.output_key;
        if (file.source_stat) {
            output.source_size = file.source_stat->size;
            // The source counts as seen only when it has not changed since
            // its key was read, and was not changing then.
            const std::optional<FileStat> now = store::file_stat(file.source);
            if (now && *now == *file.source_stat && store::stat_trusted(*now, file.source_read_at_ns))
                output.source_seen = now;
        }
        return add_record(file.source_key, file.settings_key, output);
    } catch (...) {
        return false;
    }
}

} // namespace duvudado::rerun
