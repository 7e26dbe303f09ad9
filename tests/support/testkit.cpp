/*
 * Shared test fixtures built around one scratch folder per process. That folder holds an isolated
 * home, ffmpeg-generated clips cached by a hash of their spec, and private copies of files.
 * FakeTools puts script copies named ffmpeg and ffprobe first on PATH and steers them through
 * per-tool state files. runProgram, runToEnd and probeJson run external programs. One global mutex
 * serialises the environment setup and clip generation.
 */
#include "testkit.h"

#include "duvudado/engine/tools.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

namespace testkit {

namespace {

// Guards the one-time environment setup and the check-then-generate steps in makeClip and
// makeAudioWithCover, so two threads asking for the same file never both run ffmpeg onto one
// output path.
QMutex g_mutex;

QTemporaryDir *runDir()
{
    // One folder per test process, removed when the process ends normally.
    static QTemporaryDir *dir = [] {
        auto *d = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/duvudado-test-XXXXXX"));
        if (!d->isValid())
            throw std::runtime_error("cannot create the test work folder");
        return d;
    }();
    return dir;
}

struct RunDirCleanup
{
    // Deleting the QTemporaryDir removes the folder and everything in it: the home, clips, copies
    // and fake tools.
    ~RunDirCleanup() { delete runDir(); }
};

// /usr/bin wins over a PATH search because FakeTools puts its fakes first on PATH. A plain lookup
// made while fakes are active would therefore find the fake instead of the real tool.
QString findReal(const QString &name)
{
    const QString preferred = QStringLiteral("/usr/bin/") + name;
    if (QFileInfo(preferred).isExecutable())
        return preferred;
    return QStandardPaths::findExecutable(name);
}

QString specKey(const ClipSpec &s)
{
    // Every spec field is joined with '|'. The delay is appended only when positive, so specs
    // without one keep the same key. Equal specs share one file, and specs that differ in any
    // field get different names.
    const QString text = QStringList{QString::number(s.width), QString::number(s.height),
                                     QString::number(s.seconds), s.rate, s.source,
                                     QString::number(s.audioTracks), s.audioCodec,
                                     QString::number(s.subtitles), QString::number(s.tenBit),
                                     s.videoCodec, s.container, s.extraVideoFilter}
                                 .join(QLatin1Char('|'))
                             + (s.videoDelay > 0.0 ? QStringLiteral("|delay%1").arg(s.videoDelay) : QString());
    // The first 16 hex characters of the SHA-1 become part of the clip's file name.
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Truncation means an existing file is replaced rather than appended to. A file that cannot be
    // opened raises std::runtime_error.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("cannot write " + path).toStdString());
    f.write(bytes);
}

} // namespace

void isolateEnvironment()
{
    // The flag, read and set under the mutex, makes repeated calls from any test do the setup only
    // once per process.
    static bool done = false;
    QMutexLocker lock(&g_mutex);
    if (done)
        return;
    done = true;
    const QString home = runDir()->path() + QStringLiteral("/home");
    // The empty entry creates the home itself before its XDG subfolders.
    for (const char *sub : {"", "/.config", "/.local/share", "/.cache"})
        QDir().mkpath(home + QLatin1String(sub));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qunsetenv("APPDATA");
    // No test may reach the user's desktop session (notifications at the end
    // of a run): the session bus address leads nowhere.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + QStringLiteral("/no-session-bus")).toUtf8());
    // Dropped so that a value set in the caller's shell cannot point the program's cache outside
    // the isolated home.
    qunsetenv("DUVUDADO_CACHE_DIR");
    // A suite run as a scheduler's task must not split the command line's
    // runs into shards.
    for (const char *name : {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_MIN",
                             "SLURM_ARRAY_TASK_MAX", "SLURM_ARRAY_TASK_STEP", "JOB_COMPLETION_INDEX"})
        qunsetenv(name);
    // In test mode, QStandardPaths resolves writable locations to test-specific folders, which now
    // lie under the isolated HOME.
    QStandardPaths::setTestModeEnabled(true);
}

QString isolatedHome()
{
    // The path is returned even before isolateEnvironment has run; the folder exists only after
    // that call.
    return runDir()->path() + QStringLiteral("/home");
}

QString realFfmpeg()
{
    // The path is resolved once per process. FakeTools calls this before it changes PATH, so the
    // cached value never names a fake.
    static const QString path = findReal(QStringLiteral("ffmpeg"));
    return path;
}

QString realFfprobe()
{
    static const QString path = findReal(QStringLiteral("ffprobe"));
    return path;
}

QString workDir()
{
    // Creating the cleanup object here ties removal of the run folder to the first workDir call.
    static RunDirCleanup cleanup;
    return runDir()->path();
}

QString makeClip(const ClipSpec &s)
{
    const QString dir = workDir() + QStringLiteral("/clips");
    QDir().mkpath(dir);
    const QString out = dir + QStringLiteral("/clip_") + specKey(s) + QLatin1Char('.') + s.container;
    QMutexLocker lock(&g_mutex);
    // A non-empty file is taken as finished. A failed run removes its output below, so the next
    // call tries again. The lock stays held through the ffmpeg run.
    if (QFileInfo(out).size() > 0)
        return out;

    const QString size = QStringLiteral("%1x%2").arg(s.width).arg(s.height);
    const QString dur = QString::number(s.seconds);
    QString video;
    // "color" gives flat gray, and "noise" adds temporal noise on top. Any other source is used as
    // a lavfi filter name, e.g. "testsrc2" becomes "testsrc2=s=320x240:r=25:d=2".
    if (s.source == QLatin1String("color"))
        video = QStringLiteral("color=c=gray:s=%1:r=%2:d=%3").arg(size, s.rate, dur);
    else if (s.source == QLatin1String("noise"))
        video = QStringLiteral("color=c=gray:s=%1:r=%2:d=%3,noise=alls=60:allf=t").arg(size, s.rate, dur);
    else
        video = QStringLiteral("%1=s=%2:r=%3:d=%4").arg(s.source, size, s.rate, dur);
    if (!s.extraVideoFilter.isEmpty())
        video += QLatin1Char(',') + s.extraVideoFilter;

    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y")};
    // -itsoffset placed before the first -i shifts only the video input, so the video starts after
    // the audio.
    if (s.videoDelay > 0.0)
        args << QStringLiteral("-itsoffset") << QString::number(s.videoDelay);
    args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << video;
    for (int i = 0; i < s.audioTracks; ++i) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(440 + 220 * i).arg(dur);
    }
    QString subPath;
    if (s.subtitles) {
        subPath = dir + QStringLiteral("/sub_") + specKey(s) + QStringLiteral(".srt");
        writeFile(subPath, "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"
                           "2\n00:00:01,000 --> 00:00:02,000\nWorld\n\n");
        args << QStringLiteral("-i") << subPath;
    }
    // The input order is video at 0, audio at 1 to N and subtitles at N+1. With two audio tracks
    // the subtitles are input 3.
    args << QStringLiteral("-map") << QStringLiteral("0:v");
    for (int i = 0; i < s.audioTracks; ++i)
        args << QStringLiteral("-map") << QStringLiteral("%1:a").arg(i + 1);
    if (s.subtitles)
        args << QStringLiteral("-map") << QStringLiteral("%1:s").arg(s.audioTracks + 1);
    args << QStringLiteral("-c:v") << s.videoCodec;
    if (s.videoCodec == QLatin1String("libx264") || s.videoCodec == QLatin1String("libx265"))
        args << QStringLiteral("-preset") << QStringLiteral("ultrafast");
    if (s.videoCodec == QLatin1String("libx265"))
        args << QStringLiteral("-x265-params") << QStringLiteral("log-level=error");
    args << QStringLiteral("-pix_fmt") << (s.tenBit ? QStringLiteral("yuv420p10le") : QStringLiteral("yuv420p"));
    if (s.audioTracks > 0)
        args << QStringLiteral("-c:a") << s.audioCodec << QStringLiteral("-b:a") << QStringLiteral("64k");
    if (s.subtitles)
        args << QStringLiteral("-c:s")
             << (s.container == QLatin1String("mp4") ? QStringLiteral("mov_text") : QStringLiteral("srt"));
    // -t caps the output at the requested length, since the sine and filter sources are only
    // bounded by their own duration options.
    args << QStringLiteral("-t") << dur << out;

