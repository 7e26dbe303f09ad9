#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <initializer_list>
#include <utility>

namespace duvudado::i18n {

// One interface language. The display name is written in the language itself
// so a user can find their own language whatever is active right now.
struct Language
{
    QStringView code;
    QStringView display_name;
};

// Every interface language, in the order the settings dialog lists them. English
// is the source language and has no table: its texts are the lookup keys. Every
// other code has a compiled-in Qt Linguist table "duvudado_<code>.qm".
inline constexpr std::array<Language, 2> LANGUAGES{{
    {u"en", u"English"},
    {u"zh", u"\u4e2d\u6587"},
}};

inline constexpr QStringView DEFAULT_LANGUAGE = u"en";

// The context every row of the translation tables lives in.
inline constexpr char TRANSLATION_CONTEXT[] = "duvudado";

// (code, display name) pairs in the order of LANGUAGES.
QList<QPair<QString, QString>> available_languages();

// The active language code; "en" until set_language is called.
QString current_language();

// Makes `code` active when it is a known language, else the default language.
// Persists nothing: storing the choice is the settings' business.
void set_language(const QString &code);

// Translation of an English source text into the active language; text with no
// row in the table comes back unchanged. Safe from any thread, also while
// another thread switches the language.
QString tr(const QString &text);
// The same for a source text as written in the code (UTF-8).
QString tr(const char *source);

// Fills the "{key}" placeholders of a template, translated or not, in one
// pass: a value that itself holds braces (a file named "{n}.mp4") is never
// filled again. A placeholder without a value stays as it is.
QString fill(QStringView text, std::initializer_list<std::pair<const char *, QString>> values);

} // namespace duvudado::i18n
