#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace duvudado {

// Fills the "{name}" places of a text in one pass, so a value that itself
// holds braces (a file named "{n}.mp4") is never filled again. A place
// `value_of` has no value for stays as it is.
QString fill_placeholders(QStringView text, const std::function<std::optional<QString>(QStringView name)> &value_of);

} // namespace duvudado
