// The ladder build end to end with the real ffmpeg on a tiny clip: what it
// reports must come from real encodes, survive the analysis cache, and leave
// no temporary folder behind.

#include "duvudado/engine/analysis/ladder_build.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/tools.h"

#include "testkit.h"

#include <QDir>
#include <QMutex>
#include <QtTest>

#include <cmath>

using namespace duvudado;
using namespace duvudado::analysis;

namespace {

// One second at ten frames a second: the fewest frames that still encode and
// score like a video.
testkit::ClipSpec tinyClip()
{
    testkit::ClipSpec spec;
    spec.seconds = 1.0;
    spec.rate = QStringLiteral("10");
    return spec;
}

// Collects log lines from the build's log callback under a mutex, so lines may arrive from several
// threads; count() returns how many collected lines start with a given prefix.
struct Log
{
    QMutex lock;
    QStringList lines;
    LogFn fn()
    {
        // The callback captures this, so the Log must outlive every call to it; each test keeps
        // its Log on the stack across the whole build.
        return [this](const QString &l) {
            QMutexLocker g(&lock);
            lines << l;
        };
    }
    int count(const QString &prefix)
    {
        QMutexLocker g(&lock);
        int n = 0;
        for (const QString &l : std::as_const(lines))
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// The svt_av1 encoder spec used by the full and focused builds; the result of find_encoder is
// dereferenced as it comes.
const codecs::EncoderSpec &svt()
{
    return *codecs::find_encoder(QStringLiteral("svt_av1"));
}

// Sizes fall from level 10 to 1 wherever the level says it was separated;
// the extra track is never bigger than the plain one.
void checkLadder(const Ladder &l)
{
    // A ladder always has ten rungs keyed 1 to 10, scored with VMAF when libvmaf is available and
    // with SSIM otherwise.
    QCOMPARE(l.rungs.size(), 10);
    QCOMPARE(l.metric, tools::has_libvmaf() ? QStringLiteral("VMAF") : QStringLiteral("SSIM"));
    for (int level = 1; level <= 10; ++level) {
        const LadderRung &r = l.rungs.value(level);
        QCOMPARE(r.slider, level);
        QVERIFY(r.p >= l.pmin && r.p <= l.pmax);
        QVERIFY(r.sample_bytes > 0);
        QVERIFY(r.score > 0.0);
        QVERIFY(r.sample_bytes_extra <= r.sample_bytes);
        // The estimate for the whole clip must exceed the sample it was measured on.
        QVERIFY(r.est_size > r.sample_bytes);
        // Only pairs where both levels were verified are compared. For example, with 10000 B at
        // the level above, trunc(9500.0) lets this level hold at most 9500 B, at least 5% smaller.
        if (level < 10 && r.separation_forced && r.verified && l.rungs.value(level + 1).verified) {
            const qint64 above = l.rungs.value(level + 1).sample_bytes;
            QVERIFY2(r.sample_bytes <= qint64(std::trunc(above * 0.95)),
                     qPrintable(QStringLiteral("level %1: %2 B under %3 B")
                                    .arg(level)
                                    .arg(r.sample_bytes)
                                    .arg(above)));
        }
    }
}

// Stores the ladder in the analysis cache under the clip's file key, the encoder name and the
// false flag, then reads it back. The rebuilt ladder must equal the original, so nothing the
// builder sets is lost by as_dict and from_dict.
void checkCacheRoundTrip(const Ladder &l, const QString &clip)
{
    const QString key = cache::file_key(clip);
    cache::store_ladder(key, QStringLiteral("svt_av1"), false, l.as_dict(),
                        QStringLiteral("clip.mkv"));
    const auto stored = cache::lookup_ladder(key, QStringLiteral("svt_av1"), false);
    QVERIFY(stored.has_value());
    QCOMPARE(Ladder::from_dict(*stored), l);
}

} // namespace

class TestLadderBuildReal : public QObject
{
    Q_OBJECT

private slots:
    // TMPDIR is pointed at this test's own directory before any clip or build exists, so the
    // folders the build creates are where cleanup looks for them.
    void initTestCase()
    {
        testkit::isolateEnvironment();
        QVERIFY(m_tmp.isValid());
        qputenv("TMPDIR", m_tmp.path().toUtf8());
        m_clip = testkit::makeClip(tinyClip());
        m_media = probe::probe(m_clip);
    }

    // Runs after every test function, whether it passed, failed or ended on an exception;
    // QDir::Hidden makes dot-named leftovers count too.
    void cleanup()
    {
        // Whatever happened, no analysis folder is left behind.
        QCOMPARE(QDir(m_tmp.path()).entryList({QStringLiteral("glonch_ladder_*")},
                                              QDir::AllEntries | QDir::Hidden),
                 QStringList{});
    }

