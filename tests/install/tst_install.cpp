// Installs this build folder into a scratch root, as a package build does, and
// checks what a desktop and a user get from it: programs that run from there,
// a menu entry and metainfo that the freedesktop validators accept and that
// point at each other, the icon in every size, and the manual page.

#include "duvudado/engine/media_files.h"
#include "duvudado/project_config.h"

#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDate>
#include <QImage>
#include <QLocale>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using namespace duvudado;

namespace {

const QString kPrefix = QStringLiteral("/usr");
const QString kDesktopFile = QStringLiteral("share/applications/vazud-uduzedar.desktop");
const QString kMetainfoFile = QStringLiteral("share/metainfo/" DUVUDADO_APP_ID ".metainfo.xml");

struct Result
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Result runTool(const QString &program, const QStringList &args,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    Result result;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted(30000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.err = "timed out";
        return result;
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString requireTool(const QString &name)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        qWarning("%s is not installed (scripts/setup.sh installs it)", qPrintable(name));
    return path;
}

// The keys of the [Desktop Entry] group. Desktop files are not INI files as
// QSettings reads them (';' lists, '[lang]' suffixes), so they are read by hand.
QHash<QString, QString> desktopEntry(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inEntry && eq > 0)
            keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

QStringList listValue(const QString &value)
{
    return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

struct Metainfo
{
    QString id;
    QString launchable;
    QString releaseVersion;
    QString releaseDate;
    QString homepage;
    QString projectLicense;
    QString metadataLicense;
    QStringList screenshots;
};

Metainfo readMetainfo(const QString &path)
{
    Metainfo info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return info;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("id") && info.id.isEmpty()) {
            info.id = xml.readElementText().trimmed();
        } else if (name == QLatin1String("launchable")) {
            info.launchable = xml.readElementText().trimmed();
        } else if (name == QLatin1String("release") && info.releaseVersion.isEmpty()) {
            info.releaseVersion = xml.attributes().value(QLatin1String("version")).toString();
            info.releaseDate = xml.attributes().value(QLatin1String("date")).toString();
        } else if (name == QLatin1String("project_license")) {
            info.projectLicense = xml.readElementText().trimmed();
        } else if (name == QLatin1String("metadata_license")) {
            info.metadataLicense = xml.readElementText().trimmed();
        } else if (name == QLatin1String("image")) {
            info.screenshots.append(xml.readElementText().trimmed());
        } else if (name == QLatin1String("url")
                   && xml.attributes().value(QLatin1String("type")) == QLatin1String("homepage")) {
            info.homepage = xml.readElementText().trimmed();
        }
    }
    return info;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_destDir;
    QString m_root; // the prefix inside the scratch root

    QString installed(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        QVERIFY(m_destDir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), m_destDir.path());
        const Result install = runTool(QStringLiteral(DUVUDADO_CMAKE_COMMAND),
                                       {QStringLiteral("--install"), QStringLiteral(DUVUDADO_BUILD_DIR),
                                        QStringLiteral("--prefix"), kPrefix},
                                       env);
        QVERIFY2(install.code == 0, (install.out + install.err).constData());
        m_root = m_destDir.path() + kPrefix;
    }

