#include "duvudado/appinfo.h"
#include "duvudado/crashlog.h"
#include "duvudado/settings.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/store.h"
#include "duvudado/engine/tools.h"
#include "duvudado/ui/main_window.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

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

    // Detection runs on its own thread while the window comes up, so it is
    // usually done before the first run starts and never holds up the window.
    codecs::prewarm_detection();

    // The cache's size bound is a preference; the engine never reads the
    // settings store itself.
    store::set_max_bytes(settings::AppSettings().cache_limit_mb() * 1048576);

    main_window::MainWindow window;
    window.show();

    // Files handed over by the desktop ("Open with") join the queue as if
    // they had been dropped, once the window is on screen.
    const QStringList paths = QCoreApplication::arguments().mid(1);
    if (!paths.isEmpty())
        QTimer::singleShot(0, &window, [&window, paths] { window.add_paths_as_dropped(paths); });

    return QApplication::exec();
}
