#include "duvudado/engine/store.h"

#include "duvudado/engine/errors.h"
#include "duvudado/engine/folders.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace duvudado::store {

namespace {

std::atomic<qint64> g_max_bytes{DEFAULT_MAX_BYTES};
std::atomic<quint64> g_puts{0};

// No entry is anywhere near this; a file that is, is not one of ours.
constexpr qint64 MAX_ENTRY_FILE = 16 * 1048576;
constexpr int HASH_HEX = 64;
constexpr int SUBFOLDERS = 256;

const QString KEY_FIELD = QStringLiteral("key");
const QString TS_FIELD = QStringLiteral("ts");
const QString DATA_FIELD = QStringLiteral("data");

constexpr Kind KINDS[] = {Kind::Ladder, Kind::Done, Kind::Name, Kind::Mark};

QString hex_of(const QString &key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

qint64 blocks_of(qint64 size)
{
    return std::max<qint64>(1, (size + BLOCK_BYTES - 1) / BLOCK_BYTES) * BLOCK_BYTES;
}

bool is_hex(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// The kind an entry's file name ends in; absent for anything else in the
// store's folders (a writer's temporary file, a stranger's file).
std::optional<Kind> kind_of_file(const QString &name)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot != HASH_HEX || !is_hex(name.left(HASH_HEX)))
        return std::nullopt;
    const QString suffix = name.mid(dot + 1);
    for (const Kind kind : KINDS)
        if (suffix == kind_name(kind))
            return kind;
    return std::nullopt;
}

QString subfolder_name(int i)
{
    return QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0'));
}

struct Item
{
    QString path;
    qint64 mtime_ms = 0;
    qint64 blocks = 0;
    std::optional<Kind> kind;
};

// Every file of one subfolder.
void list_subfolder(const QString &folder, std::vector<Item> &out)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : files)
        out.push_back(Item{info.filePath(), info.lastModified().toMSecsSinceEpoch(), blocks_of(info.size()),
                           kind_of_file(info.fileName())});
}

std::vector<Item> list_all(const QString &root, const std::atomic<bool> *stop = nullptr)
{
    std::vector<Item> items;
    for (int i = 0; i < SUBFOLDERS; ++i) {
        if (stop && stop->load())
            break;
        list_subfolder(QDir(root).filePath(subfolder_name(i)), items);
    }
    return items;
}

Cleanup clean(const QString &root, qint64 bound, const std::atomic<bool> *stop)
{
    Cleanup result;
    const std::vector<Item> items = list_all(root, stop);
    const qint64 now_ms = QDateTime::currentMSecsSinceEpoch();
    std::vector<const Item *> entries;
    for (const Item &item : items) {
        if (!item.kind) {
            // A temporary file of a writer that died; a live writer renames
            // its own within moments.
            if (now_ms - item.mtime_ms > STALE_TEMP_SECS * 1000)
                QFile::remove(item.path);
            continue;
        }
        result.bytes_before += item.blocks;
        // The store's own notes are a few bytes and say what was carried
        // over: they stay.
        if (*item.kind != Kind::Mark)
            entries.push_back(&item);
    }
    result.bytes_after = result.bytes_before;
    if (result.bytes_before <= bound)
        return result;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Item *a, const Item *b) { return a->mtime_ms < b->mtime_ms; });
    const qint64 target = static_cast<qint64>(static_cast<double>(bound) * CLEAN_TO);
    for (const Item *item : entries) {
        if (result.bytes_after <= target || (stop && stop->load()))
            break;
        // Another process may have cleaned it already: either way it is gone.
        if (QFile::remove(item->path) || !QFileInfo::exists(item->path)) {
            result.bytes_after -= item->blocks;
            ++result.removed;
        }
    }
    return result;
}

// The pool thread of the automatic cleanup: at most one look at a time and
// one waiting, so a burst of stores never piles up work. Stopped and waited
// for when the program ends.
class Cleaner
{
public:
    Cleaner() { m_pool.setMaxThreadCount(1); }
    ~Cleaner()
    {
        m_stop.store(true);
        m_pool.waitForDone();
    }
    Q_DISABLE_COPY_MOVE(Cleaner)

    void check(const QString &root, const QString &subfolder)
    {
        if (m_waiting.exchange(true))
            return;
        m_pool.start([this, root, subfolder] {
            m_waiting.store(false);
            if (m_stop.load())
                return;
            // One subfolder of 256, all of them alike by the hash: its size
            // times 256 is the store's, without listing the rest.
            std::vector<Item> items;
            list_subfolder(subfolder, items);
            qint64 bytes = 0;
            for (const Item &item : items)
                bytes += item.kind ? item.blocks : 0;
            const qint64 bound = max_bytes();
            if (bytes * SUBFOLDERS > bound)
                clean(root, bound, &m_stop);
        });
    }

    void wait() { m_pool.waitForDone(); }

private:
    QThreadPool m_pool;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_waiting{false};
};

Cleaner &cleaner()
{
    static Cleaner instance;
    return instance;
}

} // namespace

QString kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Ladder: return QStringLiteral("ladder");
    case Kind::Done: return QStringLiteral("done");
    case Kind::Name: return QStringLiteral("name");
    case Kind::Mark: return QStringLiteral("mark");
    }
    return QStringLiteral("mark");
}

