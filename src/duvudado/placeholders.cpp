/*
 * Fills brace placeholders in one left-to-right pass and copies the text between them unchanged. A
 * name with no value is copied back with its braces, and an unclosed "{" ends the scan, with the
 * rest copied as it is.
 */
#include "duvudado/placeholders.h"

namespace duvudado {

QString fill_placeholders(QStringView text, const std::function<std::optional<QString>(QStringView name)> &value_of)
{
    QString out;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('{'), at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0) {
            out += text.mid(at);
            break;
        }
        out += text.mid(at, open - at);
        if (const std::optional<QString> value = value_of(text.mid(open + 1, close - open - 1)))
            out += *value;
        else
            out += text.mid(open, close - open + 1);
        at = close + 1;
    }
    return out;
}

} // namespace duvudado
