#pragma once

#include "duvudado/engine/tools.h"

#include <QString>
#include <QStringList>

// What the program asks of the operating system itself: a one-line machine
// description for the technical log, and the power actions after a run.
namespace duvudado::system {

// "{system} {release} · {architecture} · {processor} · {n} CPU cores · Qt {version}",
// leaving out items that cannot be found. Never fails.
QString system_summary();

// The summary rule, free of process state: items in order, empty ones and a
// processor description repeating an earlier item left out, joined by " · ".
QString compose_summary(const QString &system_name, const QString &release,
                        const QString &architecture, const QString &processor, int logical_cores,
                        const QString &runtime);

struct Command
{
    QString program;
    QStringList arguments;
};

Command sleep_command(tools::Os os);
Command shutdown_command(tools::Os os);

// Start the system's command and return at once; a missing command or a refusal
// leaves the computer running and is not reported.
void sleep_computer();
void shutdown_computer();

} // namespace duvudado::system