    QByteArray err;
    const int code = runProgram(realFfmpeg(), args, nullptr, &err, 120000);
    if (code != 0 || QFileInfo(out).size() == 0) {
        QFile::remove(out);
        throw std::runtime_error(("making a test clip failed: " + err).toStdString());
    }
    return out;
}

QString makeAudioWithCover()
{
    const QString dir = workDir() + QStringLiteral("/clips");
    QDir().mkpath(dir);
    const QString out = dir + QStringLiteral("/audio_with_cover.mp3");
    QMutexLocker lock(&g_mutex);
    if (QFileInfo(out).size() > 0)
        return out;
    const QString cover = dir + QStringLiteral("/cover.png");
    QByteArray err;
    // First a one-frame 64x64 PNG is made, then that PNG is attached as cover art to a two-second
    // MP3. The second run is skipped when the first fails, so err holds the failing run's output.
    int code = runProgram(realFfmpeg(),
                          {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                           QStringLiteral("-i"), QStringLiteral("testsrc2=s=64x64:d=1"),
                           QStringLiteral("-frames:v"), QStringLiteral("1"), cover},
                          nullptr, &err);
    if (code == 0) {
        code = runProgram(realFfmpeg(),
                          {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                           QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=2"),
                           QStringLiteral("-i"), cover, QStringLiteral("-map"), QStringLiteral("0:a"),
                           QStringLiteral("-map"), QStringLiteral("1:v"), QStringLiteral("-c:a"),
                           QStringLiteral("libmp3lame"), QStringLiteral("-c:v"), QStringLiteral("png"),
                           QStringLiteral("-disposition:v"), QStringLiteral("attached_pic"), out},
                          nullptr, &err);
    }
    if (code != 0 || QFileInfo(out).size() == 0) {
        QFile::remove(out);
        throw std::runtime_error(("making the audio-with-cover file failed: " + err).toStdString());
    }
    return out;
}

