#pragma once

#include <QString>
#include <QStringList>

// `duvudado compare ORIGINAL OUTPUT [--at TIME] -o FILE.png`: the same moment
// of an original and of its result in one picture, left half and right half,
// for a look without the window (a server, a report, a bug).
namespace duvudado::cli::compare {

// The word that selects this command in place of a run.
inline constexpr char COMMAND[] = "compare";

struct Outcome
{
    int exit_code = 0;
    QString out_text;
    QString err_text;
};

// `arguments` starts with the program and the command word; writes the
// picture and says where, or explains what is wrong.
Outcome run(const QStringList &arguments);

} // namespace duvudado::cli::compare
