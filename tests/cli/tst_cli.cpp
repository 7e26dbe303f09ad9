/*
 * Runs the built command-line program as a child process and checks its exit codes, its error
 * text, its JSON event lines, the files it writes and what it leaves in the stored settings and
 * history. Each run goes through run() to testkit::runToEnd, and jsonLines() and ofKind() turn
 * standard output into JSON objects filtered by their "event" field. The settings file and the
 * history are shared by every test in the process-wide isolated home. QtTest runs the slots in
 * declaration order, and storedSettingsAreTheDefaults deletes its file so the later runs see the
 * defaults again. The runs that record history measure the entry count first and compare it
 * afterwards.
 */
#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/project_config.h"

#include "testkit.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

// Drives the real `duvudado` program, as a person or a script would, over
// tiny clips in an isolated home.
class TestCli : public QObject
{
    Q_OBJECT

private:
    using Run = testkit::ProgramRun;

    // Path of the executable, set once in initTestCase; every run and the QProcess in
    // interruptDuringEncode start this path.
    QString m_program;

    static QString program()
    {
        // The path is fixed when the tests are built, through a macro, so nothing on PATH is
        // involved.
        return QStringLiteral(DUVUDADO_CLI_PROGRAM);
    }

    // The default timeout of 180000 ms is three minutes per run, which leaves room for real
    // encodes of the small clips.
    Run run(const QStringList &args, int timeoutMs = 180000)
    {
        // The environment is read at each call, so variables set earlier in this process, such as
        // those from the isolation in initTestCase, reach the program.
        return testkit::runToEnd(m_program, args, QProcessEnvironment::systemEnvironment(), timeoutMs);
    }

