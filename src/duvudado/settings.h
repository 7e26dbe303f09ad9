#pragma once

#include "duvudado/choice_defaults.h"

#include <QLocale>
#include <QMetaType>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

// The user's preferences and the lifetime savings counters, kept in Qt's
// native settings store. Every accessor reads the store afresh, so two
// instances always agree; every setter except the generic `set` flushes at once.
namespace duvudado::settings {

inline constexpr bool DEFAULT_PLAY_FINISH_SOUND = true;
// The bound on the analysis cache's store, in megabytes (1048576 bytes);
// the engine's own default, and the smallest the setting takes.
inline constexpr qint64 DEFAULT_CACHE_LIMIT_MB = 2048;
inline constexpr qint64 MIN_CACHE_LIMIT_MB = 16;

// A whole number from whatever the store hands back (integer, text, nothing);
// 0 when its text is not a whole number ("", "12.5", "abc").
qint64 _to_int(const QVariant &value);

// "zh" for any Chinese locale name (zh_CN, zh_TW, ZH-hk, ...), else "en".
QString _language_for_locale_name(const QString &name);

class AppSettings
{
public:
    // Where the system locale comes from; tests hand in their own.
    using LocaleSource = std::function<QLocale()>;

    AppSettings();
    explicit AppSettings(LocaleSource system_locale);
    Q_DISABLE_COPY_MOVE(AppSettings)

    // Lifetime counters, stored as decimal text so a backend that keeps
    // integers in 32 bits (the Windows registry) cannot overflow them.
    qint64 total_saved_bytes() const;
    qint64 total_files() const;
    // Adds one file and its saving (whatever its size) to the counters.
    void add_savings(qint64 saved_bytes);
    void reset_stats();

    // Clears every key of the store, then empties the analysis cache and the
    // run history (their failures are ignored). Crash logs are kept. Defined
    // in the engine, beside the stores it empties (engine/factory_reset.cpp):
    // this store sits below them.
    void factory_reset();
    // The store's part of a factory reset alone, for a caller that empties
    // the cache and the history elsewhere (forget_results).
    void reset_preferences();

    bool dark_mode() const;
    void set_dark_mode(bool on);

    // The stored interface language; on first read (or when the stored value
    // is empty) the system's language is detected and stored. Does not switch
    // the active language of the translation table.
    QString language();
    void set_language(const QString &code);
    QString _detect_system_language() const;

    bool big_text() const;
    void set_big_text(bool on);

    bool play_finish_sound() const;
    void set_play_finish_sound(bool on);

    // Percent 0..99 below which an estimated saving counts as small.
    int small_saving_threshold() const;
    void set_small_saving_threshold(int percent);

    // How large the analysis cache's store may grow before its least
    // recently used entries go, in megabytes: stored as decimal text like the
    // counters; absent or not a whole number reads as the default, and
    // anything below MIN_CACHE_LIMIT_MB as that.
    qint64 cache_limit_mb() const;
    void set_cache_limit_mb(qint64 megabytes);

    // A stored name other than the three reads as the default.
    jobs::SmallSavingAction small_saving_action() const;
    void set_small_saving_action(jobs::SmallSavingAction action);

    // The simple mode's video format; a stored name other than "hevc" (in any
    // case, blanks around it ignored) reads as AV1.
    jobs::OutputFormat output_format() const;
    // Written on the store's own schedule, like `set`.
    void set_output_format(jobs::OutputFormat format);

    bool watch_folder_enabled() const;
    void set_watch_folder_enabled(bool on);

    QString watch_folder_path() const;
    void set_watch_folder_path(const QString &path);

    // Output-name templates; an absent or empty stored value reads as the default.
    QString suffix_simple() const;
    void set_suffix_simple(const QString &suffix);
    QString suffix_advanced() const;
    void set_suffix_advanced(const QString &suffix);

    // Any "ui/<key>" value: converted to `type` when one is given (booleans in
    // practice), else as stored; `default_value` when absent.
    QVariant get(const QString &key, const QVariant &default_value = QVariant(),
                 std::optional<QMetaType> type = std::nullopt) const;
    // Writes "ui/<key>"; the store flushes it on its own schedule.
    void set(const QString &key, const QVariant &value);

    // The file or registry path of the store, for diagnostics.
    QString store_location() const;

private:
    QVariant read(const QString &key, const QVariant &default_value = QVariant()) const;
    bool read_bool(const QString &key, bool default_value) const;
    void write(const QString &key, const QVariant &value);

    // Read afresh on every call: no accessor keeps a value in memory.
    mutable QSettings m_store;
    LocaleSource m_system_locale;
};

// Empties the analysis cache and the run history; failures are ignored. May
// wait on a store another process holds, so the window calls it elsewhere.
void forget_results() noexcept;

} // namespace duvudado::settings
