/*
 * Defines the identity strings that CMake supplies, plus the two composed titles. Each composed
 * title is built from the inline names in the header.
 */
#include "duvudado/appinfo.h"

#include "duvudado/project_config.h"

namespace duvudado::appinfo {

const QString VERSION = QStringLiteral(DUVUDADO_VERSION);
const QString WEBSITE_URL = QStringLiteral(DUVUDADO_HOMEPAGE_URL);
const QString WEBSITE_LABEL = WEBSITE_URL.section(QStringLiteral("://"), 1);
const QString RELEASE_DATE = QStringLiteral(DUVUDADO_RELEASE_DATE);
const QString LICENSE_SPDX = QStringLiteral(DUVUDADO_LICENSE);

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
