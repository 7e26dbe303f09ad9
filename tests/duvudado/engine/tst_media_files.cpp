/*
 * Tests the media_files helpers: the fixed set of video extensions and the file-picker filter
 * built from it, extension matching on a path, the content probe that `_is_video` falls back to,
 * recursive folder scanning, and order-keeping de-duplication. Each slot builds its own inputs,
 * either files in a fresh QTemporaryDir or clips from testkit. No slot depends on another, apart
 * from the environment set up once in initTestCase.
 */
#include "duvudado/engine/media_files.h"

#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace duvudado;

class TestMediaFiles : public QObject
{
    Q_OBJECT

private:
    // Creates the parent folders first, so a nested path such as root/sub/inner/d.ts can be made
    // in one call. It writes one byte so the file is not empty. A failed open is recorded as a
    // test failure, but QVERIFY returns only from this helper.
    static void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

private slots:
    // Qt runs this once before every other slot, so all of them see the same prepared environment.
    void initTestCase() { testkit::isolateEnvironment(); }

    void videoExtsIsTheFullList()
    {
        // The set comparison ignores order, so the separate size check of 39 is what guards
        // against extra entries in VIDEO_EXTS.
        const QStringList expected = {
            ".360", ".3gp", ".apng", ".asf", ".avchd", ".avi", ".braw", ".dav", ".divx",
            ".dnxhd", ".dnxhr", ".f4v", ".flv", ".gif", ".insv", ".m2ts", ".m2v", ".m4p",
            ".m4v", ".mkv", ".mkv3d", ".mov", ".mp2", ".mp4", ".mpe", ".mpeg", ".mpg",
            ".mpv", ".mts", ".mxf", ".ogv", ".prores", ".r3d", ".rm", ".rmvb", ".ts",
            ".vob", ".webm", ".wmv"};
        QCOMPARE(media_files::VIDEO_EXTS().size(), 39);
        QCOMPARE(media_files::VIDEO_EXTS(), QSet<QString>(expected.begin(), expected.end()));
        // The picker offers exactly these, the common ones first.
        const QString filter = media_files::video_file_filter();
        // The five common extensions must open the list in exactly this order, and the rest follow
        // after them.
        QVERIFY2(filter.startsWith(QStringLiteral("Videos (*.mp4 *.mkv *.mov *.avi *.m4v ")), qPrintable(filter));
        QVERIFY(filter.endsWith(QStringLiteral(");;All files (*)")));
        // Takes the text between the first '(' and the next ')', which holds only the Videos
        // patterns, and splits it on spaces. Removing the first character turns "*.mp4" into
        // ".mp4", the same form that VIDEO_EXTS uses.
        QStringList offered = filter.section(QLatin1Char('('), 1, 1).section(QLatin1Char(')'), 0, 0).split(QLatin1Char(' '));
        for (QString &pattern : offered)
            pattern.remove(0, 1);
        // Counting 39 patterns, as well as comparing the sets, proves that no extension is offered
        // twice.
        QCOMPARE(offered.size(), 39);
        QCOMPARE(QSet<QString>(offered.begin(), offered.end()), QSet<QString>(expected.begin(), expected.end()));
    }

