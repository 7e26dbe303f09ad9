#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Shared helpers for the test executables: tiny real clips made with the real
// ffmpeg, fake ffmpeg/ffprobe programs for fault injection, and an isolated
// home so no test touches the user's settings, cache, history or trash.
namespace testkit {

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME at a fresh
// folder that lives as long as the process, clears APPDATA and the batch
// schedulers' task variables and turns on QStandardPaths' test mode. Call
// from initTestCase().
void isolateEnvironment();
QString isolatedHome();

// The real programs, found once (never a fake installed by FakeTools).
QString realFfmpeg();
QString realFfprobe();

// Folder kept for the whole test process; clips are cached here by spec.
QString workDir();

struct ClipSpec
{
    int width = 160;
    int height = 90;
    double seconds = 2.0;
    QString rate = QStringLiteral("25");      // any ffmpeg rate text, e.g. "30000/1001"
    QString source = QStringLiteral("testsrc2"); // testsrc2, mandelbrot, color, noise
    int audioTracks = 0;                      // 0, 1 or 2 sine tracks
    QString audioCodec = QStringLiteral("aac");
    bool subtitles = false;                   // one text subtitle track (mkv/mp4 only)
    bool tenBit = false;                      // yuv420p10le
    QString videoCodec = QStringLiteral("libx264");
    QString container = QStringLiteral("mkv");
    QString extraVideoFilter;                 // appended to the source's filter chain
    double videoDelay = 0.0;                  // seconds the video starts after the audio
};

// Makes (or reuses, within this process) a clip with the real ffmpeg and
// returns its path. Fails the calling test via an exception on error.
QString makeClip(const ClipSpec &spec);

// An audio-only file that carries a cover picture: probes as "no video".
QString makeAudioWithCover();

// Copies a file into a fresh subfolder of workDir() so a test may modify or
// replace it without touching the shared cached clip.
QString privateCopy(const QString &path, const QString &newName = QString());

// Installs fake "ffmpeg" and "ffprobe" at the front of PATH for its lifetime.
// By default each fake exits 0 with no output. Per tool, a test may set the
// standard output, standard error and exit code, or a bash script body that is
// sourced with the call's arguments in "$@" (it may call `real_tool "$@"` to
// hand over to the real program, and sees the 1-based call number in
// $FAKE_CALL). Every call's arguments are recorded, one line per call.
class FakeTools
{
public:
    FakeTools();
    ~FakeTools();
    FakeTools(const FakeTools &) = delete;
    FakeTools &operator=(const FakeTools &) = delete;

    void setStdout(const QString &tool, const QByteArray &bytes);
    void setStderr(const QString &tool, const QByteArray &bytes);
    void setExit(const QString &tool, int code);
    void setScript(const QString &tool, const QString &bashBody);
    // Lines of "arg1 arg2 ..." for every call so far, oldest first.
    QStringList calls(const QString &tool) const;
    QString binDir() const;
    QString stateDir() const;

private:
    void writeState(const QString &name, const QByteArray &bytes);
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_oldPath;
};

// Runs a program to completion (for checks in tests); returns exit code and
// fills the outputs when given.
int runProgram(const QString &program, const QStringList &args, QByteArray *out = nullptr,
               QByteArray *err = nullptr, int timeoutMs = 60000);

// A program run to its end with its standard input closed (no terminal
// there), as the command line tests run `duvudado`; code -1 when it did not
// start, crashed or ran past the time.
struct ProgramRun
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};
ProgramRun runToEnd(const QString &program, const QStringList &args,
                    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                    int timeoutMs = 180000);

// ffprobe's JSON (format and streams) of a file, parsed; empty on failure.
QByteArray probeJson(const QString &path);

} // namespace testkit
