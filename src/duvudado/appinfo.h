#pragma once

#include <QString>

// The application's identity: every name, title and version string that other
// modules show or write comes from here.
namespace duvudado::appinfo {

// The project's version as CMake knows it. Defined in appinfo.cpp, like the
// web link below, so that a new version rebuilds one file.
extern const QString VERSION;
inline const QString APP_NAME = QStringLiteral("Vazud Uduzedar");
inline const QString AUTHOR = QStringLiteral("Morvath");
inline const QString APP_TITLE = APP_NAME + QStringLiteral(" by ") + AUTHOR;
inline const QString APP_EMOJI = QString::fromUtf8("\xF0\x9F\x8E\xAC"); // U+1F3AC clapper board
// Also names the settings store, the configuration folder and the crash-log
// fallback folder: changing it moves every user's stored state.
inline const QString ORG_NAME = QStringLiteral("VazudUduzedar");
inline const QString TAGLINE =
    QStringLiteral("Save space by shrinking your videos. Keep the quality you want.");
// The project's home page as CMake knows it, and the same without the scheme.
extern const QString WEBSITE_URL;
extern const QString WEBSITE_LABEL;
// The day this version was released (YYYY-MM-DD) and the licence's SPDX
// identifier, as CMake knows them.
extern const QString RELEASE_DATE;
extern const QString LICENSE_SPDX;
inline const QString ICON_FILE = QStringLiteral("icon.png");

// "{APP_EMOJI} {APP_TITLE}" without surrounding blanks, for the window header.
QString title_with_emoji();
// "{APP_TITLE} v{VERSION}", the first line of every crash log.
QString version_string();

} // namespace duvudado::appinfo
