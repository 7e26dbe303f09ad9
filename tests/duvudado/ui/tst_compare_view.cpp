/*
 * Qt Test cases for the comparison widgets and the savings history plot. They cover the split
 * canvas that shows the original frame against the result, the slider and moment buttons that ask
 * for frames by time, the feeder that decodes real clips, how the compare window picks its
 * moments, and the plot's bars, theme and painting cost. Each test builds its own widgets.
 * initTestCase isolates the environment and sets the style once. cleanup puts the light theme and
 * English back after every test. Asynchronous work such as frame requests and decoding is awaited
 * with QTRY_ macros, which keep running the event loop until the check holds or times out.
 */
#include "duvudado/ui/dialogs/compare_window.h"
#include "duvudado/ui/widgets/compare_view.h"
#include "duvudado/ui/widgets/history_plot.h"

#include "testkit.h"
#include "ui_helpers.h"

#include <QJsonObject>
#include <QPaintEngine>
#include <QPainterPath>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace duvudado::widgets;

// Registers ScoredWindow with the meta-type system, so a QList of them can be stored as a QTest
// data column below.
Q_DECLARE_METATYPE(duvudado::frames::ScoredWindow)

namespace {

// A fresh QImage holds undefined pixels, so it is filled. RGB32 has no alpha, so screenshot pixels
// compare exactly with opaque QColors.
QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestCompareView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        uitest::useFusion();
    }

    // Runs after every test function, undoing the theme switch in historyFollowsTheTheme and the
    // language switch in factsInBothLanguages.
    void cleanup()
    {
        uitest::applyTheme(false);
        duvudado::i18n::set_language(QStringLiteral("en"));
    }

    // The slider asks for its frame once it rests, in seconds of the video;
    // a moment button moves it there.
    void sliderAndMomentsAskForFrames()
    {
        CompareView view;
        view.set_facts({7, QStringLiteral("VMAF"), 94.2, 1000000, 400000, 10.0, 24000.0 / 1001.0});
        // Frames are numbered from zero: 10 s at 23.976 fps is floor(239.76) = 239 frames, so the
        // last index is 238.
        QCOMPARE(view.slider()->maximum(), int(std::floor(10.0 * 24000.0 / 1001.0)) - 1);
        QSignalSpy wanted(&view, &CompareView::frameWanted);
        view.slider()->setValue(48);
        view.slider()->setValue(96); // dragged on: only where it rests is asked for
        QTRY_COMPARE(wanted.size(), 1);
        // Frame 96 at 23.976 fps is about 4.004 s.
        QCOMPARE(wanted.at(0).at(0).toDouble(), 96 / (24000.0 / 1001.0));
        QCOMPARE(view.canvas()->notice(), QStringLiteral("Decoding the frame…"));

        view.set_moments({2.5, 7.25}, true);
        QCOMPARE(view.moment_buttons().size(), 2);
        // Moments are labelled in whole seconds as m:ss, so 7.25 s reads 0:07.
        QCOMPARE(view.moment_buttons().at(1)->text(), QStringLiteral("0:07"));
        view.moment_buttons().at(1)->click();
        QTRY_COMPARE(wanted.size(), 2);
        // Allows one frame of error, since 7.25 s is frame 173.8 and the request may land on a
        // frame boundary.
        QVERIFY(std::abs(wanted.at(1).at(0).toDouble() - 7.25) < 1.0 / 23.976);
        // The same moment again asks again (a failed decode may be retried).
        view.moment_buttons().at(1)->click();
        QTRY_COMPARE(wanted.size(), 3);
    }

    // A frame that arrives after a newer one was asked for is not shown.
    void staleFramesAreDropped()
    {
        CompareView view;
        view.set_facts({0, {}, 0.0, 0, 0, 10.0, 25.0});
        QSignalSpy wanted(&view, &CompareView::frameWanted);
        view.show_moment(2.0);
        QTRY_COMPARE(wanted.size(), 1);
        view.show_moment(6.0);
        QTRY_COMPARE(wanted.size(), 2);
        // This frame is stamped 2.0 s but 6.0 s is the newest request, so it is dropped and the
        // waiting notice stays.
        view.set_frames(2.0, filled({64, 36}, Qt::red), filled({64, 36}, Qt::blue));
        QVERIFY(!view.canvas()->has_images());
        QVERIFY(!view.canvas()->notice().isEmpty());
        view.set_frames(6.0, filled({64, 36}, Qt::red), filled({64, 36}, Qt::blue));
        QVERIFY(view.canvas()->has_images());
        QVERIFY(view.canvas()->notice().isEmpty());
        // A failure replaces the picture area's text with the given message.
        view.set_failed(QStringLiteral("“x.mp4” has no picture at 6.0 s: the video is shorter."));
        QVERIFY(view.canvas()->notice().contains(QStringLiteral("shorter")));
    }

    // Left of the line the original, right of it the result; the keys move it.
    void splitShowsEachSide()
    {
        CompareView view;
        view.resize(600, 420);
        view.show();
        view.set_frames(0.0, filled({320, 180}, Qt::red), filled({320, 180}, Qt::blue));
        CompareCanvas *canvas = view.canvas();
        QSignalSpy moved(canvas, &CompareCanvas::splitChanged);
        canvas->set_split(0.25);
        const QRectF r = canvas->frame_rect();
        const QImage shot = uitest::image(canvas);
        const int y = int(r.top() + r.height() * 0.75); // below the labels and the knob
        // With the split at 0.25, 10% across lies left of the line (red original) and 60% across
        // lies right of it (blue result).
        QCOMPARE(shot.pixelColor(int(r.left() + r.width() * 0.10), y), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(int(r.left() + r.width() * 0.60), y), QColor(Qt::blue));

        canvas->setFocus();
        // Right moves the split by 0.05 (0.25 to 0.30), Shift+Left by 0.01 (0.30 to 0.29), and End
        // jumps to 1.0.
        QTest::keyClick(canvas, Qt::Key_Right);
        QCOMPARE(canvas->split(), 0.30);
        QTest::keyClick(canvas, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(canvas->split(), 0.29);
        QTest::keyClick(canvas, Qt::Key_End);
        QCOMPARE(canvas->split(), 1.0);
        QTest::keyClick(canvas, Qt::Key_Right); // held at the edge, no signal
        // The four signals are the set_split call and the three keys that moved the line; the
        // clamped press adds none.
        QCOMPARE(moved.size(), 4);

        // Dragging the line.
        canvas->set_split(0.5);
        const QPoint line(int(r.left() + r.width() * 0.5), int(r.center().y()));
        // Pressing on the line at half width grabs it, and the drag carries it to 80%.
        QTest::mousePress(canvas, Qt::LeftButton, {}, line);
        QTest::mouseMove(canvas, QPoint(int(r.left() + r.width() * 0.8), line.y()));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(int(r.left() + r.width() * 0.8), line.y()));
        QVERIFY(std::abs(canvas->split() - 0.8) < 0.01);
    }

    void zoomFitsOrShowsPixelForPixel()
    {
        CompareView view;
        view.resize(500, 400);
        view.show();
        view.set_frames(0.0, filled({1280, 720}, Qt::red), filled({1280, 720}, Qt::blue));
        CompareCanvas *canvas = view.canvas();
        QVERIFY(canvas->fit());
        // Fitting a 1280×720 frame into a 500×400 view keeps it within the canvas width (half a
        // pixel of rounding allowed) and keeps the 16:9 shape.
        QVERIFY(canvas->frame_rect().width() <= canvas->width() + 0.5);
        QCOMPARE(canvas->frame_rect().width() / canvas->frame_rect().height(), 1280.0 / 720.0);
        view.actual_size_button()->click();
        QVERIFY(!canvas->fit());
        // Actual size means one image pixel per device pixel, so the logical size shrinks by the
        // device pixel ratio, for example 640×360 at ratio 2.
        QCOMPARE(canvas->frame_rect().size(), QSizeF(1280, 720) / canvas->devicePixelRatioF());
        // Pixel for pixel, a drag away from the line pans, within the frame.
        const QPointF centre = canvas->frame_rect().center();
        // The press at (20,20) is far from the centred line, so the drag pans. The huge drag is
        // clamped so the frame's left edge stops at the canvas edge, and the split stays where it
        // was.
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseMove(canvas, QPoint(5000, 20));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(5000, 20));
        QVERIFY(canvas->frame_rect().center().x() > centre.x());
        QCOMPARE(canvas->frame_rect().left(), 0.0);
        QCOMPARE(canvas->split(), 0.5);
        view.fit_button()->click();
        QVERIFY(canvas->fit());
    }

    void factsInBothLanguages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en" << "Quality: 8 · Score: VMAF 95.3 · Before: 700.0 MB · After: 230.0 MB";
        QTest::newRow("zh") << "zh" << "质量：8 · 评分：VMAF 95.3 · 压缩前：700.0 MB · 压缩后：230.0 MB";
    }

    void factsInBothLanguages()
    {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        CompareView view;
        // Sizes use 1048576 bytes per MB: 734003200 is 700 × 1048576 and 241172480 is 230 ×
        // 1048576. The score 95.31 shows with one decimal as 95.3.
        view.set_facts({8, QStringLiteral("VMAF"), 95.31, 734003200, 241172480, 60.0, 25.0});
        duvudado::i18n::set_language(language);
        // The view is built in English, so retranslate must rewrite its existing texts. On
        // failure, the message lists every visible text joined by '|'.
        view.retranslate();
        const QMap<QString, QString> texts = uitest::visibleTexts(&view);
        QVERIFY2(std::find(texts.cbegin(), texts.cend(), expected) != texts.cend(),
                 qPrintable(QStringList(texts.values()).join(QLatin1Char('|'))));
    }

    // From a real pair of files through the frame source to the picture.
    void feederShowsRealFrames()
    {
        testkit::ClipSpec spec;
        spec.width = 160;
        spec.height = 90;
        spec.rate = QStringLiteral("30000/1001");
        const QString original = testkit::makeClip(spec);
        // The result is re-encoded with libx265 at 96×54, a different size from the 160×90
        // original, which is what the size check further down relies on.
        spec.videoCodec = QStringLiteral("libx265");
        spec.width = 96;
        spec.height = 54;
        const QString output = testkit::makeClip(spec);
        CompareView view;
        view.set_facts({8, {}, 0.0, 0, 0, 2.0, 30000.0 / 1001.0});
        // Held in a unique_ptr so it can be destroyed before a second feeder is attached to the
        // same view.
        auto feeder = std::make_unique<CompareFeeder>(&view, original, output);
        view.show_moment(1.0);
        QTRY_VERIFY(view.canvas()->has_images());
        QVERIFY(view.canvas()->notice().isEmpty());
        // The result is shown at the original's size, so the halves line up.
        view.actual_size_button()->click();
        QCOMPARE(view.canvas()->frame_rect().size(), QSizeF(160, 90) / view.canvas()->devicePixelRatioF());

        feeder.reset();
        // The output path does not exist, so decoding at the new moment 1.9 s fails and its
        // message reaches the canvas.
        CompareFeeder broken(&view, original, original + QStringLiteral(".gone"));
        view.show_moment(1.9);
        QTRY_VERIFY(view.canvas()->notice().contains(QStringLiteral("does not exist")));
    }

    // The window's moments: where the result scored lowest when the run
    // measured it second by second (one bad scene takes one place), evenly
    // spread for a result without those scores (a recipe chosen by size or
    // by hand, a list from before they were kept).
    void windowMomentsFollowTheLowestSeconds_data()
    {
        using duvudado::frames::ScoredWindow;
        QTest::addColumn<QList<ScoredWindow>>("windows");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("first");
        // Eight one-second windows. The expected moments fit picking the lowest scores first while
        // skipping a second next to one already chosen: 6 (0.90), 2 (0.92), 5 skipped beside 6, 4
        // (0.94), then 0 (0.96). They are listed in time order at each window's middle, so the
        // first is 0.5 s, shown as 0:00.
        QTest::newRow("scored seconds")
            << QList<ScoredWindow>{{0, 1, 0.96}, {1, 1, 0.99}, {2, 1, 0.92}, {3, 1, 0.99},
                                   {4, 1, 0.94}, {5, 1, 0.93}, {6, 1, 0.90}, {7, 1, 0.99}}
            << QStringList{QStringLiteral("0:00"), QStringLiteral("0:02"), QStringLiteral("0:04"),
                           QStringLiteral("0:06")}
            << QStringLiteral("Lowest scores:") << 0.5;
        // Without scores, the 8 s clip is cut into four equal parts and each moment sits at a
        // part's centre: 1, 3, 5 and 7 s.
        QTest::newRow("no scores") << QList<ScoredWindow>{}
                                   << QStringList{QStringLiteral("0:01"), QStringLiteral("0:03"),
                                                  QStringLiteral("0:05"), QStringLiteral("0:07")}
                                   << QStringLiteral("Moments:") << 1.0;
    }

    void windowMomentsFollowTheLowestSeconds()
    {
        QFETCH(QList<duvudado::frames::ScoredWindow>, windows);
        QFETCH(QStringList, buttons);
        QFETCH(QString, label);
        QFETCH(double, first);
        testkit::ClipSpec spec;
        spec.seconds = 8.0;
        spec.rate = QStringLiteral("24000/1001");
        const QString clip = testkit::makeClip(spec);
        duvudado::compare_window::CompareWindow window;
        duvudado::compare_window::ComparePair pair;
        pair.id = 7;
        pair.name = QStringLiteral("clip.mkv");
        pair.original = clip;
        pair.output = clip;
        pair.score_windows = windows;
        // The pair with id 7 is opened. The window becomes ready asynchronously, hence
        // QTRY_VERIFY.
        window.set_pairs({pair}, 7);
        QTRY_VERIFY(window.is_ready());
        QStringList shown;
        for (QToolButton *b : window.view()->moment_buttons())
            shown << b->text();
        QCOMPARE(shown, buttons);
        QVERIFY(uitest::visibleTexts(&window).values().contains(label));
        // The first moment is the one put on screen.
        QCOMPARE(window.view()->slider()->value(), qRound(first * 24000.0 / 1001.0));
    }

    void historyPointsAndBars()
    {
        // Entries are listed out of time order. Only the two "done" entries become points; the
        // skipped and error ones do not.
        const QList<QJsonObject> entries{
            {{QStringLiteral("ts"), 400000.0}, {QStringLiteral("name"), QStringLiteral("b.mp4")},
             {QStringLiteral("saved_bytes"), 300}, {QStringLiteral("status"), QStringLiteral("done")}},
            {{QStringLiteral("ts"), 1000.0}, {QStringLiteral("name"), QStringLiteral("a.mp4")},
             {QStringLiteral("saved_bytes"), 100}, {QStringLiteral("status"), QStringLiteral("done")}},
            {{QStringLiteral("ts"), 1500.0}, {QStringLiteral("name"), QStringLiteral("skipped.mp4")},
             {QStringLiteral("saved_bytes"), 0}, {QStringLiteral("status"), QStringLiteral("skipped")}},
            {{QStringLiteral("ts"), 1700.0}, {QStringLiteral("name"), QStringLiteral("failed.mp4")},
             {QStringLiteral("saved_bytes"), 50}, {QStringLiteral("status"), QStringLiteral("error")}},
        };
        HistoryPlot plot;
        plot.resize(500, 220);
        plot.set_points(HistoryPlot::points_from_entries(entries), 1000);
        QCOMPARE(plot.points().size(), 2);
        QCOMPARE(plot.points().at(0).name, QStringLiteral("a.mp4")); // oldest first
        // The total is the 1000 passed to set_points plus the 100 and 300 saved by the done
        // entries; the error entry's 50 is not added.
        QCOMPARE(plot.total_bytes(), 1400);
        // The bars stand in time order from left to right.
        int leftmost = -1;
        int rightmost = -1;
        // bar_at returns -1 off a bar. The first and last indices met scanning left to right show
        // the oldest point is drawn leftmost.
        for (int x = 0; x < plot.width(); ++x) {
            const int i = plot.bar_at(x);
            if (i >= 0 && leftmost < 0)
                leftmost = i;
            if (i >= 0)
                rightmost = i;
        }
        QCOMPARE(leftmost, 0);
        QCOMPARE(rightmost, 1);
        QVERIFY(plot.accessible_name().contains(QStringLiteral("2 videos")));
    }

    // The plot reads the palette when it paints: a theme switch shows at once.
    void historyFollowsTheTheme()
    {
        HistoryPlot plot;
        plot.resize(400, 200);
        plot.set_points({{1000.0, QStringLiteral("a.mp4"), 5000}, {90000.0, QStringLiteral("b.mp4"), 9000}});
        uitest::applyTheme(false);
        const QImage light = uitest::image(&plot);
        uitest::applyTheme(true);
        const QImage dark = uitest::image(&plot);
        QVERIFY(light != dark);
        // The accent is read while the dark theme is active, and the dark shot is searched for any
        // pixel within 2 of it.
        const QColor accent = duvudado::theme::color(&duvudado::theme::Palette::ACCENT);
        bool found = false;
        for (int y = 0; y < dark.height() && !found; ++y)
            for (int x = 0; x < dark.width() && !found; ++x)
                found = uitest::near(dark.pixelColor(x, y), accent, 2);
        QVERIFY(found);
    }

    // Five thousand files on a plot a few hundred pixels wide: a paint draws
    // about one shape per pixel column, not one per file (which kept the
    // window from answering for half a second on every paint).
    void longHistoryPaintsPerColumn()
    {
        // Paint engine that draws nothing and only counts shapes handed to it, so the test
        // measures how many the plot issues.
        struct CountingEngine : QPaintEngine
        {
            int shapes = 0;
            // Every feature: the painter hands each shape over as drawn.
            CountingEngine() : QPaintEngine(AllFeatures) {}
            bool begin(QPaintDevice *) override { return true; }
            bool end() override { return true; }
            void updateState(const QPaintEngineState &) override {}
            void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
            // A batch of rectangles counts each one; paths and polygons count one each; pixmaps
            // and text are not counted.
            void drawRects(const QRectF *, int count) override { shapes += count; }
            void drawPath(const QPainterPath &) override { ++shapes; }
            void drawPolygon(const QPointF *, int, PolygonDrawMode) override { ++shapes; }
            void drawTextItem(const QPointF &, const QTextItem &) override {}
            Type type() const override { return User; }
        };
        // Off-screen 500×220, 96 dpi device whose only job is to hand the counting engine to the
        // painter. The engine is mutable because paintEngine() is const.
        struct CountingDevice : QPaintDevice
        {
            mutable CountingEngine engine;
            QPaintEngine *paintEngine() const override { return &engine; }
            int metric(PaintDeviceMetric m) const override
            {
                switch (m) {
                case PdmWidth: return 500;
                case PdmHeight: return 220;
                case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
                case PdmDepth: return 32;
                case PdmDevicePixelRatio: return 1;
                case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
                default: return QPaintDevice::metric(m);
                }
            }
        };
        HistoryPlot plot;
        plot.resize(500, 220);
        QList<HistoryPoint> points;
        for (int i = 0; i < 5000; ++i)
            points.append({1.7e9 + i * 600.0, QStringLiteral("clip %1.mp4").arg(i), 1000 + (i * 7919) % 50000});
        plot.set_points(points);
        CountingDevice device;
        plot.render(&device);
        QVERIFY(device.engine.shapes > 0);
        // With 500 columns, fewer than 1000 shapes allows about one or two per column plus axes,
        // while one shape per file would pass 5000.
        QVERIFY2(device.engine.shapes < 1000, qPrintable(QString::number(device.engine.shapes)));
    }
};

// Creates the application object the widgets need and runs every private slot in turn. The moc
// include is required because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestCompareView)
#include "tst_compare_view.moc"
