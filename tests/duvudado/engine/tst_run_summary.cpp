#include "duvudado/engine/run_summary.h"
#include "duvudado/i18n.h"

#include "testkit.h"

#include <QtTest>

using namespace duvudado;

namespace {

// An advanced run's settings from a rate name as a saved queue writes it,
// with a fixed CQ value and bit rate so every row reads them the same way.
jobs::JobSettings advancedRun(const QString &rate)
{
    jobs::JobSettings s;
    s.advanced = true;
    s.rate_mode = *jobs::rate_mode_from_name(rate);
    s.manual_q = 28;
    s.video_bitrate_kbps = 4000;
    return s;
}

} // namespace

class TestRunSummary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }
    void cleanup() { i18n::set_language(QStringLiteral("en")); }

    // The line a file's encode writes before it starts: the encoder, effort
    // and scale it really applies, then the depth and passes it uses.
    void appliedLine_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("tenBit");
        QTest::addColumn<bool>("twoPass");
        QTest::addColumn<QString>("line");
        QTest::newRow("auto") << "CRF" << 0 << false << false
                              << "SVT-AV1 · CQ auto · effort balanced · keep resolution · webm";
        QTest::newRow("manual") << "CRF_MANUAL" << 720 << true << false
                                << "SVT-AV1 · CQ 28 · effort balanced · scale to 720p · 10-bit · webm";
        QTest::newRow("vbr") << "VBR" << 0 << false << true
                             << "SVT-AV1 · VBR 4000k · effort balanced · keep resolution · 2-pass · webm";
        QTest::newRow("cbr, both extras") << "CBR" << 1080 << true << true
                                          << "SVT-AV1 · CBR 4000k · effort balanced · scale to 1080p · 10-bit · "
                                             "2-pass · webm";
    }
    void appliedLine()
    {
        QFETCH(QString, rate);
        QFETCH(int, height);
        QFETCH(bool, tenBit);
        QFETCH(bool, twoPass);
        QFETCH(QString, line);
        jobs::JobSettings s = advancedRun(rate);
        s.pix_fmt_10bit = tenBit;
        s.two_pass = twoPass;
        // Chosen values the applied ones must win over.
        s.encoder_key = QStringLiteral("hevc_x265");
        s.effort = jobs::Effort::MAX;
        s.max_height = 480;
        // The container as chosen, before HEVC's WebM rule.
        s.container = jobs::Container::WEBM;
        const run_summary::Applied applied{QStringLiteral("SVT-AV1"), jobs::Effort::BALANCED,
                                           height ? std::optional<int>(height) : std::nullopt};
        QCOMPARE(run_summary::advanced_line(run_summary::advanced_pieces(s, applied)), line);
    }

    // The window's line when an advanced run starts: the choices as made,
    // the encoder by its catalogue label.
    void chosenLine_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QString>("effort");
        QTest::addColumn<int>("maxHeight");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("line");
        QTest::newRow("panel defaults") << "CRF" << "auto" << "auto" << 0 << "mp4"
                                        << "auto · rate CQ auto · effort auto · keep resolution · mp4";
        QTest::newRow("no encoder is auto") << "CRF" << "" << "auto" << 0 << "mkv"
                                            << "auto · rate CQ auto · effort auto · keep resolution · mkv";
        QTest::newRow("manual, catalogue label")
            << "CRF_MANUAL" << "hevc_x265" << "max" << 720 << "mkv"
            << "HEVC — software (more compatible) · rate CQ 28 · effort max · max 720p · mkv";
        QTest::newRow("vbr") << "VBR" << "svt_av1" << "fast" << 0 << "webm"
                             << "AV1 — software · rate VBR 4000kbps · effort fast · keep resolution · webm";
        QTest::newRow("cbr, key the catalogue lacks")
            << "CBR" << "av9_future" << "high" << 1080 << "mp4"
            << "av9_future · rate CBR 4000kbps · effort high · max 1080p · mp4";
    }
    void chosenLine()
    {
        QFETCH(QString, rate);
        QFETCH(QString, encoder);
        QFETCH(QString, effort);
        QFETCH(int, maxHeight);
        QFETCH(QString, container);
        QFETCH(QString, line);
        jobs::JobSettings s = advancedRun(rate);
        s.encoder_key = encoder;
        s.effort = *jobs::from_name<jobs::Effort>(effort);
        s.max_height = maxHeight;
        s.container = *jobs::from_name<jobs::Container>(container);
        // Only a file's line names these.
        s.pix_fmt_10bit = true;
        s.two_pass = true;
        QCOMPARE(run_summary::advanced_line(run_summary::advanced_pieces(s)), line);
    }

    // A front end that shows the line in its language translates each
    // piece's words before the values go in; the log keeps the English.
    void piecesTranslateBeforeFilling()
    {
        jobs::JobSettings s = advancedRun(QStringLiteral("CRF_MANUAL"));
        s.encoder_key = QStringLiteral("svt_av1");
        const QList<run_summary::Piece> pieces = run_summary::advanced_pieces(
            s, run_summary::Applied{QStringLiteral("AV1 — software"), jobs::Effort::FAST, std::nullopt});
        i18n::set_language(QStringLiteral("zh"));
        const auto translate = [](const QString &text) { return i18n::tr(text); };
        const QString shown = run_summary::advanced_line(pieces, translate);
        const QString cq = i18n::fill(i18n::tr(QStringLiteral("CQ {q}")), {{"q", QStringLiteral("28")}});
        QVERIFY2(cq != QStringLiteral("CQ 28"), "the row needs a translated CQ text");
        QVERIFY2(shown.contains(cq), qPrintable(shown));
        QVERIFY2(shown.contains(i18n::tr(QStringLiteral("keep resolution"))), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("keep resolution")), qPrintable(shown));
        QCOMPARE(run_summary::advanced_line(pieces),
                 QStringLiteral("AV1 — software · CQ 28 · effort fast · keep resolution · mp4"));
    }
};

QTEST_GUILESS_MAIN(TestRunSummary)
#include "tst_run_summary.moc"
