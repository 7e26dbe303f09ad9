/*
 * Unit tests of the ladder model, with no encoding involved. The SparseCurve checks cover
 * interpolation: bytes are geometric between positive ends and linear otherwise, scores are
 * linear, lookups outside the points clamp to the end points, and repeated p values are skipped.
 * The Ladder and LadderRung checks cover conversion to JSON and back. Each rung is a positional
 * list of 25 values, and shorter older lists take defaults. Windows and audio rates are stored
 * beside the rungs and are dropped quietly when unreadable, while bad required keys fail with
 * exact messages. full_ladder, minimal_ladder_map and through_text supply inputs shaped like a
 * cache file.
 */
#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/analysis/result.h"
#include "duvudado/engine/errors.h"

#include <QJsonDocument>
#include <QtTest>

using namespace duvudado;
using namespace duvudado::analysis;

// The metatype declarations let these types serve as QTest data columns and as QFETCH targets.
Q_DECLARE_METATYPE(duvudado::score_windows::ScoredWindow)
Q_DECLARE_METATYPE(duvudado::audio::WrittenRates)

namespace duvudado::score_windows {
// For QCOMPARE's messages.
char *toString(const ScoredWindow &w)
{
    // QTest frees the returned string with delete[], which matches qstrdup's allocation.
    return qstrdup(QStringLiteral("{start %1, length %2, score %3}")
                       .arg(w.start).arg(w.length).arg(w.score).toUtf8().constData());
}
} // namespace duvudado::score_windows

namespace {

// Points are ordered as p, bytes and score, and both bytes and score fall as p rises. For example,
// p=25 sits halfway between the first two points: bytes are sqrt(8000*2000)=4000 and the score is
// 93.
SparseCurve curve3()
{
    SparseCurve c;
    c.points = {{20, 8000.0, 96.0}, {30, 2000.0, 90.0}, {40, 500.0, 80.0}};
    c.pmin = 16;
    c.pmax = 55;
    return c;
}

// Every field is set away from its from_list default. The flags are false or true at a single
// level each, so each boolean position can be told apart in the list layout.
LadderRung full_rung(int level)
{
    LadderRung r;
    r.slider = level;
    // Level 1 gives p 47 and level 10 gives p 20, both inside pmin 16 and pmax 55.
    r.p = 50 - level * 3;
    r.scale_height = level <= 3 ? std::optional<int>(720) : std::nullopt;
    r.maxrate_kbps = level == 1 ? std::optional<int>(900) : std::nullopt;
    r.sample_bytes = 100000 + level * 1000;
    r.est_size = 5000000000LL + level;  // beyond 32 bits on purpose
    r.score = 80.5 + level;
    r.savings_pct = 42.25;
    r.clamped = level == 10;
    r.effort = jobs::Effort::HIGH;
    r.downshifted = level == 2;
    r.two_pass = false;
    r.p_extra = r.p + 2;
    r.sample_bytes_extra = 90000 + level;
    r.est_size_extra = 4000000 + level;
    r.score_extra = 81.75;
    r.effort_extra = jobs::Effort::MAX;
    r.two_pass_extra = false;
    r.savings_pct_extra = 50.5;
    r.separation_forced = level != 4;
    r.separation_forced_extra = level != 5;
    r.verified = level != 6;
    r.verified_extra = level != 7;
    r.extra_uses_plain_spec = level == 8;
    r.whole_file = level == 1;
    return r;
}

// The extra curve differs from the plain one in a single byte count, so a round trip that swapped
// or merged the two curves would fail the comparison.
Ladder full_ladder()
{
    Ladder l;
    for (int level = 10; level >= 1; --level)
        l.rungs.insert(level, full_rung(level));
    // Measured windows on one level of each track, none elsewhere.
    l.rungs[8].windows = {{3.12, 3.0, 0.981}, {9.88, 2.96, 0.9645}};
    l.rungs[3].windows_extra = {{22.1, 2.5, 0.93}};
    l.written_audio = {{0, QStringLiteral("aac"), 192, 41.5}, {1, QStringLiteral("libopus"), 128, 96.25}};
    l.metric = QStringLiteral("SSIM");
    l.ceiling = 0.987;
    l.pmin = 16;
    l.pmax = 55;
    l.curve = curve3();
    SparseCurve extra = curve3();
    extra.points[1].bytes = 1800.0;
    l.curve_extra = extra;
    return l;
}

// Goes through JSON text, as the cache file does.
QJsonObject through_text(const QJsonObject &map)
{
    // Writing to text and parsing it again turns every number into a JSON double, so readers must
    // accept integral floats the way the cache file hands them over.
    return QJsonDocument::fromJson(QJsonDocument(map).toJson()).object();
}

// A map holding only the five keys that from_dict requires, with no curves, windows or
// written_audio, and one nine-value rung at level 5.
QJsonObject minimal_ladder_map()
{
    QJsonObject rungs;
    // The nine positions are slider, p, scale_height, maxrate_kbps, sample_bytes, est_size, score,
    // savings_pct and clamped, with both optional values left null here.
    rungs.insert(QStringLiteral("5"), QJsonArray{5, 30, QJsonValue(), QJsonValue(), 1000, 2000, 90.0, 10.0, false});
    return QJsonObject{{QStringLiteral("rungs"), rungs},
                       {QStringLiteral("metric"), QStringLiteral("VMAF")},
                       {QStringLiteral("ceiling"), 97.5},
                       {QStringLiteral("pmin"), 16},
                       {QStringLiteral("pmax"), 55}};
}

} // namespace