    // Without a focus level every rung is verified, and the curve is sketched at the requested
    // balanced effort from five points.
    void fullBuild()
    {
        Log log;
        QList<double> progress;
        LadderBuildOptions opts;
        opts.log = log.fn();
        opts.progress = [&progress](double f) { progress << f; };
        const Ladder l = build_verified_ladder(m_media, svt(), jobs::Effort::BALANCED, false,
                                               opts);
        checkLadder(l);
        for (int level = 1; level <= 10; ++level) {
            QVERIFY(l.rungs.value(level).verified);
            // Without the extra track the extra values are the plain ones.
            QCOMPARE(l.rungs.value(level).p_extra, l.rungs.value(level).p);
        }
        QVERIFY(l.curve.has_value());
        QCOMPARE(l.curve->points.size(), 5);
        QVERIFY(!l.curve_extra.has_value());
        QCOMPARE(log.count(QStringLiteral("sparse curve (svt_av1, balanced): p=16 score=")), 1);
        QCOMPARE(log.count(QStringLiteral("ladder build complete: ")), 1);
        QCOMPARE(log.count(QStringLiteral("ladder reference: 1 clips spanning the whole video "
                                          "(1.0s total, capped to speed up v1.9 analysis), "
                                          "scoring @ 90p")),
                 1);
        // Each real sample encode was mirrored with its command.
        QVERIFY(log.count(QStringLiteral("$ ")) >= 2 * 5);
        QCOMPARE(progress.last(), 1.0);
        checkCacheRoundTrip(l, m_clip);
    }

    // With focus level 5, only that level is verified on either track, and the curve is logged at
    // fast effort even though balanced was requested.
    void focusedBuildWithExtra()
    {
        Log log;
        LadderBuildOptions opts;
        opts.want_extra = true;
        opts.focus_level = 5;
        opts.log = log.fn();
        const Ladder a = build_verified_ladder(m_media, svt(), jobs::Effort::BALANCED, false,
                                               opts);
        checkLadder(a);
        for (int level = 1; level <= 10; ++level) {
            QCOMPARE(a.rungs.value(level).verified, level == 5);
            QCOMPARE(a.rungs.value(level).verified_extra, level == 5);
        }
        QVERIFY(a.curve_extra.has_value());
        QCOMPARE(log.count(QStringLiteral("sparse curve (svt_av1, fast): ")), 1);
        // The focus level's own extra recipe was confirmed at the slow
        // preset (3); a fall-back is the plain recipe itself.
        const LadderRung &r5 = a.rungs.value(5);
        // When the extra track was confirmed at high effort, some logged command must carry its
        // CRF together with preset 3; otherwise every extra value must equal the plain one.
        if (r5.effort_extra == jobs::Effort::HIGH) {
            QVERIFY(log.lines.filter(QStringLiteral("-crf %1 -preset 3 ").arg(r5.p_extra)).size()
                    >= 1);
        } else {
            QCOMPARE(r5.effort_extra, jobs::Effort::BALANCED);
            QCOMPARE(r5.p_extra, r5.p);
            QCOMPARE(r5.sample_bytes_extra, r5.sample_bytes);
        }
        checkCacheRoundTrip(a, m_clip);
    }

    // The cancel callback answers true at once, so the build must throw CancelledFailure before it
    // logs a single "$ " command line.
    void cancelBeforeTheFirstCut()
    {
        Log log;
        LadderBuildOptions opts;
        opts.cancel = [] { return true; };
        opts.log = log.fn();
        QVERIFY_THROWS_EXCEPTION(CancelledFailure, build_verified_ladder(m_media, svt(),
                                                                         jobs::Effort::BALANCED,
                                                                         false, opts));
        QCOMPARE(log.count(QStringLiteral("$ ")), 0);
    }

    // Uses the overload without effort or options. The prefix is 29 characters long, so the whole
    // message is capped at 329 characters and at most 300 of them come from the failed encode.
    void encodeFailureEndsTheBuild()
    {
        // Apple's hardware encoder does not exist in this ffmpeg.
        try {
            build_verified_ladder(m_media, *codecs::find_encoder(QStringLiteral("hevc_vt")));
            QFAIL("no failure");
        } catch (const Failure &f) {
            QVERIFY2(f.message().startsWith(QStringLiteral("Ladder verify encode failed: ")),
                     qPrintable(f.message()));
            QVERIFY(f.message().size() <= 29 + 300);
        }
    }

private:
    // Removes its directory, along with anything left inside, when the test object is destroyed.
    QTemporaryDir m_tmp;
    QString m_clip;
    // Probe result of the generated clip, made once in initTestCase and shared by every build.
    probe::MediaInfo m_media;
};

// Runs the private slots in declaration order without a GUI application, with initTestCase first
// and cleanup after each test function.
QTEST_GUILESS_MAIN(TestLadderBuildReal)
#include "tst_ladder_build_real.moc"
