#include "duvudado/engine/rerun.h"

#include "duvudado/engine/cache.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/watch_folder.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace duvudado::rerun {

namespace {

QString index_key(const QString &settings_key, const QString &name)
{
    return settings_key + QLatin1Char('\n') + name;
}

} // namespace

QStringList output_suffixes(const jobs::JobSettings &settings)
{
    QStringList suffixes = watch::simple_output_suffixes(settings.simple_suffix);
    suffixes.append(settings.resolved_suffix());
    suffixes.removeDuplicates();
    return suffixes;
}

bool is_own_output(const QString &path, const QStringList &suffixes)
{
    return watch::looks_like_output(QFileInfo(path).fileName(), suffixes);
}

QStringList without_own_outputs(const QStringList &videos, const QStringList &suffixes)
{
    QStringList kept;
    for (const QString &video : videos)
        if (!is_own_output(video, suffixes))
            kept.append(video);
    return kept;
}

QString output_folder(const QString &source, const jobs::JobSettings &settings)
{
    if (!settings.output_dir.isEmpty())
        return QFileInfo(settings.output_dir).absoluteFilePath();
    return QFileInfo(source).absolutePath();
}

DoneIndex::DoneIndex(const QList<QJsonObject> &entries)
{
    for (const QJsonObject &entry : entries) {
        const auto text = [&entry](const QString &key) { return entry.value(key).toString(); };
        if (text(QStringLiteral("status")) != QLatin1String("done"))
            continue;
        Record r{text(history::SOURCE_KEY), text(history::OUTPUT_KEY),
                 text(history::OUTPUT_NAME),
                 entry.value(history::OUTPUT_BYTES).toInteger(-1)};
        const QString settings = text(history::SETTINGS_KEY);
        const QString name = text(QStringLiteral("name"));
        if (r.source_key.isEmpty() || r.output_key.isEmpty() || r.output_name.isEmpty()
            || settings.isEmpty() || name.isEmpty() || r.output_bytes < 0)
            continue;
        const qsizetype at = m_records.size();
        m_by_source[index_key(settings, name)].append(at);
        m_by_output[index_key(settings, r.output_name)].append(at);
        m_records.append(std::move(r));
    }
}

DoneIndex DoneIndex::load()
{
    return DoneIndex(history::entries());
}

Decision DoneIndex::decide(const QString &source, const jobs::JobSettings &settings) const
{
    Decision decision;
    if (m_records.isEmpty())
        return decision;
    const QFileInfo source_info(source);
    const QString settings_id = jobs::output_settings_key(settings);
    const QString name = source_info.fileName();
    // Read only when the history names a file of this name: a first run over
    // a library reads nothing more than it did.
    std::optional<QString> source_key;
    const auto key_of_source = [&] {
        if (!source_key)
            source_key = cache::file_key(source);
        return *source_key;
    };

    const QDir folder(output_folder(source, settings));
    for (const qsizetype at : m_by_source.value(index_key(settings_id, name))) {
        const Record &r = m_records[at];
        if (r.source_key != key_of_source())
            continue;
        decision.counted_before = true;
        const QString candidate = folder.filePath(r.output_name);
        const QFileInfo info(candidate);
        if (!info.isFile() || info.size() != r.output_bytes || info == source_info)
            continue;
        if (cache::file_key(candidate) == r.output_key) {
            decision.done_output = info.absoluteFilePath();
            return decision;
        }
    }
    // The source is itself the recorded output, as after Replace mode, where
    // the output took the original's place.
    for (const qsizetype at : m_by_output.value(index_key(settings_id, name))) {
        const Record &r = m_records[at];
        if (source_info.size() == r.output_bytes && key_of_source() == r.output_key) {
            decision.done_output = source_info.absoluteFilePath();
            return decision;
        }
    }
    return decision;
}

} // namespace duvudado::rerun
