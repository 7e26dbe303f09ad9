#pragma once

#include "duvudado/engine/jobs.h"
#include "cli/shard.h"
#include "duvudado/engine/run_setup.h"

#include <QProcessEnvironment>

#include <QString>
#include <QStringList>

#include <optional>

// The command line of `duvudado`: what it accepts, how it is checked, and how
// it becomes the one JobSettings record of the run.
namespace duvudado::cli {

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_INTERRUPTED = 130; // 128 + SIGINT
inline constexpr int EXIT_TERMINATED = 143;  // 128 + SIGTERM

struct CliOptions
{
    QStringList paths;
    QString watch_dir; // --watch: watch this folder instead of processing paths
    int quality = defaults::LEVEL;
    std::optional<qint64> size_bytes;
    bool smallest = false;
    std::optional<jobs::OutputFormat> format;
    bool extra_effort = false;
    QString output_dir;
    bool replace = false;
    std::optional<jobs::SmallSavingAction> small_saving;
    std::optional<int> threshold;
    bool advanced = false; // any advanced option was given
    run_setup::AdvancedChoices advanced_choices;
    bool test_mode = false;
    bool json = false;
    bool verbose = false;
    bool dry_run = false;
    bool resume = false; // --resume: finish the last interrupted batch
    // Process files an earlier run already did with the same settings.
    bool force = false;
    // --cache-dir: the analysis cache's folder for this run.
    QString cache_dir;
    // The part of the library this run takes (from --shard or a scheduler).
    std::optional<cli::shard::Selection> shard;
    // Remarks about options that were given but have no effect.
    QStringList warnings;
};

// The outcome of reading the command line: either options to run with, or an
// exit status with the text to print (help and version on standard output,
// usage errors on standard error).
struct ParseOutcome
{
    std::optional<CliOptions> options;
    int exit_code = EXIT_OK;
    QString out_text;
    QString err_text;
};

// Reads the arguments (the program name first, as in argv); `env` is asked
// for a scheduler's shard when --shard is not given.
ParseOutcome parse_arguments(const QStringList &arguments,
                             const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// "500MB", "1.5 GB", "700mb" → bytes (1 MB = 1048576 bytes, 1 GB =
// 1073741824 bytes, truncated to whole bytes); nothing for anything else,
// for zero, and for more than 999999 of the unit.
std::optional<qint64> parse_size(const QString &text);

// The run's settings, gathered as the window gathers them when Start is
// pressed: the simple choices, or the advanced ones when any was given; the
// format, name templates and small-saving rule from the store (`stored`)
// unless overridden.
// A "prompt" rule becomes "skip" when nobody can be asked.
jobs::JobSettings gather_settings(const CliOptions &options, const run_setup::StoredChoices &stored,
                                  bool can_prompt, const run_setup::EncoderRangeFn &range);

} // namespace duvudado::cli
