/*
 * Implements AppSettings over one QSettings store in the user scope, with every accessor reading
 * its key afresh and then parsing or bounding it. Counters and the cache limit are kept as decimal
 * text and read back through _to_int, and choices are kept as names. A missing or unusable value
 * falls back to a default instead of failing. language() is the one getter that writes: its first
 * read stores the detected system language.
 */
#include "duvudado/settings.h"

#include "duvudado/appinfo.h"
#include "duvudado/suffix_templates.h"

#include <algorithm>
#include <exception>

namespace duvudado::settings {

namespace {

// get and set prepend "ui/", so generic callers reach the same entries as the typed ui accessors,
// but never the stats or cache keys.
const QString KEY_SAVED_BYTES = QStringLiteral("stats/total_saved_bytes");
const QString KEY_FILES = QStringLiteral("stats/total_files");
const QString KEY_DARK_MODE = QStringLiteral("ui/dark_mode");
const QString KEY_LANGUAGE = QStringLiteral("ui/language");
const QString KEY_BIG_TEXT = QStringLiteral("ui/big_text");
const QString KEY_FINISH_SOUND = QStringLiteral("ui/play_finish_sound");
const QString KEY_THRESHOLD = QStringLiteral("ui/small_saving_threshold");
const QString KEY_ACTION = QStringLiteral("ui/small_saving_action");
const QString KEY_OUTPUT_FORMAT = QStringLiteral("ui/output_format");
const QString KEY_WATCH_ENABLED = QStringLiteral("ui/watch_folder_enabled");
const QString KEY_WATCH_PATH = QStringLiteral("ui/watch_folder_path");
const QString KEY_SUFFIX_SIMPLE = QStringLiteral("ui/suffix_simple");
const QString KEY_SUFFIX_ADVANCED = QStringLiteral("ui/suffix_advanced");
const QString KEY_CACHE_LIMIT = QStringLiteral("cache/limit_mb");

// Bounds the threshold on both read and write: 150 becomes 99 and -5 becomes 0.
int clamp_threshold(qint64 percent)
{
    return static_cast<int>(std::clamp<qint64>(percent, 0, 99));
}

} // namespace

qint64 _to_int(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    // Integer variants convert directly. Anything else, such as the decimal text the counters are
    // stored as, is parsed after trimming, so " 42 " gives 42 and "12.5" gives 0.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        break;
    }
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    return ok ? number : 0;
}

QString _language_for_locale_name(const QString &name)
{
    // Every Chinese variant (Simplified, Traditional, Hong Kong, Singapore...)
    // gets the one Chinese interface language.
    return name.startsWith(QLatin1String("zh"), Qt::CaseInsensitive) ? QStringLiteral("zh") : QStringLiteral("en");
}

AppSettings::AppSettings()
    : AppSettings(LocaleSource())
{
}

// A null locale source falls back to the system locale, so passing an empty function behaves like
// the default constructor.
AppSettings::AppSettings(LocaleSource system_locale)
    : m_store(QSettings::NativeFormat, QSettings::UserScope, appinfo::ORG_NAME, appinfo::ORG_NAME)
    , m_system_locale(system_locale ? std::move(system_locale) : LocaleSource([] { return QLocale::system(); }))
{
}

QVariant AppSettings::read(const QString &key, const QVariant &default_value) const
{
    return m_store.value(key, default_value);
}

bool AppSettings::read_bool(const QString &key, bool default_value) const
{
    // File backends hand back "true"/"false" as text; QVariant converts both.
    return m_store.value(key, default_value).toBool();
}

// Setters that go through here are flushed at once, so an instance reading afterwards sees the
// value.
void AppSettings::write(const QString &key, const QVariant &value)
{
    m_store.setValue(key, value);
    m_store.sync();
}

qint64 AppSettings::total_saved_bytes() const
{
    return _to_int(read(KEY_SAVED_BYTES, QStringLiteral("0")));
}

qint64 AppSettings::total_files() const
{
    return _to_int(read(KEY_FILES, QStringLiteral("0")));
}

// Both counters are read, incremented and written before one sync; saving 500 on totals of 1000
// bytes and 3 files stores "1500" and "4".
void AppSettings::add_savings(qint64 saved_bytes)
{
    m_store.setValue(KEY_SAVED_BYTES, QString::number(total_saved_bytes() + saved_bytes));
    m_store.setValue(KEY_FILES, QString::number(total_files() + 1));
    m_store.sync();
}

void AppSettings::reset_stats()
{
    m_store.setValue(KEY_SAVED_BYTES, QStringLiteral("0"));
    m_store.setValue(KEY_FILES, QStringLiteral("0"));
    m_store.sync();
}

bool AppSettings::dark_mode() const
{
    return read_bool(KEY_DARK_MODE, false);
}

void AppSettings::set_dark_mode(bool on)
{
    write(KEY_DARK_MODE, on);
}

// Storing the detected language means later reads return it without detecting again.
QString AppSettings::language()
{
    const QString stored = read(KEY_LANGUAGE).toString();
    if (!stored.isEmpty())
        return stored;
    const QString detected = _detect_system_language();
    set_language(detected);
    return detected;
}