class TstLadderModel : public QObject
{
    Q_OBJECT

private slots:
    void interp_bytes_data();
    void interp_bytes();

    void curve_lookups_data();
    void curve_lookups();
    void curve_lookup_skips_repeated_p();
    void p_for_score_data();
    void p_for_score();
    void empty_curve_fails();

    void ladder_round_trip();
    void rung_written_as_25_values_in_order();
    void nine_value_rung_takes_defaults();
    void twelve_value_rung_mixes_given_and_defaults();
    void curve_absent_forms_data();
    void curve_absent_forms();
    void lenient_numbers();
    void bad_map_fails_with_clear_message_data();
    void bad_map_fails_with_clear_message();
    void stored_windows_data();
    void stored_windows();
    void stored_audio_rates_data();
    void stored_audio_rates();
};

// Rows for _interp_bytes. Positive ends interpolate in the log: 1000 and 250 at one half give
// sqrt(250000)=500 rather than the linear 625, and 16 to 1 at a quarter gives 16*(1/16)^0.25=8.
// Any end at or below zero falls back to a straight line: 400 to 0 at 0.25 gives 300.
void TstLadderModel::interp_bytes_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("f");
    QTest::addColumn<double>("expected");
    QTest::newRow("geometric mean, not 625") << 1000.0 << 250.0 << 0.5 << 500.0;
    QTest::newRow("one end zero is linear") << 0.0 << 400.0 << 0.5 << 200.0;
    QTest::newRow("other end zero is linear") << 400.0 << 0.0 << 0.25 << 300.0;
    QTest::newRow("negative end is linear") << -100.0 << 100.0 << 0.5 << 0.0;
    QTest::newRow("fraction 0 gives a") << 1234.5 << 98.0 << 0.0 << 1234.5;
    QTest::newRow("fraction 1 gives b") << 1234.5 << 98.0 << 1.0 << 98.0;
    QTest::newRow("quarter way in the log") << 16.0 << 1.0 << 0.25 << 8.0;
}

