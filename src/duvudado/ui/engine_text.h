#pragma once

#include <QString>
#include <QStringList>

// The engine writes its friendly log lines and the fate of each original in
// English, with the values already filled in, so a log keeps one language
// however often the user switches. The window translates them only where it
// shows them: each text is matched against the English templates of the
// language table and refilled into the translated template.
namespace duvudado::engine_text {

// The text in the active language: a row of the table as it stands, a filled
// template, or a text followed by one of the table's trailing fragments
// (" (the new file kept a temporary name — you can rename it.)"). File names
// and other values are never translated; a quality label, a note or an error
// text inside a template is. Anything unknown comes back unchanged.
QString shown(const QString &english);

// The templates (sources with {placeholders}) and the trailing fragments the
// matching knows, most specific first; for tests.
QStringList _templates();
QStringList _fragments();

} // namespace duvudado::engine_text
