#pragma once

#include <QString>

#include <functional>

namespace duvudado {

// One line of text for the log. May be called from several threads at once
// (the analysis pool measures in parallel); receivers must be thread-safe.
using LogFn = std::function<void(const QString &line)>;

// A fraction 0..1, or -1.0 for "busy, no measure".
using ProgressFn = std::function<void(double fraction)>;

// Answers true when the current job must stop.
using CancelFn = std::function<bool()>;

} // namespace duvudado
