#include "duvudado/appinfo.h"
#include "duvudado/crashlog.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/tools.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    using namespace duvudado;

    // First of all, so that a crash during start-up leaves a log too.
    crashlog::install();

    QApplication app(argc, argv);
    QApplication::setApplicationName(appinfo::APP_NAME);
    QApplication::setApplicationDisplayName(appinfo::APP_TITLE);
    QApplication::setOrganizationName(appinfo::ORG_NAME);
    QApplication::setStyle(QStringLiteral("Fusion"));

    const QString icon = tools::resource_path({QStringLiteral("assets"), appinfo::ICON_FILE});
    if (QFileInfo::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));

    // Detection runs while the window comes up, so it is usually done before
    // the first run starts.
    codecs::prewarm_detection();

    // The main window: create it, show it, then run the event loop with
    //     return QApplication::exec();
    // Until the window is part of the build, say so and end here.
    std::fputs("vazud-uduzedar: the main window is not part of this build yet.\n", stderr);
    return 0;
}
