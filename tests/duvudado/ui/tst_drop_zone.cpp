/*
 * Tests the DropZone widget by sending it synthetic Qt drag events, and also checks its text
 * helper not_video_text, its compact and full layouts, translation and accessibility. The helpers
 * create real files in a temporary folder, wrap their paths as URLs in QMimeData, and send an
 * enter event followed by a drop, checking that the "hover" property turns on and then off. The
 * filesDropped signal is expected to be deferred: its count is zero right after the drop event
 * returns and becomes one once the event loop runs. Language, theme and open notice boxes are
 * shared global state, so cleanup puts the language back to English and closes any notice box
 * still showing, which keeps one test's state out of the next.
 */
#include "duvudado/ui/widgets/drop_zone.h"

#include "testkit.h"
#include "ui_helpers.h"

#include <QAccessible>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace duvudado;
using namespace duvudado::widgets;

namespace {

// Creates any missing parent folders first, so a path such as "Holiday/a.mkv" works inside a fresh
// temporary folder. The file gets a few bytes so it exists and is not empty. A failed QVERIFY here
// records the failure and returns only from this helper.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not really a video");
}

QMimeData *urlsOf(const QStringList &paths)
{
    // The QMimeData is allocated on the heap and the caller owns it; drop and hoverLook put it in
    // a unique_ptr. It holds one file URL per path, in the order given.
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls.append(QUrl::fromLocalFile(p));
    mime->setUrls(urls);
    return mime;
}

// As a drag does it: Qt delivers the drop to the widget that accepted the enter.
void drop(DropZone &zone, const QStringList &paths)
{
    // Both events only borrow the mime pointer, so it must outlive the enter and the drop.
    // unique_ptr frees it after both have been sent.
    std::unique_ptr<QMimeData> mime(urlsOf(paths));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    // An accepted enter that carries URLs sets "hover" to true; the drop must set it back to false
    // even though no leave event is sent.
    QApplication::sendEvent(&zone, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(zone.property("hover").toBool(), true);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &event);
    QVERIFY(event.isAccepted());
    QCOMPARE(zone.property("hover").toBool(), false);
}

// The notice boxes a drop opened and that are showing, by object name, as
// "title|text"; `close` closes them.
QStringList notices(const QString &objectName, bool close = false)
{
    QStringList out;
    // Only top-level widgets are scanned, matched by object name, and boxes that are hidden are
    // skipped. As a result, a box closed by an earlier call is not reported again.
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget *w : tops) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->objectName() == objectName && box->isVisible()) {
            out.append(box->windowTitle() + QLatin1Char('|') + box->text());
            if (close)
                box->close();
        }
    }
    return out;
}

QStringList takeNotices(const QString &objectName)
{
    // cleanup calls this for each notice name to close whatever a test left open.
    return notices(objectName, true);
}

} // namespace