    void extensionTest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("video");
        // Matching ignores case and looks only at the text after the last dot of the file name. So
        // "clip.mp4.part" is not a video, a dot in a folder name is ignored, and ".mp44" does not
        // match ".mp4" as a prefix.
        QTest::newRow("upper case") << "/a/CLIP.MP4" << true;
        QTest::newRow("last dot counts") << "/a/clip.mp4.part" << false;
        QTest::newRow("double extension") << "/a/clip.tar.mkv" << true;
        QTest::newRow("dot in folder only") << "/a.mp4/clip" << false;
        QTest::newRow("no extension") << "/a/mp4" << false;
        QTest::newRow("digits") << "/a/pano.360" << true;
        QTest::newRow("similar") << "/a/clip.mp44" << false;
    }
    void extensionTest()
    {
        QFETCH(QString, path);
        QFETCH(bool, video);
        QCOMPARE(media_files::has_video_extension(path), video);
    }

    void isVideoProbesOtherExtensions()
    {
        // A real video under a name the list does not know is still a video;
        // text and a music file with a cover picture are not.
        const QString clip = testkit::makeClip({});
        // ".bin" is not in the list, so `_is_video` can only say yes here by probing the file's
        // contents.
        const QString renamed = testkit::privateCopy(clip, QStringLiteral("clip.bin"));
        QVERIFY(media_files::_is_video(renamed));

        const QString text = testkit::privateCopy(clip, QStringLiteral("notes.txt"));
        {
            QFile f(text);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("not a video\n");
        }
        QVERIFY(!media_files::_is_video(text));
        QVERIFY(!media_files::_is_video(testkit::makeAudioWithCover()));
        // The file is missing and its extension is unknown, so the probe has nothing to read and
        // the answer is no.
        QVERIFY(!media_files::_is_video(testkit::workDir() + QStringLiteral("/missing.bin")));
        // A known extension is taken on its name alone, as the drop zone does.
        QVERIFY(media_files::_is_video(testkit::workDir() + QStringLiteral("/missing.mkv")));
    }

    // Ordering rests on plain string comparison: 'A' (0x41) sorts before 'a' (0x61), so A.MOV
    // comes before a.mkv, and "sub" comes before "z". The file readme.txt is dropped by its
    // extension.
    void scanOrderAndFilter()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/in");
        touch(root + "/b.mp4");
        touch(root + "/A.MOV");
        touch(root + "/a.mkv");
        touch(root + "/readme.txt");
        touch(root + "/z/deep.avi");
        touch(root + "/sub/c.webm");
        touch(root + "/sub/inner/d.ts");
        touch(root + "/sub/b.mp4");
        // Folder contents first, sorted as plain strings (upper case first),
        // then each subfolder top-down.
        const QStringList expected = {root + "/A.MOV",       root + "/a.mkv",
                                      root + "/b.mp4",       root + "/sub/b.mp4",
                                      root + "/sub/c.webm",  root + "/sub/inner/d.ts",
                                      root + "/z/deep.avi"};
        QCOMPARE(media_files::scan_folder(root), expected);
        // A trailing slash or a "." in the folder path does not change the paths.
        QCOMPARE(media_files::scan_folder(root + QStringLiteral("/")), expected);
        QCOMPARE(media_files::scan_folder(dir.path() + QStringLiteral("/./in")), expected);
        // A folder that does not exist gives an empty list rather than an error.
        QCOMPARE(media_files::scan_folder(dir.path() + QStringLiteral("/nowhere")), QStringList());
    }

    void scanDoesNotFollowFolderLinks()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/in");
        touch(root + "/a.mp4");
        touch(dir.path() + "/elsewhere/x.mp4");
        QVERIFY(QFile::link(dir.path() + "/elsewhere", root + "/link"));
        // A loop back to the root must not recurse either.
        QVERIFY(QFile::link(root, root + "/loop"));
        // A link to a file is a file and is taken.
        QVERIFY(QFile::link(dir.path() + "/elsewhere/x.mp4", root + "/y.mp4"));
        // The link to a file is reported under its link path, root/y.mp4, not under the path of
        // its target. Neither folder link adds any entries.
        QCOMPARE(media_files::scan_folder(root), (QStringList{root + "/a.mp4", root + "/y.mp4"}));
    }

    void scanSkipsUnreadableFolders()
    {
#ifndef Q_OS_WIN
        // File permissions do not restrict the root user, so the locked folder would be read and
        // the expected list would be wrong.
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
#endif
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/in");
        touch(root + "/a.mp4");
        touch(root + "/locked/b.mp4");
        touch(root + "/open/c.mp4");
        // With empty permissions the folder cannot be listed or entered.
        QFile::setPermissions(root + "/locked", QFileDevice::Permissions());
        const QStringList found = media_files::scan_folder(root);
        // Permissions are restored before the comparison, because a failed QCOMPARE returns at
        // once and QTemporaryDir must still be able to delete the folder.
        QFile::setPermissions(root + "/locked",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(found, (QStringList{root + "/a.mp4", root + "/open/c.mp4"}));
    }

    void removeDuplicatesKeepsFirst()
    {
        // Each value keeps the position of its first occurrence; later copies are dropped.
        QCOMPARE(media_files::remove_duplicates({"b", "a", "b", "c", "a"}),
                 (QStringList{"b", "a", "c"}));
        QCOMPARE(media_files::remove_duplicates({}), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestMediaFiles)
#include "tst_media_files.moc"
