#include "duvudado/engine/cache.h"

#include "duvudado/engine/errors.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace duvudado::cache {

namespace {

QJsonObject empty_cache()
{
    QJsonObject data;
    data.insert(QStringLiteral("version"), CACHE_VERSION);
    data.insert(QStringLiteral("entries"), QJsonObject());
    return data;
}

// The shape the older file had: a version it reads and an object of entries.
// An entry that is not an object, or whose "ts" (when present) is not a
// number, is damaged: it is left out alone, and its source is measured again.
std::optional<QJsonObject> valid_cache(const QJsonDocument &doc)
{
    if (!doc.isObject())
        return std::nullopt;
    QJsonObject data = doc.object();
    const QJsonValue version = data.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() != std::trunc(version.toDouble())
        || version.toDouble() < double(CACHE_OLDEST_READABLE_VERSION)
        || version.toDouble() > double(CACHE_VERSION))
        return std::nullopt;
    const QJsonValue entries = data.value(QStringLiteral("entries"));
    if (!entries.isObject())
        return std::nullopt;
    QJsonObject map = entries.toObject();
    for (auto it = map.begin(); it != map.end();) {
        const QJsonValue ts = it.value().toObject().value(QStringLiteral("ts"));
        if (!it.value().isObject() || (!ts.isUndefined() && !ts.isDouble()))
            it = map.erase(it);
        else
            ++it;
    }
    data.insert(QStringLiteral("entries"), map);
    return data;
}

std::optional<QByteArray> read_up_to(QFile &file, qint64 n)
{
    QByteArray buf;
    buf.resize(n);
    qint64 got = 0;
    while (got < n) {
        const qint64 r = file.read(buf.data() + got, n - got);
        if (r < 0)
            return std::nullopt;
        if (r == 0)
            break;
        got += r;
    }
    buf.resize(got);
    return buf;
}

QString absolute_path(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

} // namespace

QString cache_file_path()
{
    return QDir(cache_dir()).filePath(QLatin1String(CACHE_FILE_NAME));
}

std::optional<QString> partial_hash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(size));
    const auto head = read_up_to(file, CHUNK);
    if (!head)
        return std::nullopt;
    hash.addData(*head);
    if (size > 2 * CHUNK) {
        if (!file.seek(size - CHUNK))
            return std::nullopt;
        const auto tail = read_up_to(file, CHUNK);
        if (!tail)
            return std::nullopt;
        hash.addData(*tail);
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString file_key(const QString &path)
{
    if (const auto h = partial_hash(path))
        return QStringLiteral("h:") + *h;
    const QString abs = absolute_path(path);
    const QFileInfo info(path);
    if (info.exists()) {
        const QDateTime mtime = info.lastModified();
        if (mtime.isValid()) {
            // Whole seconds, truncated toward zero.
            const qint64 secs = mtime.toMSecsSinceEpoch() / 1000;
            return QStringLiteral("m:%1:%2:%3").arg(abs).arg(info.size()).arg(secs);
        }
    }
    return QStringLiteral("p:") + abs;
}

QString _ladder_key(const QString &file_key, const QString &encoder_key, bool ten_bit,
                    const QString &geom)
{
    QString key = QStringLiteral("L2|%1|%2|%3")
                      .arg(file_key, encoder_key, ten_bit ? QStringLiteral("1") : QStringLiteral("0"));
    if (!geom.isEmpty())
        key += QLatin1Char('|') + geom;
    return key;
}

QJsonObject _load_old(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return empty_cache();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return empty_cache();
    std::optional<QJsonObject> data = valid_cache(doc);
    if (!data)
        return empty_cache();
    return *data;
}

void carry_over_old_cache()
{
    // A look for the file is one stat; once carried over it is renamed, so
    // it is read once. An older version sharing the folder may write a new
    // one, which is carried over in turn.
    static QMutex lock;
    QString dir;
    try {
        dir = cache_dir();
    } catch (...) {
        return;
    }
    const QString path = QDir(dir).filePath(QLatin1String(CACHE_FILE_NAME));
    if (!QFileInfo::exists(path))
        return;
    const QMutexLocker locker(&lock);
    if (!QFileInfo::exists(path))
        return; // another thread carried it over meanwhile
    const QJsonObject old = _load_old(path);
    const int version = old.value(QStringLiteral("version")).toInt(CACHE_VERSION);
    const QJsonObject entries = old.value(QStringLiteral("entries")).toObject();
    try {
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
            // What the store has is as new or newer: another process carried
            // it over, or measured the source since.
            if (store::get(store::Kind::Ladder, it.key()))
                continue;
            QJsonObject record = it.value().toObject();
            record.insert(QStringLiteral("version"), version);
            const QJsonValue ts = record.value(QStringLiteral("ts"));
            store::put(store::Kind::Ladder, it.key(), record,
                       ts.isDouble() && ts.toDouble() > 0 ? std::optional<double>(ts.toDouble()) : std::nullopt);
        }
    } catch (...) {
        return; // no store folder: the file stays for the next time
    }
    const QString carried = path + QLatin1String(CARRIED_SUFFIX);
    QFile::remove(carried);
    QFile::rename(path, carried);
}

std::optional<QJsonObject> lookup_ladder(const QString &file_key, const QString &encoder_key,
                                         bool ten_bit, const QString &geom)
{
    carry_over_old_cache();
    std::optional<QJsonObject> record =
        store::get(store::Kind::Ladder, _ladder_key(file_key, encoder_key, ten_bit, geom));
    if (!record)
        return std::nullopt;
    // A record of a later layout than this program knows is not read.
    const int version = record->value(QStringLiteral("version")).toInt(CACHE_VERSION);
    if (version < CACHE_OLDEST_READABLE_VERSION || version > CACHE_VERSION)
        return std::nullopt;
    record->remove(QStringLiteral("version"));
    return record;
}

void store_ladder(const QString &file_key, const QString &encoder_key, bool ten_bit,
                  const QJsonObject &ladder, const QString &name, const QString &geom)
{
    carry_over_old_cache();
    QJsonObject record = ladder;
    record.insert(QStringLiteral("name"), name);
    record.insert(QStringLiteral("ts"), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    record.insert(QStringLiteral("version"), CACHE_VERSION);
    // A folder that cannot be created reaches the caller; a failed write
    // leaves the previous entry and is not reported: the analysis stands.
    store::put(store::Kind::Ladder, _ladder_key(file_key, encoder_key, ten_bit, geom), record);
}

store::Counts clear_all()
{
    // An older file not carried over yet would bring its entries back.
    carry_over_old_cache();
    return store::clear();
}

} // namespace duvudado::cache