    // Every line of standard output as a JSON object; fails on anything else.
    static QList<QJsonObject> jsonLines(const QByteArray &out)
    {
        QList<QJsonObject> events;
        const QList<QByteArray> lines = out.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Output that ends with a newline splits into one trailing empty element, which is
            // skipped. Empty output gives a single empty element at index 0 and therefore an empty
            // list. An empty line anywhere else fails to parse.
            if (lines[i].isEmpty() && i == lines.size() - 1)
                break;
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(lines[i], &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject()) {
                qWarning() << "not a JSON object line:" << lines[i];
                // An empty result makes the callers' size and emptiness checks fail, while the
                // warning shows the line that broke them.
                return {};
            }
            events.append(doc.object());
        }
        return events;
    }

    static QList<QJsonObject> ofKind(const QList<QJsonObject> &events, const QString &kind)
    {
        // The filter keeps the events in the order they were written, so callers can compare
        // sequences and take the last element.
        QList<QJsonObject> out;
        for (const QJsonObject &e : events)
            if (e.value(QStringLiteral("event")).toString() == kind)
                out.append(e);
        return out;
    }

    static QByteArray sha(const QString &path)
    {
        // A whole-file SHA-256 lets a test show that the original's bytes are unchanged after a
        // run.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    static QString settingsFile()
    {
        // This is the same file the program uses as long as XDG_CONFIG_HOME points at the isolated
        // home. Tests write it through QSettings in INI format and remove it afterwards.
        return qEnvironmentVariable("XDG_CONFIG_HOME") +
               QStringLiteral("/VazudUduzedar/VazudUduzedar.conf");
    }

    // A clip that is well worth compressing: losslessly stored, several times
    // the size the encoder makes of it.
    static QString losslessClip(double seconds = 2.0)
    {
        testkit::ClipSpec spec;
        spec.width = 320;
        spec.height = 180;
        spec.seconds = seconds;
        // ffv1 stores frames losslessly, which makes the 320x180 clip large enough that a real
        // encode clearly shrinks it.
        spec.videoCodec = QStringLiteral("ffv1");
        return testkit::makeClip(spec);
    }

    static QStringList filesIn(const QString &dir)
    {
        // Hidden entries are listed too, so a dot-named leftover in an output folder still makes
        // an "empty" check fail.
        return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        // Isolation happens before anything else, so no test touches the user's real settings or
        // history.
        testkit::isolateEnvironment();
        m_program = program();
        // A failure in initTestCase stops the whole run, here with a hint to build the program
        // first.
        QVERIFY2(QFileInfo(m_program).isExecutable(),
                 qPrintable(QStringLiteral("build the duvudado target first: ") + m_program));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // Each row pairs bad arguments with a fragment of the expected error, so the wording can
        // change around the fragment without breaking the row.
        QTest::newRow("unknown option") << QStringList{"--bogus", "a.mp4"} << "Unknown option 'bogus'";
        QTest::newRow("level 0") << QStringList{"-q", "0", "a.mp4"} << "from 1 to 10, not '0'";
        QTest::newRow("level 11") << QStringList{"--quality", "11", "a.mp4"} << "from 1 to 10, not '11'";
        QTest::newRow("level text") << QStringList{"-q", "high", "a.mp4"} << "from 1 to 10";
        QTest::newRow("size without unit") << QStringList{"-s", "500", "a.mp4"} << "cannot read the size '500'";
        QTest::newRow("size unit unknown") << QStringList{"--size", "5TB", "a.mp4"} << "cannot read the size '5TB'";
        QTest::newRow("size zero") << QStringList{"-s", "0MB", "a.mp4"} << "cannot read the size '0MB'";
        // The option comes last with nothing after it, which checks that a missing value is
        // noticed at the end of the argument list.
        QTest::newRow("size missing value") << QStringList{"a.mp4", "-s"} << "Missing value after '-s'";
        QTest::newRow("format") << QStringList{"-f", "vp9", "a.mp4"} << "av1 or hevc";
        QTest::newRow("threshold") << QStringList{"--threshold", "100", "a.mp4"} << "from 0 to 99";
        QTest::newRow("small saving") << QStringList{"--small-saving", "ask", "a.mp4"} << "prompt, skip or keep";
        // Options alone, with no path, count as a usage error rather than an empty run.
        QTest::newRow("no paths") << QStringList{"-q", "5"} << "no video files or folders given";
        QTest::newRow("encoder") << QStringList{"--encoder", "x264", "a.mp4"} << "--encoder must be one of auto, ";
        QTest::newRow("cq range") << QStringList{"--cq", "101", "a.mp4"} << "--cq must be a whole number from 1 to 100";
        QTest::newRow("height not offered") << QStringList{"--max-height", "700", "a.mp4"} << "--max-height must be one of 0, 2160";
        QTest::newRow("audio bitrate") << QStringList{"--audio-bitrate", "100", "a.mp4"} << "--audio-bitrate must be one of 96";
        // -s, --size and -f belong to the simple mode and are refused together with any advanced
        // option such as --cq, --container or --bitrate.
        QTest::newRow("size with advanced") << QStringList{"-s", "1GB", "--cq", "30", "a.mp4"} << "cannot be combined with advanced";
        QTest::newRow("format with advanced") << QStringList{"-f", "hevc", "--container", "mkv", "a.mp4"} << "choose the encoder with --encoder";
        QTest::newRow("cq and bitrate") << QStringList{"--cq", "30", "--bitrate", "900", "a.mp4"} << "exclude each other";
        QTest::newRow("rate") << QStringList{"--rate", "crf", "a.mp4"} << "--rate must be auto|cq|vbr|cbr, not 'crf'";
        QTest::newRow("effort") << QStringList{"--effort", "turbo", "a.mp4"}
                                << "--effort must be auto|fast|balanced|high|max, not 'turbo'";
        QTest::newRow("container") << QStringList{"--container", "avi", "a.mp4"} << "--container must be mp4|mkv|webm, not 'avi'";
        QTest::newRow("audio") << QStringList{"--audio", "mute", "a.mp4"} << "--audio must be auto|copy|encode, not 'mute'";
        // ffmpeg's codec names are written as ffmpeg writes them.
        QTest::newRow("audio codec") << QStringList{"--audio-codec", "AAC", "a.mp4"}
                                     << "--audio-codec must be aac|libopus|ac3|libmp3lame, not 'AAC'";
    }
    // Every usage error must exit with code 2, name the problem on standard error, point to --help
    // and print nothing on standard output.
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run r = run(args);
        QCOMPARE(r.code, 2);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
        QVERIFY(r.err.contains("--help"));
        QVERIFY(r.out.isEmpty());
    }

    // The help text must mention every option the program takes. The version line is checked only
    // for its start, built from compile-time macros, because the licence text may continue after
    // it.
    void helpAndVersion()
    {
        const Run help = run({"--help"});
        QCOMPARE(help.code, 0);
        // Each option is checked on its own, so a failure names the missing one.
        for (const char *option : {"--quality", "--size", "--smallest", "--format", "--extra-effort",
                                   "--output-dir", "--replace", "--small-saving", "--threshold",
                                   "--encoder", "--rate", "--cq", "--bitrate", "--two-pass",
                                   "--effort", "--10bit", "--keyint", "--max-height",
                                   "--container", "--audio", "--audio-codec", "--audio-bitrate",
                                   "--test-mode", "--json", "--verbose", "--version",
                                   "--shard", "--shard-count", "--force", "--cache-dir"})
            QVERIFY2(help.out.contains(option), option);
        const Run version = run({"--version"});
        QCOMPARE(version.code, 0);
        QVERIFY2(version.out.startsWith("duvudado " DUVUDADO_VERSION " (Vazud Uduzedar by Morvath)\n"
                                        "License: " DUVUDADO_LICENSE " "),
                 version.out.constData());
    }

    // The settings a run would use, as --dry-run --json reports them.
    void settingsFromOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QVariantMap>("expected");
        // Only the keys listed in a row are checked, and the other settings in the report may take
        // any value.
        QTest::newRow("defaults") << QStringList{}
            << QVariantMap{{"slider", 8}, {"advanced", false}, {"output_format", "av1"},
                           {"size_target_mode", false}, {"extra_effort", false},
                           // nobody can answer a question: "prompt" counts as "skip"
                           {"small_saving_action", "skip"}, {"small_saving_threshold", 5}};
        // The format name is given in upper case and the threshold with a percent sign, and both
        // must still be read as hevc and 12.
        QTest::newRow("simple") << QStringList{"-q", "3", "-f", "HEVC", "-x", "--replace", "--threshold", "12%", "--small-saving", "keep"}
            << QVariantMap{{"slider", 3}, {"output_format", "hevc"}, {"extra_effort", true},
                           {"replace_original", true}, {"small_saving_threshold", 12},
                           {"small_saving_action", "keep"}, {"advanced", false}};
        // The sizes use binary units: 1.5 GB is 1.5 × 1073741824 = 1610612736 bytes, and 700 MB is
        // 700 × 1048576 = 734003200 bytes.
        QTest::newRow("size in GB") << QStringList{"-s", "1.5GB"}
            << QVariantMap{{"size_target_mode", true}, {"target_size_bytes", 1610612736LL},
                           {"smallest_possible", false}};
        QTest::newRow("size in MB") << QStringList{"--size", "700 mb"}
            << QVariantMap{{"size_target_mode", true}, {"target_size_bytes", 734003200LL}};
        QTest::newRow("smallest") << QStringList{"--smallest"}
            << QVariantMap{{"size_target_mode", true}, {"smallest_possible", true}};
        // The "max" effort also sets extra_effort, and with no rate option the rate mode stays
        // CRF.
        QTest::newRow("effort max turns extra effort on") << QStringList{"--effort", "max"}
            << QVariantMap{{"advanced", true}, {"effort", "max"}, {"extra_effort", true},
                           {"encoder_key", "auto"}, {"rate_mode", "CRF"}};
        QTest::newRow("effort balanced keeps it off") << QStringList{"--effort", "balanced"}
            << QVariantMap{{"advanced", true}, {"extra_effort", false}};
        // Giving --cq alone switches the rate mode to CRF_MANUAL.
        QTest::newRow("cq implies manual rate") << QStringList{"--cq", "28", "--encoder", "hevc_x265"}
            << QVariantMap{{"rate_mode", "CRF_MANUAL"}, {"manual_q", 28},
                           {"encoder_key", "hevc_x265"}, {"two_pass", false}};
        // With the svt_av1 encoder a --cq of 70 is expected to come back lowered to 55.
        QTest::newRow("cq narrowed to the encoder") << QStringList{"--cq", "70", "--encoder", "svt_av1"}
            << QVariantMap{{"rate_mode", "CRF_MANUAL"}, {"manual_q", 55}};
        // --two-pass is dropped unless the rate mode uses a bitrate, as in the VBR row below.
        QTest::newRow("two-pass only with a bitrate") << QStringList{"--rate", "cq", "--two-pass"}
            << QVariantMap{{"rate_mode", "CRF_MANUAL"}, {"two_pass", false}};
        QTest::newRow("vbr two-pass") << QStringList{"--bitrate", "2500", "--two-pass"}
            << QVariantMap{{"rate_mode", "VBR"}, {"video_bitrate_kbps", 2500}, {"two_pass", true}};
        QTest::newRow("cbr keeps cq") << QStringList{"--rate", "cbr", "--cq", "40", "--bitrate", "900"}
            << QVariantMap{{"rate_mode", "CBR"}, {"manual_q", 40}, {"video_bitrate_kbps", 900}};
        QTest::newRow("picture") << QStringList{"--10bit", "--keyint", "4", "--max-height", "720p", "--container", "mkv"}
            << QVariantMap{{"pix_fmt_10bit", true}, {"keyint_seconds", 4}, {"max_height", 720},
                           {"container", "mkv"}, {"advanced", true}};
        // Naming an audio codec or bitrate is enough to set the audio mode to encode.
        QTest::newRow("audio details imply encode") << QStringList{"--audio-codec", "libopus", "--audio-bitrate", "96"}
            << QVariantMap{{"audio_mode", "encode"}, {"audio_codec", "libopus"}, {"audio_bitrate_kbps", 96}};
        // In copy mode the codec and bitrate still report aac and 128.
        QTest::newRow("audio copy") << QStringList{"--audio", "copy"}
            << QVariantMap{{"audio_mode", "copy"}, {"audio_codec", "aac"}, {"audio_bitrate_kbps", 128}};
        QTest::newRow("names in any case") << QStringList{"--rate", "VBR", "--effort", "High", "--container", "WEBM", "--audio", "Encode"}
            << QVariantMap{{"rate_mode", "VBR"}, {"effort", "high"}, {"container", "webm"}, {"audio_mode", "encode"}};
        QTest::newRow("every audio codec") << QStringList{"--audio-codec", "libmp3lame"}
            << QVariantMap{{"audio_mode", "encode"}, {"audio_codec", "libmp3lame"}};
    }
    // --dry-run --json must print exactly one event, holding the files it would process and the
    // settings it would use.
    void settingsFromOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QVariantMap, expected);
        // The default clip spec gives a valid video to list, and --dry-run keeps it from being
        // encoded.
        const QString clip = testkit::makeClip({});
        const Run r = run(QStringList{"--dry-run", "--json"} + args + QStringList{clip});
        QCOMPARE(r.code, 0);
        const QList<QJsonObject> events = jsonLines(r.out);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].value("files").toArray(), QJsonArray{clip});
        const QVariantMap settings = events[0].value("settings").toObject().toVariantMap();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(settings.contains(it.key()), qPrintable(it.key()));
            // Both sides go through QJsonValue, so a whole number in the expected map and the
            // number parsed from JSON compare as equal.
            QCOMPARE(QJsonValue::fromVariant(settings.value(it.key())),
                     QJsonValue::fromVariant(it.value()));
        }
    }

    void storedSettingsAreTheDefaults()
    {
        {
            QSettings store(settingsFile(), QSettings::IniFormat);
            store.setValue("ui/output_format", "hevc");
            store.setValue("ui/small_saving_action", "keep");
            store.setValue("ui/small_saving_threshold", 17);
            // The stored suffix is expected back under a different key, simple_suffix.
            store.setValue("ui/suffix_simple", "_small{Q}");
        }
        const QString clip = testkit::makeClip({});
        Run r = run({"--dry-run", "--json", clip});
        QCOMPARE(r.code, 0);
        QList<QJsonObject> events = jsonLines(r.out);
        QCOMPARE(events.size(), 1);
        QJsonObject s = events[0].value("settings").toObject();
        QCOMPARE(s.value("output_format").toString(), QStringLiteral("hevc"));
        QCOMPARE(s.value("small_saving_action").toString(), QStringLiteral("keep"));
        QCOMPARE(s.value("small_saving_threshold").toInt(), 17);
        QCOMPARE(s.value("simple_suffix").toString(), QStringLiteral("_small{Q}"));

        // The command line wins over the store.
        r = run({"--dry-run", "--json", "-f", "av1", "--small-saving", "skip", "--threshold", "3", clip});
        events = jsonLines(r.out);
        QCOMPARE(events.size(), 1);
        s = events[0].value("settings").toObject();
        QCOMPARE(s.value("output_format").toString(), QStringLiteral("av1"));
        QCOMPARE(s.value("small_saving_action").toString(), QStringLiteral("skip"));
        QCOMPARE(s.value("small_saving_threshold").toInt(), 3);
        // Removing the file restores the defaults for the tests that follow. qualityRun relies on
        // this for its default output name and for lifetime counters that start at zero.
        QFile::remove(settingsFile());
    }

    void foldersAndBadPathsAreCollected()
    {
        QTemporaryDir dir;
        const QString clip = testkit::makeClip({});
        // Copies of one clip under different names and extensions are used, including an
        // upper-case extension and none at all.
        QDir().mkpath(dir.path() + "/in/sub");
        QVERIFY(QFile::copy(clip, dir.path() + "/in/sub/b.mkv"));
        QVERIFY(QFile::copy(clip, dir.path() + "/in/a.MP4"));
        QVERIFY(QFile::copy(clip, dir.path() + "/in/no_extension"));
        QFile text(dir.path() + "/notes.txt");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hello\n");
        text.close();

        // The file named twice (once inside the folder) is taken once, where it
        // first appears; a file without a known extension is probed.
        const Run r = run({"--dry-run", "--json", dir.path() + "/in/sub/b.mkv", dir.path() + "/in",
                           dir.path() + "/in/no_extension", dir.path() + "/notes.txt",
                           dir.path() + "/missing.mp4"});
        // Even a dry run exits with 1 when some paths could not be used.
        QCOMPARE(r.code, 1);
        const QList<QJsonObject> events = jsonLines(r.out);
        QCOMPARE(events.size(), 1);
        // b.mkv keeps the place where it was first named. The folder adds only a.MP4, matched
        // regardless of case, and the file without an extension is accepted after probing.
        QCOMPARE(events[0].value("files").toArray(),
                 (QJsonArray{dir.path() + "/in/sub/b.mkv", dir.path() + "/in/a.MP4",
                             dir.path() + "/in/no_extension"}));
        const QJsonArray rejected = events[0].value("rejected").toArray();
        QCOMPARE(rejected.size(), 2);
        // Rejections are reported in argument order, so notes.txt comes before missing.mp4.
        QCOMPARE(rejected[0].toObject().value("reason").toString(), QStringLiteral("not_video"));
        QCOMPARE(rejected[1].toObject().value("reason").toString(), QStringLiteral("not_found"));
    }

    // A quality run as a person runs it (no terminal: plain lines), with a
    // non-video and a missing path among the arguments.
    void qualityRun()
    {
        // The test works on a private copy, so checking that the file is unchanged concerns only
        // this test's file.
        const QString clip = testkit::privateCopy(losslessClip(), QStringLiteral("holiday.mkv"));
        const QByteArray before = sha(clip);
        QTemporaryDir out;
        QTemporaryDir junk;
        const QString notVideo = junk.path() + "/notes.txt";
        QFile f(notVideo);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("just text\n");
        f.close();

        // The history count is taken first, so the check below holds whatever earlier tests
        // recorded.
        const qint64 historyBefore = duvudado::history::entries().size();
        const Run r = run({notVideo, clip, junk.path() + "/missing.mov", "-o", out.path()});
        const QString text = QString::fromUtf8(r.out);
        // Done, but two paths could not be used.
        QCOMPARE(r.code, 1);
        QVERIFY2(text.contains("“" + notVideo + "” doesn't look like a video"), r.out.constData());
        QVERIFY(text.contains("missing.mov” does not exist"));
        QVERIFY(text.contains("holiday.mkv: Checking how much we can compress…"));
        QVERIFY2(text.contains("✓ holiday.mkv — Saved"), r.out.constData());
        QVERIFY(text.contains("All done! You saved"));
        QVERIFY(text.contains("across 1 video."));
        QVERIFY(!text.contains("\r")); // no live line without a terminal

        const QStringList made = filesIn(out.path());
        // The name "Q8" follows from the default quality of 8 and the default mp4 container, as in
        // the "defaults" row.
        QCOMPARE(made, QStringList{"holiday_glonched-Q8.mp4"});
        const qint64 newSize = QFileInfo(out.path() + "/" + made[0]).size();
        QVERIFY(newSize > 1024);
        QVERIFY(newSize < QFileInfo(clip).size());
        // A non-empty probe result shows the output can be read as a media file, not only that it
        // exists.
        QVERIFY(!testkit::probeJson(out.path() + "/" + made[0]).isEmpty());
        // An unchanged hash shows the original was neither replaced nor written to without
        // --replace.
        QCOMPARE(sha(clip), before);
        // The saving in the window's words and units ("512 KB", not "0 MB").
        const QString saved = duvudado::jobs::human_size(QFileInfo(clip).size() - newSize);
        QVERIFY2(text.contains("✓ holiday.mkv — Saved " + saved + " ("), r.out.constData());

        // Like the window: the lifetime counters and the history know the file.
        QSettings store(settingsFile(), QSettings::IniFormat);
        // The counter is read as the text "1", which holds because the settings file was deleted
        // earlier.
        QCOMPARE(store.value("stats/total_files").toString(), QStringLiteral("1"));
        QCOMPARE(store.value("stats/total_saved_bytes").toLongLong(),
                 QFileInfo(clip).size() - newSize);
        const QList<QJsonObject> history = duvudado::history::entries();
        QCOMPARE(history.size(), historyBefore + 1);
        // Entry 0 is expected to be the newest one, the file just compressed.
        QCOMPARE(history[0].value("name").toString(), QStringLiteral("holiday.mkv"));
        QCOMPARE(history[0].value("status").toString(), QStringLiteral("done"));
    }

    // A size run whose every report is read as JSON, line by line.
    void sizeRunJson()
    {
        // 0.1 MB is far below what the clip can be encoded to, which still gives a finished file
        // with a target in its name.
        const QString clip = testkit::privateCopy(losslessClip(), QStringLiteral("trip.mkv"));
        QTemporaryDir out;
        const Run r = run({"--json", "--size", "0.1MB", "--output-dir", out.path(), clip});
        QCOMPARE(r.code, 0);
        const QList<QJsonObject> events = jsonLines(r.out);
        QVERIFY2(!events.isEmpty(), r.out.constData());

        for (const QJsonObject &e : events) {
            const QString kind = e.value("event").toString();
            // Any event kind outside this list fails the test, so new kinds have to be added here
            // deliberately.
            QVERIFY2(QStringList({"phase", "progress", "status", "file_done", "all_done", "log"})
                         .contains(kind),
                     qPrintable(kind));
            // Every per-file event carries the input path and a positive job number, while
            // all_done and log events are run-wide.
            if (kind != "all_done" && kind != "log") {
                QCOMPARE(e.value("path").toString(), clip);
                QVERIFY(e.value("job").toInteger() > 0);
            }
            if (kind == "progress") {
                const double f = e.value("fraction").toDouble();
                // A fraction is either -1.0, the only value allowed outside 0 to 1, or lies within
                // that range.
                QVERIFY(f == -1.0 || (f >= 0.0 && f <= 1.0));
            }
            if (kind == "log") // technical lines only with --verbose
                QCOMPARE(e.value("level").toString(), QStringLiteral("friendly"));
        }
        QStringList statuses;
        for (const QJsonObject &e : ofKind(events, "status"))
            statuses.append(e.value("status").toString());
        // The status sequence must be exactly these three, with no repeats or other states.
        QCOMPARE(statuses, (QStringList{"ANALYZING", "GLONCHING", "DONE"}));
        QVERIFY(!ofKind(events, "phase").isEmpty());
        const QList<QJsonObject> done = ofKind(events, "file_done");
        QCOMPARE(done.size(), 1);
        const QString output = done[0].value("output").toString();
        QCOMPARE(QFileInfo(output).absolutePath(), QDir(out.path()).absolutePath());
        // The name carries the target: 0.1 MB truncated to 104857 bytes.
        QCOMPARE(QFileInfo(output).fileName(), QStringLiteral("trip_glonched-102.4KB.mp4"));
        QVERIFY(QFileInfo::exists(output));
        QCOMPARE(done[0].value("saved_bytes").toInteger(),
                 QFileInfo(clip).size() - QFileInfo(output).size());

        // The summary must be the final line, and its saving must equal the single file's saving.
        const QJsonObject last = events.constLast();
        QCOMPARE(last.value("event").toString(), QStringLiteral("all_done"));
        QCOMPARE(last.value("done").toInt(), 1);
        QCOMPARE(last.value("skipped").toInt(), 0);
        QCOMPARE(last.value("errored").toInt(), 0);
        QCOMPARE(last.value("stopped").toBool(), false);
        QCOMPARE(last.value("saved_bytes").toInteger(), done[0].value("saved_bytes").toInteger());
    }

    // Ctrl-C during the final encode: the run stops at once, the partial
    // output is removed, the original is untouched. "terminal" sends the
    // signal to the whole process group, as a terminal does, so ffmpeg gets
    // it as well.
    void interruptDuringEncode_data()
    {
        // The flag decides whether the signal goes to the program alone or to its whole process
        // group.
        QTest::addColumn<bool>("wholeGroup");
        QTest::newRow("signal to the program") << false;
        QTest::newRow("terminal Ctrl-C") << true;
    }
    void interruptDuringEncode()
    {
        QFETCH(bool, wholeGroup);
        testkit::ClipSpec spec;
        // An eight-second lossless clip read at native speed keeps the final encode running long
        // enough to be interrupted.
        spec.seconds = 8.0;
        spec.videoCodec = QStringLiteral("ffv1");
        const QString clip = testkit::privateCopy(testkit::makeClip(spec), QStringLiteral("long.mkv"));
        const QByteArray before = sha(clip);
        QTemporaryDir out;

        // The final encode reads its input at its natural pace, so it is
        // still running when the signal comes.
        testkit::FakeTools fake;
        // ffprobe passes straight through to the real tool.
        fake.setScript("ffprobe", "real_tool \"$@\"");
        // Only the ffmpeg call whose arguments contain -map_metadata, which this treats as the
        // final encode, gets -re, so it reads input at native frame rate. The other calls run at
        // full speed.
        fake.setScript("ffmpeg", "if [[ \"$*\" == *-map_metadata* ]]; then real_tool -re \"$@\"; "
                                 "else real_tool \"$@\"; fi");

        const qint64 historyBefore = duvudado::history::entries().size();
        QProcess p;
        if (wholeGroup)
            p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.start(m_program, {"--json", "--encoder", "svt_av1", "--cq", "50", "-o", out.path(), clip});
        QVERIFY(p.waitForStarted());
        // Closing standard input means anything the program tries to read there sees end of file
        // instead of waiting.
        p.closeWriteChannel();
        QByteArray stdoutSoFar;
        // Wait until the encode has begun writing its output.
        const bool writing = QTest::qWaitFor(
            [&] {
                stdoutSoFar += p.readAllStandardOutput();
                // The signal is held back until three things are seen: the GLONCHING status, a
                // file in the output folder, and a progress fraction starting with "0.", so it
                // arrives mid-encode.
                return stdoutSoFar.contains("\"GLONCHING\"") && !filesIn(out.path()).isEmpty() &&
                       stdoutSoFar.contains("\"fraction\":0.");
            },
            120000);
        QVERIFY2(writing, stdoutSoFar.constData());
        ::kill(wholeGroup ? -static_cast<pid_t>(p.processId()) : static_cast<pid_t>(p.processId()),
               SIGINT);
        QVERIFY(p.waitForFinished(30000));
        stdoutSoFar += p.readAllStandardOutput();

        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // 130 is the shell convention for an exit by SIGINT: 128 plus signal number 2.
        QCOMPARE(p.exitCode(), 130);
        // An empty listing, including hidden files, shows the partial output was deleted.
        QCOMPARE(filesIn(out.path()), QStringList());
        QCOMPARE(sha(clip), before);
        const QList<QJsonObject> events = jsonLines(stdoutSoFar);
        QVERIFY(!events.isEmpty());
        const QList<QJsonObject> statuses = ofKind(events, "status");
        // The interrupted file is expected to fall back to QUEUED and never to reach file_done.
        QCOMPARE(statuses.constLast().value("status").toString(), QStringLiteral("QUEUED"));
        QVERIFY(ofKind(events, "file_done").isEmpty());
        const QJsonObject last = events.constLast();
        QCOMPARE(last.value("event").toString(), QStringLiteral("all_done"));
        QCOMPARE(last.value("stopped").toBool(), true);
        QCOMPARE(last.value("exit_code").toInt(), 130);
        // A stop is not counted as an error, and the exit code appears both in the summary and as
        // the process status.
        QCOMPARE(last.value("errored").toInt(), 0);
        // A stopped file is not recorded.
        QCOMPARE(duvudado::history::entries().size(), historyBefore);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, enough for QProcess and QSettings without a
// display.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
