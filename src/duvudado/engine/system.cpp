/*
 * Builds a one-line description of the machine and starts the platform's sleep or shutdown command
 * without waiting for it. system_name takes the system's name, release and architecture from
 * uname, or on Windows from Qt and the environment. processor_description reads a processor text
 * in the way each platform offers it, and compose_summary joins the non-empty pieces with a middle
 * dot. The sleep and shutdown commands are chosen by tools::Os, falling back to systemctl, and are
 * run by start_detached with every standard stream on the null device and any exception swallowed.
 */
#include "duvudado/engine/system.h"

#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QtGlobal>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <sys/utsname.h>
#endif
#if defined(Q_OS_MACOS)
#include <sys/sysctl.h>
#endif

namespace duvudado::system {

namespace {

struct SystemName
{
    QString name;
    QString release;
    QString machine;
};

SystemName system_name()
{
#if defined(Q_OS_WIN)
    return {QStringLiteral("Windows"), QSysInfo::productVersion(),
            qEnvironmentVariable("PROCESSOR_ARCHITECTURE", QSysInfo::currentCpuArchitecture())};
#else
    struct utsname info = {};
    // If uname fails, Qt's own kernel and processor information fill in.
    if (::uname(&info) != 0)
        return {QSysInfo::kernelType(), QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture()};
    return {QString::fromLocal8Bit(info.sysname), QString::fromLocal8Bit(info.release),
            QString::fromLocal8Bit(info.machine)};
#endif
}

QString processor_description()
{
#if defined(Q_OS_WIN)
    return qEnvironmentVariable("PROCESSOR_IDENTIFIER").trimmed();
#elif defined(Q_OS_MACOS)
    char brand[256] = {};
    // One byte is kept back, so the zeroed buffer always ends in a terminator even when the brand
    // text fills it.
    size_t size = sizeof brand - 1;
    if (::sysctlbyname("machdep.cpu.brand_string", brand, &size, nullptr, 0) != 0)
        return {};
    return QString::fromUtf8(brand).trimmed();
#else
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Linux names the field differently per architecture.
    const QByteArrayList keys = {"model name", "Hardware", "cpu model", "cpu"};
    const QList<QByteArray> lines = cpuinfo.readAll().split('\n');
    // Keys are tried in order across all lines, so "model name" wins over "Hardware" wherever each
    // sits in the file. Comparing the trimmed text left of the first colon exactly keeps "cpu"
    // from matching "cpu MHz" or "cpu family".
    for (const QByteArray &key : keys) {
        for (const QByteArray &line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed() == key)
                return QString::fromUtf8(line.mid(colon + 1)).trimmed();
        }
    }
    return {};
#endif
}

void start_detached(const Command &command)
{
    try {
        QProcess process;
        process.setProgram(command.program);
        process.setArguments(command.arguments);
        // The detached child is given no pipes back to this process, so nothing it prints has to
        // be read.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
            // On Windows this keeps the command from opening a console window.
            args->flags |= DWORD(tools::CREATE_NO_WINDOW);
        });
#endif
        // Not waited for; a command that is missing or refuses changes nothing.
        process.startDetached();
    } catch (...) {
    }
}

} // namespace

QString compose_summary(const QString &system_name, const QString &release,
                        const QString &architecture, const QString &processor, int logical_cores,
                        const QString &runtime)
{
    QStringList items;
    // Trimming keeps a missing name or release from leaving a stray blank; when both are empty, no
    // system item is added.
    const QString system = (system_name + QLatin1Char(' ') + release).trimmed();
    if (!system.isEmpty())
        items << system;
    if (!architecture.trimmed().isEmpty())
        items << architecture.trimmed();
    const QString cpu = processor.trimmed();
    // A processor text equal to an earlier item is not repeated; for example, architecture
    // "x86_64" with processor "x86_64" yields that text once.
    if (!cpu.isEmpty() && !items.contains(cpu))
        items << cpu;
    if (logical_cores > 0)
        items << QStringLiteral("%1 CPU cores").arg(logical_cores);
    if (!runtime.trimmed().isEmpty())
        items << runtime.trimmed();
    // For example, ("Linux", "", "x86_64", "", 8, "") gives "Linux · x86_64 · 8 CPU cores": the
    // empty processor and runtime are left out.
    return items.join(QStringLiteral(" \u00B7 "));
}

QString system_summary()
{
    // Any exception while gathering yields an empty summary, so callers never see a throw.
    try {
        const SystemName sys = system_name();
        return compose_summary(sys.name, sys.release, sys.machine, processor_description(),
                               QThread::idealThreadCount(),
                               QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
    } catch (...) {
        return {};
    }
}

Command sleep_command(tools::Os os)
{
    switch (os) {
    case tools::Os::Windows:
        return {QStringLiteral("rundll32.exe"),
                {QStringLiteral("powrprof.dll,SetSuspendState"), QStringLiteral("0,1,0")}};
    case tools::Os::MacOS:
        return {QStringLiteral("pmset"), {QStringLiteral("sleepnow")}};
    case tools::Os::Other:
        break;
    }
    // Any other system, and any value the switch does not list, falls through to systemctl.
    return {QStringLiteral("systemctl"), {QStringLiteral("suspend")}};
}

Command shutdown_command(tools::Os os)
{
    switch (os) {
    case tools::Os::Windows:
        // The shutdown is scheduled five seconds ahead rather than at once.
        return {QStringLiteral("shutdown"),
                {QStringLiteral("/s"), QStringLiteral("/t"), QStringLiteral("5")}};
    case tools::Os::MacOS:
        return {QStringLiteral("osascript"),
                {QStringLiteral("-e"), QStringLiteral("tell app \"System Events\" to shut down")}};
    case tools::Os::Other:
        break;
    }
    return {QStringLiteral("systemctl"), {QStringLiteral("poweroff")}};
}

void sleep_computer()
{
    // The command is chosen for the system this program runs on and started without waiting for
    // it.
    start_detached(sleep_command(tools::current_os()));
}

void shutdown_computer()
{
    start_detached(shutdown_command(tools::current_os()));
}

} // namespace duvudado::system
