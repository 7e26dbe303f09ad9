// The window and the log on a small screen with bigger text: neither opens
// larger than the screen's free area. The screen is a 640 x 480 one the
// headless platform is told to make.

#include "duvudado/settings.h"
#include "duvudado/ui/theme.h"
#include "duvudado/ui/main_window.h"
#include "duvudado/ui/dialogs/log_window.h"

#include "testkit.h"
#include "ui_helpers.h"
#include "window_helpers.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace duvudado;

namespace {

QString fits(QWidget *window)
{
    const QRect room = window->screen()->availableGeometry();
    return window->width() <= room.width() && window->height() <= room.height() && window->minimumWidth() <= room.width()
            && window->minimumHeight() <= room.height()
        ? QString()
        : QStringLiteral("%1x%2 (at least %3x%4) on %5x%6")
              .arg(window->width())
              .arg(window->height())
              .arg(window->minimumWidth())
              .arg(window->minimumHeight())
              .arg(room.width())
              .arg(room.height());
}

} // namespace

class TestSmallScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        uitest::useFusion();
        wintest::forgetSavedQueue();
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(640, 480));
    }

    void biggerTextFitsTheScreen()
    {
        settings::AppSettings().set_big_text(true);
        main_window::MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY2(fits(&w).isEmpty(), qPrintable(QStringLiteral("window: ") + fits(&w)));

        widgets::LogWindow *log = w.logWindow();
        log->show();
        QVERIFY(QTest::qWaitForWindowExposed(log));
        QVERIFY2(fits(log).isEmpty(), qPrintable(QStringLiteral("log: ") + fits(log)));
        // Shown again after the user made it as large as the screen allows.
        log->hide();
        log->resize(2000, 2000);
        log->show();
        QVERIFY(QTest::qWaitForWindowExposed(log));
        QVERIFY2(fits(log).isEmpty(), qPrintable(QStringLiteral("log shown again: ") + fits(log)));
    }
};

int main(int argc, char **argv)
{
    // The headless platform makes the screens its configuration file names.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 640, "height": 480,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", (QStringLiteral("offscreen:configfile=") + config).toUtf8());
    QApplication app(argc, argv);
    TestSmallScreen test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_small_screen.moc"
