/*
 * Translates the English texts the engine wrote into the active language by matching them against
 * the English sources of the compiled-in translation table. On first use, each source with
 * {placeholders} becomes an anchored regular expression. Sources that begin with a space and hold
 * no braces become trailing fragments instead. Both lists are sorted most specific first and kept
 * in a function-local static. shown tries a direct lookup first, then the templates, then peels a
 * known fragment off the end and translates the rest by calling itself.
 */
#include "duvudado/ui/engine_text.h"

#include "duvudado/i18n.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>

namespace duvudado::engine_text {

namespace {

// The table's English sources, compiled into the program beside the table.
const char SOURCES_RESOURCE[] = ":/text_sources/duvudado_zh.ts";

// Values that are words of the program rather than names the user chose.
const QSet<QString> &translated_values()
{
    // Placeholders with these names hold texts the program writes itself, so fill passes their
    // values through shown; every other value, such as a file name, is copied unchanged.
    static const QSet<QString> names = {QStringLiteral("label"), QStringLiteral("audio note"),
                                        QStringLiteral("err")};
    return names;
}

struct Template
{
    QString source;
    QRegularExpression pattern;
    QStringList names; // placeholder names in order of appearance
    // The number of characters outside the placeholders; it ranks the templates and rejects those
    // that would match almost anything.
    qsizetype literal = 0;
};

struct Table
{
    QList<Template> templates;
    QStringList fragments;
};

QStringList read_sources()
{
    QStringList out;
    QFile file(QString::fromLatin1(SOURCES_RESOURCE));
    // An unreadable resource gives an empty list: no templates and no fragments, so shown falls
    // back to direct lookup only.
    if (!file.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        // The text of every <source> element, in file order.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("source"))
            out.append(xml.readElementText());
    }
    return out;
}

Table build_table()
{
    // A placeholder is a run of characters without braces, enclosed in one pair of braces.
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]+)\\}"));
    Table table;
    for (const QString &source : read_sources()) {
        // A source that starts with a space and has no placeholder is kept as a trailing fragment,
        // not as a template.
        if (source.startsWith(QLatin1Char(' ')) && !source.contains(QLatin1Char('{'))) {
            table.fragments.append(source);
            continue;
        }
        if (!source.contains(placeholder) || source.contains(QLatin1Char('<')))
            continue; // plain rows are looked up as they are; help texts are never made by the engine
        Template t;
        t.source = source;
        QString pattern = QStringLiteral("^");
        qsizetype at = 0;
        // Each piece of literal text is escaped and each placeholder becomes a lazy group. "Saved
        // {n} files" becomes ^Saved (.*?) files$ with a literal count of 12, and the names list
        // records "n".
        for (auto it = placeholder.globalMatch(source); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString literal = source.mid(at, m.capturedStart() - at);
            t.literal += literal.size();
            pattern += QRegularExpression::escape(literal) + QStringLiteral("(.*?)");
            t.names.append(m.captured(1));
            at = m.capturedEnd();
        }
        const QString tail = source.mid(at);
        t.literal += tail.size();
        pattern += QRegularExpression::escape(tail) + QLatin1Char('$');
        // A template that is almost all placeholders would match anything.
        if (t.literal < 4)
            continue;
        // DotMatchesEverythingOption lets a value that contains line breaks still fill its group.
        t.pattern = QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption);
        table.templates.append(t);
    }
    // The longest literal text first: "Glonching “{name}” to the smallest
    // possible size…" must win over "Glonching “{name}”…", which would match too.
    std::stable_sort(table.templates.begin(), table.templates.end(),
                     [](const Template &a, const Template &b) { return a.literal > b.literal; });
    // The longest fragment comes first, so when one fragment ends with another, the longer one is
    // peeled off.
    std::stable_sort(table.fragments.begin(), table.fragments.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return table;
}

const Table &table()
{
    // Built on the first call only; the later calls share the same table.
    static const Table t = build_table();
    return t;
}

// Replaces each {name} in the translated template with the value captured at that placeholder's
// position; a name that does not appear in the translation is left out.
QString fill(QString translated, const Template &t, const QRegularExpressionMatch &m)
{
    for (qsizetype i = 0; i < t.names.size(); ++i) {
        const QString &name = t.names.at(i);
        QString value = m.captured(int(i) + 1);
        if (translated_values().contains(name))
            value = shown(value);
        translated.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    }
    return translated;
}

} // namespace

QString shown(const QString &english)
{
    // Empty text, and any text while the default language is active, comes back unchanged.
    if (english.isEmpty() || i18n::current_language() == i18n::DEFAULT_LANGUAGE)
        return english;
    const QString direct = i18n::tr(english);
    // A text that is a whole row of the table is answered by that row's translation.
    if (direct != english)
        return direct;
    // The first match wins; because of the sort, that is the template with the most literal text.
    for (const Template &t : table().templates) {
        const QRegularExpressionMatch m = t.pattern.match(english);
        if (m.hasMatch())
            return fill(i18n::tr(t.source), t, m);
    }
    for (const QString &fragment : table().fragments) {
        // The text must be longer than the fragment, so the part in front is never empty; that
        // part is translated on its own and the fragment's translation is appended.
        if (english.size() > fragment.size() && english.endsWith(fragment))
            return shown(english.left(english.size() - fragment.size())) + i18n::tr(fragment);
    }
    return english;
}

QStringList _templates()
{
    // The template sources in the order shown tries them.
    QStringList out;
    for (const Template &t : table().templates)
        out.append(t.source);
    return out;
}

QStringList _fragments()
{
    return table().fragments;
}

} // namespace duvudado::engine_text