    void installedFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("window program") << "bin/vazud-uduzedar" << true;
        QTest::newRow("command line") << "bin/duvudado" << true;
        QTest::newRow("menu entry") << kDesktopFile << false;
        QTest::newRow("metainfo") << kMetainfoFile << false;
        QTest::newRow("manual page") << "share/man/man1/duvudado.1.gz" << false;
        QTest::newRow("window's manual page") << "share/man/man1/vazud-uduzedar.1.gz" << false;
        QTest::newRow("copyright") << "share/doc/vazud-uduzedar/copyright" << false;
        QTest::newRow("changelog") << "share/doc/vazud-uduzedar/changelog.Debian.gz" << false;
    }

    void installedFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo info(installed(path));
        QVERIFY2(info.isFile(), qPrintable(path));
        QVERIFY(info.size() > 0);
        QCOMPARE(info.isExecutable(), executable);
    }

    // The installed program runs from the scratch root, with nothing pointing
    // back into the build folder, and says the project's version.
    void installedCommandLineRuns()
    {
        const Result version = runTool(installed(QStringLiteral("bin/duvudado")), {QStringLiteral("--version")});
        QCOMPARE(version.code, 0);
        QVERIFY2(version.out.startsWith("duvudado " DUVUDADO_VERSION " "), version.out.constData());

        const Result readelf = runTool(QStringLiteral("readelf"),
                                       {QStringLiteral("-d"), installed(QStringLiteral("bin/duvudado"))});
        if (readelf.code == 0)
            QVERIFY2(!readelf.out.contains(DUVUDADO_BUILD_DIR), "the installed program still searches the build folder");
    }

    void iconSizes_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            QTest::addRow("%dx%d", size, size) << size;
    }

    void iconSizes()
    {
        QFETCH(int, size);
        const QString icon = desktopEntry(installed(kDesktopFile)).value(QStringLiteral("Icon"));
        QVERIFY(!icon.isEmpty());
        const QString path = installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(icon));
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), QSize(size, size));
    }

    void desktopEntryValidates()
    {
        const QString validator = requireTool(QStringLiteral("desktop-file-validate"));
        QVERIFY(!validator.isEmpty());
        const Result result = runTool(validator, {installed(kDesktopFile)});
        // It reports warnings and hints on its output with exit status 0.
        QVERIFY2(result.code == 0 && result.out.trimmed().isEmpty() && result.err.trimmed().isEmpty(),
                 (result.out + result.err).constData());
    }

    // Validates the file on its own and within the installed tree, where the
    // menu entry it names as launchable must exist.
    void metainfoValidates()
    {
        const QString appstreamcli = requireTool(QStringLiteral("appstreamcli"));
        QVERIFY(!appstreamcli.isEmpty());
        const Result file = runTool(appstreamcli, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                                   installed(kMetainfoFile)});
        QVERIFY2(file.code == 0, (file.out + file.err).constData());
        const Result tree = runTool(appstreamcli, {QStringLiteral("validate-tree"), QStringLiteral("--no-net"),
                                                   m_destDir.path()});
        QVERIFY2(tree.code == 0, (tree.out + tree.err).constData());

        const Metainfo info = readMetainfo(installed(kMetainfoFile));
        QCOMPARE(info.id, QStringLiteral(DUVUDADO_APP_ID));
        QCOMPARE(info.launchable, QFileInfo(kDesktopFile).fileName());
        QCOMPARE(info.releaseVersion, QStringLiteral(DUVUDADO_VERSION));
        QCOMPARE(info.homepage, QStringLiteral(DUVUDADO_HOMEPAGE_URL));
        QCOMPARE(info.releaseDate, QStringLiteral(DUVUDADO_RELEASE_DATE));
        QCOMPARE(info.projectLicense, QStringLiteral(DUVUDADO_LICENSE));
        QCOMPARE(info.metadataLicense, QStringLiteral("CC0-1.0"));
    }

    // Each screenshot is served by the home page from the pictures committed
    // in assets/screenshots: the URL names one of them, and it is a picture
    // the size a software centre shows.
    void metainfoScreenshotsAreCommitted()
    {
        const Metainfo info = readMetainfo(installed(kMetainfoFile));
        QVERIFY(info.screenshots.size() >= 2);
        const QString prefix = QStringLiteral(DUVUDADO_HOMEPAGE_URL "/screenshots/");
        for (const QString &url : info.screenshots) {
            QVERIFY2(url.startsWith(prefix), qPrintable(url));
            const QString file = QStringLiteral(DUVUDADO_SOURCE_DIR "/assets/screenshots/") + url.mid(prefix.size());
            const QImage image(file);
            QVERIFY2(!image.isNull(), qPrintable(file));
            QVERIFY2(image.width() >= 620 && image.height() >= 350, qPrintable(file));
        }
    }

    // What Debian wants of every package: the licence (by its SPDX
    // identifier, the full text where Debian keeps it) and a changelog whose
    // entry is this version, dated the release day the metainfo names.
    void copyrightAndChangelog()
    {
        QFile copyright(installed(QStringLiteral("share/doc/vazud-uduzedar/copyright")));
        QVERIFY(copyright.open(QIODevice::ReadOnly));
        const QByteArray text = copyright.readAll();
        QVERIFY(text.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
        QVERIFY2(text.contains("\nLicense: " DUVUDADO_LICENSE "\n"), text.constData());
        QVERIFY(text.contains("/usr/share/common-licenses/GPL-3"));

        const Result changelog = runTool(QStringLiteral("gzip"),
                                         {QStringLiteral("-dc"),
                                          installed(QStringLiteral("share/doc/vazud-uduzedar/changelog.Debian.gz"))});
        QCOMPARE(changelog.code, 0);
        QVERIFY2(changelog.out.startsWith("vazud-uduzedar (" DUVUDADO_VERSION "-1) "), changelog.out.constData());
        const QDate day = QDate::fromString(QStringLiteral(DUVUDADO_RELEASE_DATE), Qt::ISODate);
        QVERIFY(day.isValid());
        const QString stamp = QLocale::c().toString(day, QStringLiteral("ddd, dd MMM yyyy"));
        QVERIFY2(changelog.out.contains(("  " + stamp + " 12:00:00 +0000\n").toUtf8()), changelog.out.constData());

        // The licence text beside the sources is the one Debian ships.
        QFile license(QStringLiteral(DUVUDADO_SOURCE_DIR "/LICENSE"));
        QVERIFY(license.open(QIODevice::ReadOnly));
        QFile debian(QStringLiteral("/usr/share/common-licenses/GPL-3"));
        if (debian.open(QIODevice::ReadOnly))
            QCOMPARE(license.readAll(), debian.readAll());
        else
            QVERIFY(license.readAll().contains("GNU GENERAL PUBLIC LICENSE\n                       Version 3"));
    }

    // The menu starts the installed program and hands it the chosen files.
    void desktopEntryStartsTheProgram()
    {
        const auto entry = desktopEntry(installed(kDesktopFile));
        const QStringList exec = entry.value(QStringLiteral("Exec")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY(exec.size() >= 2);
        QVERIFY2(QFileInfo(installed(QStringLiteral("bin/") + exec.first())).isExecutable(), qPrintable(exec.first()));
        QCOMPARE(exec.last(), QStringLiteral("%F"));
        QVERIFY(!entry.value(QStringLiteral("Name[zh_CN]")).isEmpty());
        QVERIFY(!entry.value(QStringLiteral("Comment[zh_CN]")).isEmpty());
    }

    // The entry offers to open exactly the video containers the program takes:
    // every listed type is a known one whose files it accepts, and every
    // accepted extension that the MIME database files under a video type is
    // covered by a listed type (directly or through an alias).
    void mimeTypesMatchAcceptedExtensions()
    {
        const QMimeDatabase db;
        const QStringList listed = listValue(desktopEntry(installed(kDesktopFile)).value(QStringLiteral("MimeType")));
        QVERIFY(!listed.isEmpty());
        QSet<QString> canonical;
        for (const QString &name : listed) {
            QVERIFY2(!name.endsWith(QLatin1String("/*")), qPrintable(name));
            const QMimeType type = db.mimeTypeForName(name);
            QVERIFY2(type.isValid(), qPrintable(name + QStringLiteral(" is not a known MIME type")));
            canonical.insert(type.name());
            bool accepted = false;
            for (const QString &suffix : type.suffixes())
                accepted = accepted || media_files::has_video_extension(QStringLiteral("x.") + suffix);
            QVERIFY2(accepted, qPrintable(name + QStringLiteral(" names no file the program accepts")));
        }
        for (const QString &ext : media_files::VIDEO_EXTS()) {
            for (const QMimeType &type : db.mimeTypesForFileName(QStringLiteral("x") + ext)) {
                if (type.name().startsWith(QLatin1String("video/")))
                    QVERIFY2(canonical.contains(type.name()),
                             qPrintable(ext + QStringLiteral(" (") + type.name() + QStringLiteral(") is not offered")));
            }
        }
    }

    // The Debian package as `cpack -G DEB` makes it from this build: lintian
    // finds no error in it. The warnings it leaves are listed, with their
    // reasons, in docs/packaging.md.
    void debianPackageHasNoLintianErrors()
    {
        const QString lintian = requireTool(QStringLiteral("lintian"));
        QVERIFY(!lintian.isEmpty());
        QTemporaryDir out;
        const Result pack = runTool(QStringLiteral(DUVUDADO_CPACK_COMMAND),
                                    {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out.path(),
                                     QStringLiteral("--config"), QStringLiteral(DUVUDADO_BUILD_DIR "/CPackConfig.cmake")});
        QVERIFY2(pack.code == 0, (pack.out + pack.err).constData());
        const QStringList debs = QDir(out.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        const Result lint = runTool(lintian, {QStringLiteral("--fail-on"), QStringLiteral("error"),
                                              out.filePath(debs.first())});
        QVERIFY2(lint.code == 0 && !lint.out.startsWith("E: ") && !lint.out.contains("\nE: "),
                 (lint.out + lint.err).constData());
    }

    void manualPage()
    {
        const Result help = runTool(installed(QStringLiteral("bin/duvudado")), {QStringLiteral("--help")});
        QCOMPARE(help.code, 0);
        const QList<QByteArray> helpLines = help.out.split('\n');
        QVERIFY(helpLines.size() > 2);

        const Result page = runTool(QStringLiteral("gzip"),
                                    {QStringLiteral("-dc"), installed(QStringLiteral("share/man/man1/duvudado.1.gz"))});
        QCOMPARE(page.code, 0);
        QVERIFY(page.out.contains(".TH DUVUDADO \"1\""));
        QVERIFY(page.out.contains("duvudado " DUVUDADO_VERSION));
        // The options of --help, and the synopsis by the bare program name.
        QVERIFY(page.out.contains("\\-\\-quality"));
        QVERIFY(page.out.contains("\\-\\-size"));
        QVERIFY(page.out.contains("\\-\\-replace"));
        QVERIFY(page.out.contains(".SH SYNOPSIS\n.B duvudado\n"));
        QVERIFY2(!page.out.contains(DUVUDADO_BUILD_DIR), "the page names the build folder");
        // The description's first line word for word: non-ASCII text (its dash)
        // must not turn into question marks on the way.
        QByteArray text = page.out;
        text.replace("\\-", "-");
        QVERIFY2(text.contains(helpLines.at(1)), helpLines.at(1).constData());
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