void set_max_bytes(qint64 bytes)
{
    g_max_bytes.store(bytes > 0 ? bytes : DEFAULT_MAX_BYTES);
}

qint64 max_bytes()
{
    return g_max_bytes.load();
}

QString root()
{
    const QString dir = QDir(folders::cache_dir()).filePath(QLatin1String(STORE_DIR_NAME));
    if (!QDir().mkpath(dir))
        throw Failure(
            QStringLiteral("Could not create the analysis cache folder %1.").arg(QDir::toNativeSeparators(dir)));
    return dir;
}

QString entry_path(const QString &root, Kind kind, const QString &key)
{
    const QString hex = hex_of(key);
    return QStringLiteral("%1/%2/%3.%4").arg(root, hex.left(2), hex, kind_name(kind));
}

std::optional<QJsonObject> get(Kind kind, const QString &key)
{
    QString path;
    try {
        path = entry_path(root(), kind, key);
    } catch (...) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_ENTRY_FILE)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Half a file, another key's content or another shape: this entry is
    // damaged, and only this one is lost; the next store replaces it.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    if (object.value(KEY_FIELD).toString() != key || !object.value(DATA_FIELD).isObject())
        return std::nullopt;
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (modified.isValid() && modified.secsTo(now) > TOUCH_AFTER_SECS)
        file.setFileTime(now, QFileDevice::FileModificationTime); // a failure only ages the entry
    return object.value(DATA_FIELD).toObject();
}

QString put(Kind kind, const QString &key, const QJsonObject &data, std::optional<double> stored_at)
{
    const QString dir = root();
    const QString path = entry_path(dir, kind, key);
    const double ts = stored_at.value_or(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{KEY_FIELD, key}, {TS_FIELD, ts}, {DATA_FIELD, data}}).toJson(QJsonDocument::Compact);

    QSaveFile out(path);
    // Unbuffered, so a write cut short (a full disk) shows in the count.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // The subfolder is made the first time one of its entries is stored.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return out.errorString();
    }
    if (out.write(bytes) != bytes.size()) {
        const QString error = out.error() != QFileDevice::NoError
                                  ? out.errorString()
                                  : QStringLiteral("only part of the entry could be written");
        out.cancelWriting();
        return error;
    }
    if (!out.commit())
        return out.errorString();
    if (stored_at) {
        // An entry carried over keeps its age, for the cleanup's order.
        QFile stored(path);
        if (stored.open(QIODevice::ReadOnly))
            stored.setFileTime(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ts * 1000.0)),
                               QFileDevice::FileModificationTime);
    }

    const quint64 n = g_puts.fetch_add(1) + 1;
    if (n == 1 || n % CHECK_EVERY == 0)
        cleaner().check(dir, QFileInfo(path).absolutePath());
    return {};
}

bool remove(Kind kind, const QString &key)
{
    try {
        return QFile::remove(entry_path(root(), kind, key));
    } catch (...) {
        return false;
    }
}

Counts count()
{
    Counts counts;
    QString dir;
    try {
        dir = root();
    } catch (...) {
        return counts;
    }
    for (const Item &item : list_all(dir)) {
        if (!item.kind)
            continue;
        counts.bytes += item.blocks;
        if (*item.kind == Kind::Ladder)
            ++counts.ladders;
        else if (*item.kind == Kind::Done)
            ++counts.done;
        else
            ++counts.other;
    }
    return counts;
}

Counts clear()
{
    const QString dir = root();
    Counts counts;
    int failed = 0;
    for (const Item &item : list_all(dir)) {
        // Temporary files of live writers are theirs; the notes of what was
        // carried over stay, or a clear would bring the old files back.
        if (!item.kind || *item.kind == Kind::Mark)
            continue;
        if (!QFile::remove(item.path) && QFileInfo::exists(item.path)) {
            ++failed;
            continue;
        }
        counts.bytes += item.blocks;
        if (*item.kind == Kind::Ladder)
            ++counts.ladders;
        else if (*item.kind == Kind::Done)
            ++counts.done;
        else
            ++counts.other;
    }
    if (failed > 0)
        throw Failure(QStringLiteral("%1 entries of the analysis cache could not be removed.").arg(failed));
    return counts;
}

Cleanup cleanup()
{
    return clean(root(), max_bytes(), nullptr);
}

void wait_for_cleanup()
{
    cleaner().wait();
}

std::optional<FileStat> file_stat(const QString &path)
{
#ifdef Q_OS_WIN
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileStat stat;
    stat.size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // 100-nanosecond ticks since 1601.
    const qint64 ticks = (qint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    stat.mtime_ns = (ticks - 116444736000000000LL) * 100;
    stat.file_id = QString::number((quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return stat;
#else
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileStat stat;
    stat.size = st.st_size;
#ifdef Q_OS_MACOS
    stat.mtime_ns = qint64(st.st_mtimespec.tv_sec) * 1000000000LL + st.st_mtimespec.tv_nsec;
#else
    stat.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#endif
    // Without the device: its number may change between boots and differs
    // between the machines that mount one share, while the inode does not.
    stat.file_id = QString::number(quint64(st.st_ino));
    return stat;
#endif
}

qint64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool stat_trusted(const FileStat &stat, qint64 read_at_ns)
{
    // Two seconds covers the coarsest clock in use (FAT's).
    return stat.mtime_ns <= read_at_ns - 2000000000LL;
}

} // namespace duvudado::store