void AppSettings::set_language(const QString &code)
{
    // A null code is stored as empty text, which the next language() read treats as unset and
    // replaces with the detected language.
    write(KEY_LANGUAGE, code.isNull() ? QStringLiteral("") : code);
}

QString AppSettings::_detect_system_language() const
{
    // Any exception thrown by the locale source yields English instead of leaving language().
    try {
        return _language_for_locale_name(m_system_locale().name());
    } catch (...) {
        return QStringLiteral("en");
    }
}

bool AppSettings::big_text() const
{
    return read_bool(KEY_BIG_TEXT, false);
}

void AppSettings::set_big_text(bool on)
{
    write(KEY_BIG_TEXT, on);
}

bool AppSettings::play_finish_sound() const
{
    return read_bool(KEY_FINISH_SOUND, DEFAULT_PLAY_FINISH_SOUND);
}

void AppSettings::set_play_finish_sound(bool on)
{
    write(KEY_FINISH_SOUND, on);
}

int AppSettings::small_saving_threshold() const
{
    // The default applies only when the key is absent; a stored value that is not a whole number
    // reads as 0.
    return clamp_threshold(_to_int(read(KEY_THRESHOLD, defaults::SMALL_SAVING_THRESHOLD)));
}

void AppSettings::set_small_saving_threshold(int percent)
{
    write(KEY_THRESHOLD, clamp_threshold(percent));
}

qint64 AppSettings::cache_limit_mb() const
{
    const QVariant stored = read(KEY_CACHE_LIMIT);
    const qint64 mb = _to_int(stored);
    // Zero, negative or unparsable values mean the default, and positive ones are raised to the
    // minimum: "8" reads as 16 and "0" as 2048.
    if (mb <= 0)
        return DEFAULT_CACHE_LIMIT_MB;
    return std::max(mb, MIN_CACHE_LIMIT_MB);
}

void AppSettings::set_cache_limit_mb(qint64 megabytes)
{
    write(KEY_CACHE_LIMIT, QString::number(std::max(megabytes, MIN_CACHE_LIMIT_MB)));
}

jobs::SmallSavingAction AppSettings::small_saving_action() const
{
    // When the name lookup yields no value, the default action is used.
    return jobs::from_name<jobs::SmallSavingAction>(read(KEY_ACTION).toString())
        .value_or(defaults::SMALL_SAVING_ACTION);
}

void AppSettings::set_small_saving_action(jobs::SmallSavingAction action)
{
    write(KEY_ACTION, jobs::name_of(action));
}

jobs::OutputFormat AppSettings::output_format() const
{
    return jobs::output_format_from_text(read(KEY_OUTPUT_FORMAT).toString());
}

void AppSettings::set_output_format(jobs::OutputFormat format)
{
    m_store.setValue(KEY_OUTPUT_FORMAT, jobs::name_of(format));
}

bool AppSettings::watch_folder_enabled() const
{
    return read_bool(KEY_WATCH_ENABLED, false);
}

void AppSettings::set_watch_folder_enabled(bool on)
{
    write(KEY_WATCH_ENABLED, on);
}

QString AppSettings::watch_folder_path() const
{
    return read(KEY_WATCH_PATH, QStringLiteral("")).toString();
}

void AppSettings::set_watch_folder_path(const QString &path)
{
    write(KEY_WATCH_PATH, path.isNull() ? QStringLiteral("") : path);
}

QString AppSettings::suffix_simple() const
{
    const QString stored = read(KEY_SUFFIX_SIMPLE).toString();
    // Because empty reads as the default, saving an empty suffix restores the default template.
    return stored.isEmpty() ? jobs::DEFAULT_SIMPLE_SUFFIX : stored;
}

void AppSettings::set_suffix_simple(const QString &suffix)
{
    write(KEY_SUFFIX_SIMPLE, suffix.isNull() ? QStringLiteral("") : suffix);
}

QString AppSettings::suffix_advanced() const
{
    const QString stored = read(KEY_SUFFIX_ADVANCED).toString();
    return stored.isEmpty() ? jobs::DEFAULT_ADVANCED_SUFFIX : stored;
}

void AppSettings::set_suffix_advanced(const QString &suffix)
{
    write(KEY_SUFFIX_ADVANCED, suffix.isNull() ? QStringLiteral("") : suffix);
}

QVariant AppSettings::get(const QString &key, const QVariant &default_value, std::optional<QMetaType> type) const
{
    const QString full = QStringLiteral("ui/") + key;
    if (!m_store.contains(full))
        return default_value;
    QVariant value = m_store.value(full);
    if (type) {
        // Booleans skip convert() and use toBool, which accepts stored "true"/"false" text as well
        // as a bool. For other types, a failed conversion returns the default.
        if (type->id() == QMetaType::Bool)
            return value.toBool();
        if (!value.convert(*type))
            return default_value;
    }
    return value;
}

void AppSettings::set(const QString &key, const QVariant &value)
{
    m_store.setValue(QStringLiteral("ui/") + key, value);
}

QString AppSettings::store_location() const
{
    return m_store.fileName();
}

} // namespace duvudado::settings
