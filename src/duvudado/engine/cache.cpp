#include "duvudado/engine/cache.h"

#include "duvudado/appinfo.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/store_file.h"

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
#include <utility>
#include <vector>

namespace duvudado::cache {

namespace {

// Serialises every whole load-modify-save of the cache file in this process:
// the worker stores while the window may clear at any moment. The lock file
// beside the cache does the same between processes.
QMutex g_lock;

QJsonObject empty_cache()
{
    QJsonObject data;
    data.insert(QStringLiteral("version"), CACHE_VERSION);
    data.insert(QStringLiteral("entries"), QJsonObject());
    return data;
}

// The shape this module relies on: version 8 and an object of entries. An
// entry that is not an object, or whose "ts" (when present) is not a number
// the size cap can sort by, is damaged: it is dropped alone, and its source
// is measured again, while the rest of a cache that many machines may share
// stays in use.
std::optional<QJsonObject> valid_cache(const QJsonDocument &doc)
{
    if (!doc.isObject())
        return std::nullopt;
    QJsonObject data = doc.object();
    const QJsonValue version = data.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() != double(CACHE_VERSION))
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

// The folder given by set_cache_dir, empty when none was.
QMutex g_dir_lock;
QString g_cache_dir;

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

QString config_dir()
{
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty())
        base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir(QDir::homePath()).filePath(QStringLiteral(".config"));
    const QString dir = QDir(base).filePath(appinfo::ORG_NAME);
    if (!QDir().mkpath(dir))
        throw Failure(QStringLiteral("Could not create the configuration folder %1.")
                          .arg(QDir::toNativeSeparators(dir)));
    return dir;
}

bool set_cache_dir(const QString &dir)
{
    const QString absolute = dir.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    if (!absolute.isEmpty() && !QDir().mkpath(absolute))
        return false;
    const QMutexLocker locker(&g_dir_lock);
    g_cache_dir = absolute;
    return true;
}

QString cache_dir()
{
    QString dir;
    {
        const QMutexLocker locker(&g_dir_lock);
        dir = g_cache_dir;
    }
    if (dir.isEmpty())
        dir = qEnvironmentVariable(CACHE_DIR_ENV);
    if (dir.isEmpty())
        return config_dir();
    if (!QDir().mkpath(dir))
        throw Failure(QStringLiteral("Could not create the analysis cache folder %1.")
                          .arg(QDir::toNativeSeparators(dir)));
    return dir;
}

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

QJsonObject _load()
{
    QString path;
    try {
        path = cache_file_path();
    } catch (const Failure &) {
        return empty_cache();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return empty_cache();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return empty_cache();
    return valid_cache(doc).value_or(empty_cache());
}

QByteArray _serialise(const QJsonObject &data)
{
    const QByteArray compact = QJsonDocument(data).toJson(QJsonDocument::Compact);
    if (std::all_of(compact.cbegin(), compact.cend(), [](char c) { return (c & 0x80) == 0; }))
        return compact;
    // Non-ASCII can only stand inside strings, so escaping every such UTF-16
    // unit (surrogates included) keeps the document equal and the file ASCII.
    const QString text = QString::fromUtf8(compact);
    QByteArray out;
    out.reserve(compact.size() + 64);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            out.append(char(u));
        } else {
            out.append("\\u");
            out.append(QByteArray::number(uint(u), 16).rightJustified(4, '0'));
        }
    }
    return out;
}

void _save(QJsonObject data)
{
    QJsonObject entries = data.value(QStringLiteral("entries")).toObject();
    if (entries.size() > MAX_ENTRIES) {
        std::vector<std::pair<double, QString>> by_age;
        by_age.reserve(entries.size());
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
            by_age.emplace_back(it.value().toObject().value(QStringLiteral("ts")).toDouble(0.0), it.key());
        std::stable_sort(by_age.begin(), by_age.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        const qsizetype excess = entries.size() - MAX_ENTRIES;
        for (qsizetype i = 0; i < excess; ++i)
            entries.remove(by_age[size_t(i)].second);
        data.insert(QStringLiteral("entries"), entries);
    }

    // A folder that cannot be created reaches the caller; a failed write
    // leaves the previous file untouched and is not reported.
    store_file::write_whole(cache_file_path(), _serialise(data));
}

std::optional<QJsonObject> lookup_ladder(const QString &file_key, const QString &encoder_key,
                                         bool ten_bit, const QString &geom)
{
    const QMutexLocker locker(&g_lock);
    // Every replace is atomic, so a busy lock still leaves a whole file to
    // read; holding it keeps a writer elsewhere from replacing the file while
    // it is open, which some systems refuse.
    std::optional<store_file::FileLock> file_lock;
    try {
        file_lock.emplace(cache_file_path());
    } catch (const Failure &) {
        return std::nullopt;
    }
    const QJsonObject entries = _load().value(QStringLiteral("entries")).toObject();
    const QJsonValue entry = entries.value(_ladder_key(file_key, encoder_key, ten_bit, geom));
    if (!entry.isObject())
        return std::nullopt;
    return entry.toObject();
}

void store_ladder(const QString &file_key, const QString &encoder_key, bool ten_bit,
                  const QJsonObject &ladder, const QString &name, const QString &geom)
{
    const QMutexLocker locker(&g_lock);
    const store_file::FileLock file_lock(cache_file_path());
    // Another process kept the cache for too long: this ladder is not
    // remembered, as when a write fails; the analysis itself stands.
    if (!file_lock.held())
        return;
    QJsonObject data = _load();
    QJsonObject entries = data.value(QStringLiteral("entries")).toObject();
    QJsonObject record = ladder;
    record.insert(QStringLiteral("name"), name);
    record.insert(QStringLiteral("ts"), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    entries.insert(_ladder_key(file_key, encoder_key, ten_bit, geom), record);
    data.insert(QStringLiteral("entries"), entries);
    _save(std::move(data));
}

int clear_all()
{
    const QMutexLocker locker(&g_lock);
    const store_file::FileLock file_lock(cache_file_path());
    if (!file_lock.held())
        throw Failure(QStringLiteral("The analysis cache is in use by another program. Try again in a moment."));
    const int count = int(_load().value(QStringLiteral("entries")).toObject().size());
    // Unlike a store, a clear the user asked for must not pass a failed write
    // off as done.
    const QString error = store_file::write_whole(cache_file_path(), _serialise(empty_cache()));
    if (!error.isEmpty())
        throw Failure(QStringLiteral("The analysis cache could not be emptied: %1").arg(error));
    return count;
}

} // namespace duvudado::cache
