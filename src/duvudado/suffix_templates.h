#pragma once

#include <QString>

// The default templates of the suffix an output's name gets. Runs start from
// them and the settings store answers with them when nothing is stored, so
// they sit below both the store and the engine.
namespace duvudado::jobs {

inline const QString DEFAULT_SIMPLE_SUFFIX = QStringLiteral("_glonched-Q{Q}");
inline const QString DEFAULT_ADVANCED_SUFFIX = QStringLiteral("_glonched-{summary}");

} // namespace duvudado::jobs