QString privateCopy(const QString &path, const QString &newName)
{
    static QAtomicInt counter;
    // The atomic counter gives each call its own numbered folder. Concurrent calls, or copies
    // under the same name, never overwrite each other.
    const QString dir = workDir() + QStringLiteral("/copy_%1").arg(counter.fetchAndAddRelaxed(1));
    QDir().mkpath(dir);
    const QString target = dir + QLatin1Char('/') + (newName.isEmpty() ? QFileInfo(path).fileName() : newName);
    if (!QFile::copy(path, target))
        throw std::runtime_error(("cannot copy " + path).toStdString());
    // Owner write permission is added because QFile::copy keeps the source's permissions, and a
    // test may need to modify or replace the copy.
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
    return target;
}

FakeTools::FakeTools()
    : m_dir(std::make_unique<QTemporaryDir>(workDir() + QStringLiteral("/fake-XXXXXX")))
    , m_oldPath(qgetenv("PATH"))
{
    QDir().mkpath(binDir());
    QDir().mkpath(stateDir());
    const QString script = QStringLiteral(DUVUDADO_FIXTURES_DIR "/fake_tool.sh");
    // The same fixture script serves as both tools; it can tell which one was called from the name
    // it runs under.
    for (const QString &tool : {QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")}) {
        const QString target = binDir() + QLatin1Char('/') + tool;
        QFile::copy(script, target);
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    qputenv("FAKE_STATE_DIR", stateDir().toUtf8());
    // These lookups happen before PATH changes, so they resolve to the real programs.
    qputenv("FAKE_REAL_FFMPEG", realFfmpeg().toUtf8());
    qputenv("FAKE_REAL_FFPROBE", realFfprobe().toUtf8());
    qputenv("PATH", binDir().toUtf8() + ':' + m_oldPath);
    // The engine's cached tool answers are cleared so that its next probe runs against the fakes.
    duvudado::tools::forget_cached_answers();
}

FakeTools::~FakeTools()
{
    // Restores the PATH saved at construction. The temporary folder with the fakes is removed when
    // m_dir is destroyed after this body.
    qputenv("PATH", m_oldPath);
    qunsetenv("FAKE_STATE_DIR");
    duvudado::tools::forget_cached_answers();
}

QString FakeTools::binDir() const
{
    return m_dir->path() + QStringLiteral("/bin");
}

QString FakeTools::stateDir() const
{
    return m_dir->path() + QStringLiteral("/state");
}

void FakeTools::writeState(const QString &name, const QByteArray &bytes)
{
    // Each setter writes one file, named after the tool plus a suffix, into the folder exported as
    // FAKE_STATE_DIR.
    writeFile(stateDir() + QLatin1Char('/') + name, bytes);
}

void FakeTools::setStdout(const QString &tool, const QByteArray &bytes)
{
    writeState(tool + QStringLiteral(".stdout"), bytes);
}

void FakeTools::setStderr(const QString &tool, const QByteArray &bytes)
{
    writeState(tool + QStringLiteral(".stderr"), bytes);
}

void FakeTools::setExit(const QString &tool, int code)
{
    writeState(tool + QStringLiteral(".exit"), QByteArray::number(code));
}

void FakeTools::setScript(const QString &tool, const QString &bashBody)
{
    writeState(tool + QStringLiteral(".sh"), bashBody.toUtf8());
}

QStringList FakeTools::calls(const QString &tool) const
{
    QFile f(stateDir() + QLatin1Char('/') + tool + QStringLiteral(".args"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // One entry per line. The trailing newline would leave an empty last element, which is
    // dropped. A missing file yields an empty list.
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// Returns the exit code. It returns -1 if the program does not start within 10 s, -2 after a
// timeout (the process is killed), and -3 on a crash. Output is read only after the program ends,
// and out or err may be null.
int runProgram(const QString &program, const QStringList &args, QByteArray *out, QByteArray *err, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return -2;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

ProgramRun runToEnd(const QString &program, const QStringList &args, const QProcessEnvironment &env, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // A failed start returns a default-constructed ProgramRun.
    if (!p.waitForStarted())
        return {};
    p.closeWriteChannel();
    // On a timeout the process is killed, and its status and whatever output it produced are still
    // returned.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

QByteArray probeJson(const QString &path)
{
    QByteArray out;
    const int code = runProgram(realFfprobe(),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                 QStringLiteral("json"), QStringLiteral("-show_format"),
                                 QStringLiteral("-show_streams"), path},
                                &out);
    // Any failure yields an empty array, so callers can test isEmpty instead of an exit code.
    return code == 0 ? out : QByteArray();
}

} // namespace testkit