class TestDropZone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The Fusion style and the light theme (false) fix the colours that hoverLook compares
        // pixels against.
        testkit::isolateEnvironment();
        uitest::useFusion();
        uitest::applyTheme(false);
    }
    void cleanup()
    {
        // Resets the global language after tests that switch to "zh", then closes leftover boxes
        // so the next test's notices() starts empty.
        i18n::set_language(QStringLiteral("en"));
        takeNotices(QStringLiteral("FolderReport"));
        takeNotices(QStringLiteral("NotVideoWarning"));
    }

    // A drop is handed on as it is, after the drop event has returned:
    // folders, videos and other files alike. The zone probes nothing and
    // reports nothing; the window looks into the paths off its thread.
    void dropsAreHandedOnAsTheyAre()
    {
        // The three paths cover a folder holding a video, a text file and an unknown extension.
        // None of them is filtered out, and their order is kept in the signal.
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Holiday"));
        touch(folder + QStringLiteral("/a.mkv"));
        const QString notes = dir.filePath(QStringLiteral("notes.txt"));
        touch(notes);
        const QString strange = dir.filePath(QStringLiteral("camera.dat"));
        touch(strange);

        DropZone zone;
        zone.show();
        QVERIFY(QTest::qWaitForWindowExposed(&zone));
        QSignalSpy dropped(&zone, &DropZone::filesDropped);
        drop(zone, {folder, notes, strange});
        // A count of zero right after the drop returned shows the emission is queued rather than
        // emitted inside the drop handler. QTRY_COMPARE then spins the event loop until the signal
        // arrives.
        QCOMPARE(dropped.count(), 0);
        QTRY_COMPARE(dropped.count(), 1);
        // The signal's first argument is the path list exactly as dropped; the folder is not
        // expanded into its files.
        QCOMPARE(dropped.at(0).at(0).toStringList(), (QStringList{folder, notes, strange}));
        QVERIFY(notices(QStringLiteral("FolderReport")).isEmpty());
        QVERIFY(notices(QStringLiteral("NotVideoWarning")).isEmpty());
    }

    void notVideoText_data()
    {
        QTest::addColumn<QStringList>("rejected");
        QTest::addColumn<QString>("text");
        // One rejected file gives the singular sentence with its name in curly quotes. Up to three
        // names are listed in full. With five, the first three are listed and the rest are
        // counted, 5 − 3 = 2, giving "and 2 more". Only file names are shown, never folders.
        QTest::newRow("one") << QStringList{"/x/a.txt"}
                             << "“a.txt” doesn't look like a video file we can read, so Vazud Uduzedar can't open it.";
        QTest::newRow("two") << QStringList{"/x/a.txt", "/y/b.pdf"}
                             << "These don't look like video files we can read, so Vazud Uduzedar can't open them: "
                                "a.txt, b.pdf.";
        QTest::newRow("three") << QStringList{"/a.txt", "/b.txt", "/c.txt"}
                               << "These don't look like video files we can read, so Vazud Uduzedar can't open them: "
                                  "a.txt, b.txt, c.txt.";
        QTest::newRow("five") << QStringList{"/a.txt", "/b.txt", "/c.txt", "/d.txt", "/e.txt"}
                              << "These don't look like video files we can read, so Vazud Uduzedar can't open them: "
                                 "a.txt, b.txt, c.txt, and 2 more.";
        // A name containing "<b>" comes back literally, so the text is not treated as rich text.
        QTest::newRow("markup stays text") << QStringList{"/tmp/<b>x.doc"}
                                           << "“<b>x.doc” doesn't look like a video file we can read, so Vazud "
                                              "Uduzedar can't open it.";
    }
    void notVideoText()
    {
        QFETCH(QStringList, rejected);
        QFETCH(QString, text);
        QCOMPARE(not_video_text(rejected), text);
    }

    void notVideoTextInChinese()
    {
        i18n::set_language(QStringLiteral("zh"));
        // Four names give three listed and a remainder of 1. Finding "1" and no "{" shows the
        // count placeholder was filled in the translated text; the missing English shows the
        // template itself was translated.
        const QString text = not_video_text({"/a.txt", "/b.txt", "/c.txt", "/d.txt"});
        QVERIFY(text.contains(QStringLiteral("a.txt, b.txt, c.txt")));
        QVERIFY(text.contains(QStringLiteral("1")));
        QVERIFY(!text.contains(QLatin1Char('{')));
        QVERIFY(!text.contains(QStringLiteral("These don't")));
    }

    // The hover look is a property the shared sheet reads after a re-polish:
    // the zone's background turns ACCENT_LIGHT while a drag with files is over it.
    void hoverLook()
    {
        DropZone zone;
        zone.resize(400, 160);
        zone.show();
        QVERIFY(QTest::qWaitForWindowExposed(&zone));
        // Sampled near the bottom-left corner of the zone; before any drag this pixel must be the
        // card colour.
        const QPoint inside(30, zone.height() - 8);
        QVERIFY(uitest::near(uitest::image(&zone).pixelColor(inside), QColor(theme::LIGHT.CARD)));

        QMimeData text;
        text.setText(QStringLiteral("just words"));
        // Plain text with no URLs is refused, and hover stays false, so the look changes only for
        // file drags.
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&zone, &refused);
        QVERIFY(!refused.isAccepted());
        QCOMPARE(zone.property("hover").toBool(), false);

        std::unique_ptr<QMimeData> files(urlsOf({QStringLiteral("/tmp/a.mp4")}));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&zone, &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(zone.property("hover").toBool(), true);
        QVERIFY(uitest::near(uitest::image(&zone).pixelColor(inside), QColor(theme::LIGHT.ACCENT_LIGHT)));

        // A leave clears hover, and after a re-polish the background is back to the card colour.
        QDragLeaveEvent leave;
        QApplication::sendEvent(&zone, &leave);
        QCOMPARE(zone.property("hover").toBool(), false);
        QVERIFY(uitest::near(uitest::image(&zone).pixelColor(inside), QColor(theme::LIGHT.CARD)));
    }

    void compactAndFull()
    {
        DropZone zone;
        zone.show();
        QVERIFY(QTest::qWaitForWindowExposed(&zone));
        // Full mode has a 120 px minimum height and a visible arrow. The full title is kept so the
        // test can check that leaving compact mode restores it.
        QCOMPARE(zone.minimumHeight(), 120);
        QVERIFY(zone.arrowLabel()->isVisible());
        const QString fullTitle = zone.titleLabel()->text();

        zone.set_compact(true);
        QVERIFY(!zone.arrowLabel()->isVisible());
        QVERIFY(!zone.subtitleLabel()->isVisible());
        QCOMPARE(zone.titleLabel()->text(), QStringLiteral("＋ Add more videos"));
        // Compact height is the title's line height plus the 6 px top and 6 px bottom margins plus
        // 4. For a 17 px line that is 17 + 6 + 6 + 4 = 33. Minimum and maximum are both set to
        // this value, so the zone can neither grow nor shrink.
        const int compact = QFontMetrics(zone.titleLabel()->font()).height() + 6 + 6 + 4;
        QCOMPARE(zone.minimumHeight(), compact);
        QCOMPARE(zone.maximumHeight(), compact);
        QCOMPARE(zone.layout()->contentsMargins(), QMargins(16, 6, 16, 6));

        // Bigger text: the compact height follows the title's new line height.
        uitest::applyTheme(false, theme::TEXT_SCALE_BIGGER);
        zone.refresh_theme();
        QVERIFY(zone.maximumHeight() > compact);
        QVERIFY(zone.arrowLabel()->styleSheet().contains(QStringLiteral("font-size: 31px;")));
        // The normal scale is restored before leaving compact mode, so the full-mode checks below
        // compare against default sizes.
        uitest::applyTheme(false);
        zone.refresh_theme();

        // Full mode lifts the height cap back to QWIDGETSIZE_MAX and uses 18 px vertical margins.
        zone.set_compact(false);
        QVERIFY(zone.arrowLabel()->isVisible());
        QCOMPARE(zone.titleLabel()->text(), fullTitle);
        QCOMPARE(zone.minimumHeight(), 120);
        QCOMPARE(zone.maximumHeight(), QWIDGETSIZE_MAX);
        QCOMPARE(zone.layout()->contentsMargins(), QMargins(16, 18, 16, 18));
    }

    void retranslateBothModes()
    {
        DropZone zone;
        // Every visible text taken before the switch to Chinese must change after retranslate. The
        // arrow glyph is the one text that stays the same, so it is skipped.
        const QMap<QString, QString> before = uitest::visibleTexts(&zone);
        i18n::set_language(QStringLiteral("zh"));
        zone.retranslate();
        const QMap<QString, QString> after = uitest::visibleTexts(&zone);
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.value() == QStringLiteral("⬇"))
                continue;
            QVERIFY2(after.value(it.key()) != it.value(), qPrintable(it.value()));
        }
        // Entering compact mode after the language change shows the compact title in the current
        // language, not the English source.
        zone.set_compact(true);
        QCOMPARE(zone.titleLabel()->text(), i18n::tr(QStringLiteral("＋ Add more videos")));
        QVERIFY(zone.titleLabel()->text() != QStringLiteral("＋ Add more videos"));
    }

    // Texts shown only in boxes and the file picker have their rows too; the
    // two folder-report titles deliberately stay English.
    void boxTextsInChinese_data()
    {
        // Each row pairs a source string with whether it has a Chinese entry. The untranslated
        // rows expect tr to return the source unchanged, so a difference means a translation
        // exists.
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("translated");
        for (const char *text : {"Choose videos", "That's not a video file",
                                 "Found {n} video files and added them to queue!", "No video files found in that folder.",
                                 "“{name}” doesn't look like a video file we can read, so Vazud Uduzedar can't open it.",
                                 "These don't look like video files we can read, so Vazud Uduzedar can't open them: {names}.",
                                 ", and {count} more"})
            QTest::newRow(text) << QString::fromUtf8(text) << true;
        QTest::newRow("Videos added") << "Videos added" << false;
        QTest::newRow("No videos found") << "No videos found" << false;
    }
    void boxTextsInChinese()
    {
        QFETCH(QString, source);
        QFETCH(bool, translated);
        i18n::set_language(QStringLiteral("zh"));
        QCOMPARE(i18n::tr(source) != source, translated);
    }

    void keyboardAndScreenReader()
    {
        DropZone zone;
        // Tab focus, the Button role, a name equal to the title and a press action together let
        // keyboard and screen-reader users reach the zone and operate it.
        QVERIFY(zone.focusPolicy() & Qt::TabFocus);
        QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(&zone);
        QVERIFY(acc);
        QCOMPARE(acc->role(), QAccessible::Button);
        QCOMPARE(acc->text(QAccessible::Name), zone.titleLabel()->text());
        QVERIFY(acc->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
};

QTEST_MAIN(TestDropZone)
#include "tst_drop_zone.moc"