void TstLadderModel::interp_bytes()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, f);
    QFETCH(double, expected);
    // The tolerance is relative for large values and absolute below 1, so the zero expected in the
    // negative-end row is still checked tightly.
    QVERIFY2(std::fabs(_interp_bytes(a, b, f) - expected) < 1e-9 * std::max(1.0, std::fabs(expected)),
             qPrintable(QString::number(_interp_bytes(a, b, f), 'g', 17)));
}

// Outside the points, the lookup takes the end point's values. A fractional p of 22.5 is a quarter
// of the way from 20 to 30: bytes are 8000*(2000/8000)^0.25 and the score is 96-6*0.25=94.5.
void TstLadderModel::curve_lookups_data()
{
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("bytes");
    QTest::addColumn<double>("score");
    QTest::newRow("halfway between first two") << 25.0 << 4000.0 << 93.0;
    QTest::newRow("halfway between last two") << 35.0 << 1000.0 << 85.0;
    QTest::newRow("below first point") << 10.0 << 8000.0 << 96.0;
    QTest::newRow("at first point") << 20.0 << 8000.0 << 96.0;
    QTest::newRow("at middle point") << 30.0 << 2000.0 << 90.0;
    QTest::newRow("above last point") << 60.0 << 500.0 << 80.0;
    QTest::newRow("fractional p") << 22.5 << 8000.0 * std::pow(0.25, 0.25) << 94.5;
}

void TstLadderModel::curve_lookups()
{
    QFETCH(double, p);
    QFETCH(double, bytes);
    QFETCH(double, score);
    const SparseCurve c = curve3();
    const auto [b, s] = c.bytes_score_at(p);
    // The bytes tolerance is looser than the score tolerance because the geometric result comes
    // out of pow.
    QVERIFY2(std::fabs(b - bytes) < 1e-6, qPrintable(QString::number(b, 'g', 17)));
    QVERIFY2(std::fabs(s - score) < 1e-9, qPrintable(QString::number(s, 'g', 17)));
    QVERIFY(std::fabs(c.score_at(p) - score) < 1e-9);
}

// The lookup at 25 must pair (20, 7000, 95) with (30, 1750, 85), giving sqrt(7000*1750)=3500 and a
// score of 90. A pair of points with zero span in p would give no usable fraction.
void TstLadderModel::curve_lookup_skips_repeated_p()
{
    // Two measurements at one p: the pair used is the one with a real span.
    SparseCurve c;
    c.points = {{20, 8000.0, 96.0}, {20, 7000.0, 95.0}, {30, 1750.0, 85.0}};
    const auto [b, s] = c.bytes_score_at(25.0);
    QVERIFY(std::fabs(b - 3500.0) < 1e-6);
    QVERIFY(std::fabs(s - 90.0) < 1e-9);
    QVERIFY(std::fabs(c.score_at(25.0) - 90.0) < 1e-9);
}

// The lookup returns the highest p whose score still meets the target, linear between the
// bracketing points. For example, 87.5 lies a quarter of the way from 90 at p 30 to 80 at p 40, so
// the result is 32.5, with no rounding. A target above every score gives the first p, and a target
// below every score gives the last p.
void TstLadderModel::p_for_score_data()
{
    QTest::addColumn<QList<CurvePoint>>("points");
    QTest::addColumn<double>("target");
    QTest::addColumn<double>("expected");
    const QList<CurvePoint> c = curve3().points;
    QTest::newRow("no point passes: the best point's p") << c << 97.0 << 20.0;
    QTest::newRow("exactly the first score") << c << 96.0 << 20.0;
    QTest::newRow("between first two") << c << 93.0 << 25.0;
    QTest::newRow("exactly the middle score") << c << 90.0 << 30.0;
    QTest::newRow("between last two, not rounded") << c << 87.5 << 32.5;
    QTest::newRow("every point passes: last p") << c << 70.0 << 40.0;
    QTest::newRow("next point at the same p")
        << QList<CurvePoint>{{20, 8000.0, 96.0}, {20, 7000.0, 80.0}} << 90.0 << 20.0;
    QTest::newRow("single point passing") << QList<CurvePoint>{{33, 1.0, 90.0}} << 50.0 << 33.0;
}

