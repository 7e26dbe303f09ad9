/*
 * Renders a Message, a list of parts that are each an English source text with named arguments or
 * a verbatim record, either as plain English (english) or through the active language table
 * (i18n::shown). Both use the same filler, which renders the parts in order and joins them, so a
 * message built with += shows its texts back to back.
 */
#include "duvudado/message.h"

#include "duvudado/i18n.h"
#include "duvudado/placeholders.h"

#include <algorithm>

namespace duvudado {

namespace {

// A QVariant holding a message (a queued signal's argument, a model's role)
// reads as its English wherever plain text is asked of it.
void register_text_conversion()
{
    QMetaType::registerConverter<Message, QString>(&Message::english);
}
Q_CONSTRUCTOR_FUNCTION(register_text_conversion)

template <typename Translate>
QString filled(const Message &message, Translate translate)
{
    QString out;
    for (const Message::Part &part : message.parts()) {
        if (part.verbatim) {
            out += part.id;
            continue;
        }
        // The text is translated before it is filled, so a translation may move its placeholders.
        // Word arguments go through the same translate step; other values are inserted as they
        // are. For example, "Saved {size}" with size "3 MB" gives "Saved 3 MB".
        out += fill_placeholders(translate(part.id), [&](QStringView name) -> std::optional<QString> {
            const auto arg = std::find_if(part.args.cbegin(), part.args.cend(),
                                          [name](const Message::Arg &a) { return a.name == name; });
            if (arg == part.args.cend())
                return std::nullopt;
            return arg->word ? translate(arg->value) : arg->value;
        });
    }
    return out;
}

} // namespace

Message::Arg::Arg(QString name_, QString value_) : name(std::move(name_)), value(std::move(value_)) {}

// A word keeps only its first part's id, so the assertion allows at most one part and no
// arguments, which would otherwise be dropped.
Message::Arg::Arg(QString name_, const Message &word_) : name(std::move(name_)), value(word_.id()), word(true)
{
    Q_ASSERT(word_.parts().size() <= 1 && (word_.parts().isEmpty() || word_.parts().first().args.isEmpty()));
}

Message::Message(QString id, std::initializer_list<Arg> args)
{
    m_parts.append(Part{std::move(id), QList<Arg>(args), false});
}

Message Message::verbatim(QString text)
{
    Message message;
    message.m_parts.append(Part{std::move(text), {}, true});
    return message;
}

Message &Message::operator+=(const Message &more)
{
    m_parts.append(more.m_parts);
    return *this;
}

Message Message::operator+(const Message &more) const
{
    Message out = *this;
    out += more;
    return out;
}

QString Message::id() const
{
    return m_parts.isEmpty() ? QString() : m_parts.first().id;
}

bool Message::isEmpty() const
{
    // Also true for a message whose parts all have empty ids, not only for one with no parts.
    return std::all_of(m_parts.cbegin(), m_parts.cend(), [](const Part &part) { return part.id.isEmpty(); });
}

QString Message::english() const
{
    return filled(*this, [](const QString &text) { return text; });
}

namespace i18n {

QString shown(const Message &message)
{
    return filled(message, [](const QString &text) { return tr(text); });
}

} // namespace i18n

} // namespace duvudado
