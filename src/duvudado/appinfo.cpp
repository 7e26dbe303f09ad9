#include "duvudado/appinfo.h"

namespace duvudado::appinfo {

QString title_with_emoji()
{
    const QString title = APP_EMOJI + QLatin1Char(' ') + APP_TITLE;
    return title.trimmed();
}

QString version_string()
{
    return APP_TITLE + QStringLiteral(" v") + VERSION;
}

} // namespace duvudado::appinfo