void TstLadderModel::p_for_score()
{
    QFETCH(QList<CurvePoint>, points);
    QFETCH(double, target);
    QFETCH(double, expected);
    SparseCurve c;
    c.points = points;
    QCOMPARE(c.p_for_score(target), expected);
}

// An empty curve makes all three lookups throw Failure instead of returning a value.
void TstLadderModel::empty_curve_fails()
{
    const SparseCurve c;
    QVERIFY_THROWS_EXCEPTION(Failure, c.bytes_score_at(30.0));
    QVERIFY_THROWS_EXCEPTION(Failure, c.score_at(30.0));
    QVERIFY_THROWS_EXCEPTION(Failure, c.p_for_score(90.0));
}

// Checks the stored layout before reading it back. Level keys are decimal strings, and curve
// points are three-value lists. Windows live in separate maps holding only levels that have
// windows. Each rung list stays at 25 values, and audio rates are four-value rows.
void TstLadderModel::ladder_round_trip()
{
    const Ladder original = full_ladder();
    const QJsonObject map = original.as_dict();

    QCOMPARE(map.value(QStringLiteral("metric")).toString(), QStringLiteral("SSIM"));
    QCOMPARE(map.value(QStringLiteral("pmin")).toInt(), 16);
    const QJsonObject rungs = map.value(QStringLiteral("rungs")).toObject();
    QStringList keys = rungs.keys();
    // QJsonObject orders keys as text, where "10" comes before "2", so they are sorted numerically
    // before the comparison.
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    QCOMPARE(keys, (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    const QJsonArray point = map.value(QStringLiteral("curve")).toObject().value(QStringLiteral("points")).toArray().at(1).toArray();
    QCOMPARE(point, (QJsonArray{30, 2000.0, 90.0}));
    // Windows beside the rungs, only where there are any: the rungs' lists
    // keep their layout for older readers.
    QCOMPARE(map.value(QStringLiteral("windows")).toObject(),
             (QJsonObject{{"8", QJsonArray{QJsonArray{3.12, 3.0, 0.981}, QJsonArray{9.88, 2.96, 0.9645}}}}));
    QCOMPARE(map.value(QStringLiteral("windows_extra")).toObject(),
             (QJsonObject{{"3", QJsonArray{QJsonArray{22.1, 2.5, 0.93}}}}));
    QCOMPARE(rungs.value(QStringLiteral("8")).toArray().size(), 25);
    QCOMPARE(map.value(QStringLiteral("written_audio")).toArray(),
             (QJsonArray{QJsonArray{0, "aac", 192, 41.5}, QJsonArray{1, "libopus", 128, 96.25}}));

    const Ladder back = Ladder::from_dict(through_text(map));
    QCOMPARE(back.rungs.keys(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    QVERIFY(back == original);
}

void TstLadderModel::rung_written_as_25_values_in_order()
{
    LadderRung r = full_rung(1);
    const QJsonArray list = r.as_list();
    QCOMPARE(list.size(), 25);
    // Absent optionals are written as null, efforts as their lowercase names, and the 64-bit
    // estimate as a whole number.
    const QJsonArray expected{1, 47, 720, 900, 101000, 5000000001LL, 81.5, 42.25, false, "high",
                              false, false, 49, 90001, 4000001, 81.75, "max", false, 50.5,
                              true, true, true, true, false, true};
    QCOMPARE(list, expected);

    // A list of the layout before the whole-file mark reads as measured on
    // the reference set.
    QJsonArray older = list;
    // Dropping the last value gives the 24-value layout, which must read whole_file as false.
    older.removeLast();
    QVERIFY(!LadderRung::from_list(older).whole_file);

    r.scale_height.reset();
    r.maxrate_kbps.reset();
    QVERIFY(r.as_list().at(2).isNull());
    QVERIFY(r.as_list().at(3).isNull());
    // through_text takes an object, so the list is wrapped under a key and taken out again after
    // the text round trip.
    const LadderRung back = LadderRung::from_list(through_text({{"r", r.as_list()}}).value("r").toArray());
    QVERIFY(!back.scale_height && !back.maxrate_kbps);
    QVERIFY(back == r);
}

// Nine values is the shortest layout accepted. Every later field takes a default, and the extra
// track's numbers copy the plain ones.
void TstLadderModel::nine_value_rung_takes_defaults()
{
    const QJsonArray nine{7, 31, 1080, QJsonValue(), 123456, 7654321, 94.5, 33.3, true};
    const LadderRung r = LadderRung::from_list(nine);
    QCOMPARE(r.slider, 7);
    QCOMPARE(r.p, 31);
    QCOMPARE(r.scale_height, std::optional<int>(1080));
    QCOMPARE(r.maxrate_kbps, std::nullopt);
    QCOMPARE(r.sample_bytes, 123456);
    QCOMPARE(r.est_size, 7654321);
    QCOMPARE(r.score, 94.5);
    QCOMPARE(r.savings_pct, 33.3);
    QCOMPARE(r.clamped, true);
    // The extra track mirrors the plain one...
    QCOMPARE(r.p_extra, 31);
    QCOMPARE(r.sample_bytes_extra, 123456);
    QCOMPARE(r.est_size_extra, 7654321);
    QCOMPARE(r.score_extra, 94.5);
    QCOMPARE(r.savings_pct_extra, 33.3);
    // ...with balanced effort, both verified, separation forced, no two-pass
    // and no switch to the plain encoder.
    QCOMPARE(r.effort, jobs::Effort::BALANCED);
    QCOMPARE(r.effort_extra, jobs::Effort::BALANCED);
    QVERIFY(!r.downshifted);
    QVERIFY(!r.two_pass && !r.two_pass_extra);
    QVERIFY(r.separation_forced && r.separation_forced_extra);
    QVERIFY(r.verified && r.verified_extra);
    QVERIFY(!r.extra_uses_plain_spec);
    QVERIFY(!r.whole_file);
}

// Positions 9 to 11 (effort, downshifted and two_pass) are read from the list. The extra track
// still copies the plain p, 44, and uses the balanced default.
void TstLadderModel::twelve_value_rung_mixes_given_and_defaults()
{
    const QJsonArray twelve{3, 44, QJsonValue(), 800, 1000, 2000, 70.0, 60.0, false, "fast", true, true};
    const LadderRung r = LadderRung::from_list(twelve);
    QCOMPARE(r.effort, jobs::Effort::FAST);
    QVERIFY(r.downshifted);
    QVERIFY(r.two_pass);
    QCOMPARE(r.maxrate_kbps, std::optional<int>(800));
    QCOMPARE(r.p_extra, 44);
    QCOMPARE(r.effort_extra, jobs::Effort::BALANCED);
    QVERIFY(!r.two_pass_extra);
}

// For each curve key there are three forms: an explicit null, the key left out, and an empty
// object. Every form must read as no curve, while the other curve survives.
void TstLadderModel::curve_absent_forms_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("present");
    for (const QString &key : {QStringLiteral("curve"), QStringLiteral("curve_extra")}) {
        QTest::addRow("%s null", qPrintable(key)) << key << QJsonValue(QJsonValue::Null) << true;
        QTest::addRow("%s missing", qPrintable(key)) << key << QJsonValue() << false;
        QTest::addRow("%s empty map", qPrintable(key)) << key << QJsonValue(QJsonObject()) << true;
    }
}

void TstLadderModel::curve_absent_forms()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, present);
    QJsonObject map = full_ladder().as_dict();
    map.remove(key);
    if (present)
        map.insert(key, value);
    const Ladder l = Ladder::from_dict(map);
    if (key == QLatin1String("curve")) {
        QVERIFY(!l.curve);
        QVERIFY(l.curve_extra);
    } else {
        QVERIFY(l.curve);
        QVERIFY(!l.curve_extra);
    }
}

// Accepted forms include 16.0 for an int, the text "95.5" for a double, the text "30" for p, and 0
// for false.
void TstLadderModel::lenient_numbers()
{
    // Integral floats and numeric text convert like the types they stand for.
    QJsonObject map = minimal_ladder_map();
    map.insert(QStringLiteral("pmin"), 16.0);
    map.insert(QStringLiteral("ceiling"), QStringLiteral("95.5"));
    QJsonObject rungs;
    rungs.insert(QStringLiteral("5"), QJsonArray{5.0, "30", 720.0, QJsonValue(), 1000.0, 2000, 90, 10, 0});
    map.insert(QStringLiteral("rungs"), rungs);
    const Ladder l = Ladder::from_dict(map);
    QCOMPARE(l.pmin, 16);
    QCOMPARE(l.ceiling, 95.5);
    QCOMPARE(l.rungs.value(5).p, 30);
    QCOMPARE(l.rungs.value(5).scale_height, std::optional<int>(720));
    QCOMPARE(l.rungs.value(5).score, 90.0);
    QVERIFY(!l.rungs.value(5).clamped);
}

void TstLadderModel::bad_map_fails_with_clear_message_data()
{
    QTest::addColumn<QJsonObject>("map");
    QTest::addColumn<QString>("message");

    // Each of the five required keys, taken away on its own, gives the same "missing" message
    // naming that key.
    for (const char *key : {"rungs", "metric", "ceiling", "pmin", "pmax"}) {
        QJsonObject m = minimal_ladder_map();
        m.remove(QLatin1String(key));
        // In these messages, bad values are shown in JSON-like form: text in quotes, null, bare
        // numbers, and lists as "a list of N values".
        QTest::addRow("missing %s", key) << m << QStringLiteral("Stored ladder is missing \"%1\".").arg(QLatin1String(key));
    }
    QJsonObject m = minimal_ladder_map();
    m.insert(QStringLiteral("pmax"), QStringLiteral("fifty"));
    QTest::newRow("pmax not a number") << m << QStringLiteral("Stored ladder has an unusable value for \"pmax\": \"fifty\".");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("ceiling"), QJsonValue());
    QTest::newRow("ceiling null") << m << QStringLiteral("Stored ladder has an unusable value for \"ceiling\": null.");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("metric"), 3);
    QTest::newRow("metric not text") << m << QStringLiteral("Stored ladder has an unusable value for \"metric\": 3.");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("rungs"), QJsonArray());
    QTest::newRow("rungs a list") << m << QStringLiteral("Stored ladder has an unusable value for \"rungs\": a list of 0 values.");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("rungs"), QJsonObject{{QStringLiteral("ten"), QJsonArray{}}});
    QTest::newRow("level key not a number") << m << QStringLiteral("Stored ladder has an unusable level key: \"ten\".");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("rungs"), QJsonObject{{QStringLiteral("4"), QJsonArray{4, 30, QJsonValue(), QJsonValue(), 1, 2, 3.0, 4.0}}});
    // Eight values fall one short of the nine-value minimum, and the message reports both counts.
    QTest::newRow("eight values") << m << QStringLiteral("Stored ladder rung 4 has 8 values; at least 9 are required.");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("rungs"), QJsonObject{{QStringLiteral("4"), QJsonArray{4, 30, QJsonValue(), QJsonValue(), "lots", 2, 3.0, 4.0, false}}});
    // Errors inside a rung name the list position and the field it holds, such as position 4 for
    // sample_bytes.
    QTest::newRow("sample bytes not a number") << m << QStringLiteral("Stored ladder rung 4 has an unusable value for position 4 (sample_bytes): \"lots\".");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("rungs"), QJsonObject{{QStringLiteral("4"), QJsonArray{4, 30, QJsonValue(), QJsonValue(), 1, 2, 3.0, 4.0, "yes"}}});
    QTest::newRow("clamped text") << m << QStringLiteral("Stored ladder rung 4 has an unusable value for position 8 (clamped): \"yes\".");

    // A rung holds the effort it was measured at: a name the encoders know.
    m = minimal_ladder_map();
    m.insert(QStringLiteral("rungs"), QJsonObject{{QStringLiteral("4"), QJsonArray{4, 30, QJsonValue(), QJsonValue(), 1, 2, 3.0, 4.0, false, "turbo"}}});
    // Effort must be a name the encoders know; "turbo" is rejected here, and "auto" is rejected at
    // position 16 in the next row.
    QTest::newRow("unknown effort") << m << QStringLiteral("Stored ladder rung 4 has an unusable value for position 9 (effort): \"turbo\".");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("rungs"), QJsonObject{{QStringLiteral("4"), QJsonArray{4, 30, QJsonValue(), QJsonValue(), 1, 2, 3.0, 4.0, false, "high", false, false, 31, 1, 2, 3.0, "auto"}}});
    QTest::newRow("extra effort left unresolved") << m << QStringLiteral("Stored ladder rung 4 has an unusable value for position 16 (effort_extra): \"auto\".");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("rungs"), QJsonObject{{QStringLiteral("4"), 17}});
    // A rung that is not a list is reported by its level number together with the value found.
    QTest::newRow("rung not a list") << m << QStringLiteral("Stored ladder has an unusable value for level 4: 17.");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("curve"), QJsonObject{{QStringLiteral("points"), QJsonArray{}}, {QStringLiteral("pmin"), 16}});
    // A curve object must still carry pmax, even when it has no points.
    QTest::newRow("curve without pmax") << m << QStringLiteral("Stored sparse curve is missing \"pmax\".");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("curve"), QJsonObject{{QStringLiteral("points"), QJsonArray{QJsonArray{20, 100.0}}},
                                                 {QStringLiteral("pmin"), 16}, {QStringLiteral("pmax"), 55}});
    QTest::newRow("curve point of two values") << m << QStringLiteral("Stored sparse curve has an unusable value for point 0: a list of 2 values.");

    m = minimal_ladder_map();
    m.insert(QStringLiteral("curve_extra"), 5);
    QTest::newRow("curve a number") << m << QStringLiteral("Stored ladder has an unusable value for \"curve_extra\": 5.");
}

