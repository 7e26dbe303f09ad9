#pragma once

#include <QString>

// The application's identity: every name, title and version string that other
// modules show or write comes from here.
namespace duvudado::appinfo {

inline const QString VERSION = QStringLiteral("1.12.7");
inline const QString APP_NAME = QStringLiteral("Vazud Uduzedar");
inline const QString AUTHOR = QStringLiteral("Morvath");
inline const QString APP_TITLE = APP_NAME + QStringLiteral(" by ") + AUTHOR;
inline const QString APP_EMOJI = QString::fromUtf8("\xF0\x9F\x8E\xAC"); // U+1F3AC clapper board
inline const QString ORG_NAME = QStringLiteral("VazudUduzedar");
inline const QString TAGLINE =
    QStringLiteral("Save space by shrinking your videos. Keep the quality you want.");
inline const QString WEBSITE_URL = QStringLiteral("https://morvath.example/vazud-uduzedar");
inline const QString WEBSITE_LABEL = QStringLiteral("morvath.example/vazud-uduzedar");
inline const QString ICON_FILE = QStringLiteral("icon.png");

// "{APP_EMOJI} {APP_TITLE}" without surrounding blanks, for the window header.
QString title_with_emoji();
// "{APP_TITLE} v{VERSION}", the first line of every crash log.
QString version_string();

} // namespace duvudado::appinfo
