#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

// The one table between a closed set's values and the names its stored files
// and outputs use. Every edge (a saved queue, a result key, an option, an
// event) reads and writes a value through its table, so a name never strays
// into the code that decides.
namespace duvudado::enum_names {

template <typename E>
struct Entry
{
    E value;
    const char *name;
};

// The name of `value` in `table` (empty for a value the table lacks).
template <typename E>
QString name_of(std::span<const Entry<E>> table, E value)
{
    for (const Entry<E> &entry : table)
        if (entry.value == value)
            return QString::fromLatin1(entry.name);
    return {};
}

// The value named `name` exactly, or none.
template <typename E>
std::optional<E> from_name(std::span<const Entry<E>> table, const QString &name)
{
    for (const Entry<E> &entry : table)
        if (name == QLatin1StringView(entry.name))
            return entry.value;
    return std::nullopt;
}

// Every name of `table`, in its order.
template <typename E>
QStringList names(std::span<const Entry<E>> table)
{
    QStringList out;
    for (const Entry<E> &entry : table)
        out << QString::fromLatin1(entry.name);
    return out;
}

} // namespace duvudado::enum_names