// Passes only if from_dict throws Failure with exactly the expected text; accepting the map, or a
// different message, fails the row.
void TstLadderModel::bad_map_fails_with_clear_message()
{
    QFETCH(QJsonObject, map);
    QFETCH(QString, message);
    try {
        Ladder::from_dict(map);
        QFAIL("from_dict accepted a bad map");
    } catch (const Failure &f) {
        QCOMPARE(f.message(), message);
    }
}

// The windows kept beside the rungs only say where to look: an entry without
// them, or with a list that does not read, is still a whole ladder, and the
// level simply has no windows.
void TstLadderModel::stored_windows_data()
{
    using W = QList<score_windows::ScoredWindow>;
    // Rows show how stored windows are read. A key with a leading space still names level 5, while
    // level 6 and "x" are passed over because the ladder has only level 5. One unreadable triple
    // drops that level's whole plain list, yet the extra list is still read. A zero-length window
    // is dropped, and an array in place of a map is ignored.
    QTest::addColumn<QJsonValue>("windows");
    QTest::addColumn<W>("plain");
    QTest::addColumn<W>("extra");
    const QJsonArray two{QJsonArray{3.12, 3.0, 0.97}, QJsonArray{22.1, 2.9, 0.91}};
    QTest::newRow("an entry from before windows were kept") << QJsonValue() << W{} << W{};
    QTest::newRow("both tracks")
        << QJsonValue(QJsonObject{{"windows", QJsonObject{{"5", two}}},
                                  {"windows_extra", QJsonObject{{" 5", QJsonArray{two.at(1)}}}}})
        << W{{3.12, 3.0, 0.97}, {22.1, 2.9, 0.91}} << W{{22.1, 2.9, 0.91}};
    QTest::newRow("a level the ladder lacks is passed over")
        << QJsonValue(QJsonObject{{"windows", QJsonObject{{"6", two}, {"x", two}}}}) << W{} << W{};
    QTest::newRow("a triple that does not read drops the level's list")
        << QJsonValue(QJsonObject{{"windows", QJsonObject{{"5", QJsonArray{two.at(0), QJsonArray{1.0, "3", 0.9}}}}},
                                  {"windows_extra", QJsonObject{{"5", two}}}})
        << W{} << W{{3.12, 3.0, 0.97}, {22.1, 2.9, 0.91}};
    QTest::newRow("an empty window is no window")
        << QJsonValue(QJsonObject{{"windows", QJsonObject{{"5", QJsonArray{QJsonArray{4.0, 0.0, 0.9}}}}}}) << W{} << W{};
    QTest::newRow("not a map") << QJsonValue(QJsonObject{{"windows", QJsonArray{two}}}) << W{} << W{};
}

