#include "duvudado/i18n.h"

#include "duvudado/placeholders.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTranslator>

#include <atomic>

namespace duvudado::i18n {

namespace {

constexpr bool same_code(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

constexpr int index_of(QStringView code)
{
    for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
        if (same_code(LANGUAGES[i].code, code))
            return static_cast<int>(i);
    }
    return -1;
}

constexpr int DEFAULT_INDEX = index_of(DEFAULT_LANGUAGE);
static_assert(DEFAULT_INDEX >= 0, "the default language must be in the table");

// The worker thread translates phase texts and errors while the window thread
// may switch the language, so the active language is one indivisible index.
std::atomic<int> g_active{DEFAULT_INDEX};

// One translator per language, loaded on first use and then only read. They
// are never destroyed: a worker still translating while the process exits must
// not find a dead table.
std::array<std::atomic<const QTranslator *>, LANGUAGES.size()> g_tables{};
QMutex g_load_lock;
// Set once a load was attempted, so a missing table is not retried per call.
std::array<bool, LANGUAGES.size()> g_attempted{};

// The compiled table of a language (none for the source language).
QString table_resource(int index)
{
    if (index == DEFAULT_INDEX)
        return {};
    return QStringLiteral(":/i18n/duvudado_%1.qm").arg(LANGUAGES[index].code);
}

const QTranslator *table_for(int index)
{
    if (const QTranslator *t = g_tables[index].load(std::memory_order_acquire))
        return t;
    QMutexLocker guard(&g_load_lock);
    if (const QTranslator *t = g_tables[index].load(std::memory_order_acquire))
        return t;
    if (g_attempted[index])
        return nullptr;
    g_attempted[index] = true;
    const QString resource = table_resource(index);
    if (resource.isEmpty())
        return nullptr;
    auto *translator = new QTranslator;
    if (!translator->load(resource)) {
        delete translator;
        return nullptr;
    }
    g_tables[index].store(translator, std::memory_order_release);
    return translator;
}

} // namespace

QList<QPair<QString, QString>> available_languages()
{
    QList<QPair<QString, QString>> out;
    out.reserve(static_cast<qsizetype>(LANGUAGES.size()));
    for (const Language &lang : LANGUAGES)
        out.append({lang.code.toString(), lang.display_name.toString()});
    return out;
}

QString current_language()
{
    return LANGUAGES[g_active.load(std::memory_order_acquire)].code.toString();
}

void set_language(const QString &code)
{
    const int index = index_of(code);
    g_active.store(index >= 0 ? index : DEFAULT_INDEX, std::memory_order_release);
}

QString tr(const QString &text)
{
    const int index = g_active.load(std::memory_order_acquire);
    if (index == DEFAULT_INDEX || text.isEmpty())
        return text;
    const QTranslator *table = table_for(index);
    if (!table)
        return text;
    const QByteArray key = text.toUtf8();
    const QString translated = table->translate(TRANSLATION_CONTEXT, key.constData());
    return translated.isEmpty() ? text : translated;
}

QString tr(const char *source)
{
    return tr(QString::fromUtf8(source));
}

QString fill(QStringView text, std::initializer_list<std::pair<const char *, QString>> values)
{
    return fill_placeholders(text, [values](QStringView name) -> std::optional<QString> {
        for (const auto &[key, value] : values)
            if (name == QLatin1StringView(key))
                return value;
        return std::nullopt;
    });
}

} // namespace duvudado::i18n