void TstLadderModel::stored_windows()
{
    using W = QList<score_windows::ScoredWindow>;
    QFETCH(QJsonValue, windows);
    QFETCH(W, plain);
    QFETCH(W, extra);
    QJsonObject map = minimal_ladder_map();
    // The row's window keys are merged into the top level of the minimal map, then passed through
    // text as the cache does.
    const QJsonObject extraKeys = windows.toObject();
    for (auto it = extraKeys.constBegin(); it != extraKeys.constEnd(); ++it)
        map.insert(it.key(), it.value());
    const Ladder ladder = Ladder::from_dict(through_text(map));
    QCOMPARE(ladder.rungs.keys(), QList<int>{5});
    QCOMPARE(ladder.rungs.value(5).windows, plain);
    QCOMPARE(ladder.rungs.value(5).windows_extra, extra);
}

// Unlike windows, audio rows are judged one at a time. A rate given as text, a row of three values
// and a negative last value are each skipped, while the good row is kept.
void TstLadderModel::stored_audio_rates_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<audio::WrittenRates>("rates");
    const QJsonArray good{0, "aac", 192, 40.5};
    QTest::newRow("an entry from before rates were measured") << QJsonValue() << audio::WrittenRates{};
    QTest::newRow("one track") << QJsonValue(QJsonArray{good})
                               << audio::WrittenRates{{0, QStringLiteral("aac"), 192, 40.5}};
    // A rate that does not read is counted as nominal, as before it was measured.
    QTest::newRow("a row that does not read is passed over")
        << QJsonValue(QJsonArray{QJsonArray{0, "aac", "192", 40.5}, QJsonArray{1, "aac", 128}, good,
                                 QJsonArray{2, "aac", 128, -3.0}})
        << audio::WrittenRates{{0, QStringLiteral("aac"), 192, 40.5}};
    QTest::newRow("not a list") << QJsonValue(QJsonObject{{"0", good}}) << audio::WrittenRates{};
}

void TstLadderModel::stored_audio_rates()
{
    QFETCH(QJsonValue, stored);
    QFETCH(audio::WrittenRates, rates);
    QJsonObject map = minimal_ladder_map();
    // An undefined or null value leaves written_audio out of the map altogether, as in an entry
    // written before rates were measured.
    if (!stored.isUndefined() && !stored.isNull())
        map.insert(QStringLiteral("written_audio"), stored);
    QCOMPARE(Ladder::from_dict(through_text(map)).written_audio, rates);
}

QTEST_GUILESS_MAIN(TstLadderModel)
#include "tst_ladder_model.moc"
