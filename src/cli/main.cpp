/*
 * Entry point of the command-line tool. main blocks the control signals before anything can start
 * a thread, then sets up crash logging and the Qt application. The compare subcommand is
 * dispatched on its own; otherwise the arguments are parsed, stored preferences are loaded and the
 * job settings are gathered. With --resume the last interrupted batch is rebuilt. Otherwise inputs
 * are collected, optionally sharded, and either listed by the dry run or handed to BatchRun, whose
 * exec() result becomes the exit code.
 */
#include "cli/batch_run.h"
#include "cli/compare.h"
#include "cli/inputs.h"
#include "cli/interrupts.h"
#include "cli/json_events.h"
#include "cli/options.h"

#include "duvudado/appinfo.h"
#include "duvudado/crashlog.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/rerun.h"
#include "duvudado/engine/run_session.h"
#include "duvudado/engine/store.h"
#include "duvudado/i18n.h"
#include "duvudado/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <csignal>
#include <cstdio>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace duvudado;

namespace {

// Each piece of text is written as UTF-8 and flushed at once, so stdout and stderr lines appear
// promptly and in order even through pipes.
void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Whether a question can be asked and answered on the terminal.
bool can_ask_on_terminal()
{
#ifdef Q_OS_WIN
    // The answer is read through the event loop, which cannot watch a
    // console handle; there the small-saving question counts as "skip".
    return false;
#else
    // A question needs a terminal on standard input; piped or redirected input answers nobody.
    return ::isatty(STDIN_FILENO) != 0;
#endif
}

// SIGTERM maps to EXIT_TERMINATED. SIGINT, and every stop on Windows where this check is compiled
// out, maps to EXIT_INTERRUPTED.
int stopped_exit_code()
{
#ifndef Q_OS_WIN
    if (cli::stop_signal() == SIGTERM)
        return cli::EXIT_TERMINATED;
#endif
    return cli::EXIT_INTERRUPTED;
}

// What --dry-run shows: the files, which of them an earlier run already did
// and which would run, the paths that cannot be used and the run's settings,
// without touching any file.
int dry_run(const cli::CliOptions &options, const jobs::JobSettings &settings,
            const cli::Inputs &inputs)
{
    // The code depends only on rejected paths: a single rejected path gives EXIT_FAILED even when
    // every other video would run.
    const int code = inputs.rejected.isEmpty() ? cli::EXIT_OK : cli::EXIT_FAILED;
    const int taken = static_cast<int>(inputs.videos.size());
    // The same rule as the run's, so the list says what the run will do.
    QList<QPair<QString, QString>> done; // source, existing output
    QStringList to_run;
    for (const QString &f : inputs.videos) {
        // Checked per file, so a Ctrl-C ends the listing between lookups in the store.
        if (cli::stop_requested())
            return stopped_exit_code();
        // Test mode and --force skip the lookup. A default Decision has no done_output, so every
        // file lands in to_run.
        const rerun::Decision earlier = (options.test_mode || options.force)
                                            ? rerun::Decision{}
                                            : rerun::already_done(f, settings);
        // For example, with three videos of which one has a recorded output, done holds that one
        // paired with its output and to_run holds the other two.
        if (earlier.done_output)
            done.append({f, *earlier.done_output});
        else
            to_run.append(f);
    }
    if (options.json) {
        QJsonArray files;
        for (const QString &f : inputs.videos)
            files.append(f);
        QJsonArray already;
        for (const auto &[source, output] : std::as_const(done))
            already.append(QJsonObject{{QStringLiteral("path"), source}, {QStringLiteral("output"), output}});
        QJsonArray rejected;
        for (const cli::RejectedPath &r : inputs.rejected)
            rejected.append(cli::json_events::rejected(r.path, r.reason, r.message));
        // The whole dry run is a single event, printed below as one line.
        QJsonObject event{{QStringLiteral("event"), QStringLiteral("dry_run")},
                          {QStringLiteral("files"), files},
                          {QStringLiteral("already_done"), already},
                          {QStringLiteral("to_run"), QJsonArray::fromStringList(to_run)},
                          {QStringLiteral("rejected"), rejected},
                          {QStringLiteral("test_mode"), options.test_mode},
                          {QStringLiteral("settings"), cli::json_events::settings(settings)}};
        // Added only for a sharded run; taken and found give the shard's share of the full scan.
        if (inputs.shard)
            event.insert(QStringLiteral("shard"),
                         cli::json_events::shard_fields(*inputs.shard, taken,
                                                        inputs.found_before_shard));
        print(stdout, QString::fromUtf8(cli::json_events::line(event)));
        return code;
    }
    QString text;
    if (inputs.shard)
        text += cli::shard::describe(*inputs.shard, taken, inputs.found_before_shard) +
                QLatin1Char('\n');
    // `taken` counts all videos of this run, both those already done and those that would run.
    text += QStringLiteral("Videos (%1):\n").arg(taken);
    if (!done.isEmpty()) {
        text += QStringLiteral("Already done (%1), left alone (use --force to redo):\n").arg(done.size());
        for (const auto &[source, output] : std::as_const(done))
            text += QStringLiteral("  ✓ ") + source + QStringLiteral(" → ") + output + QLatin1Char('\n');
    }
    text += QStringLiteral("Would run (%1):\n").arg(to_run.size());
    for (const QString &f : std::as_const(to_run))
        text += QStringLiteral("  ") + f + QLatin1Char('\n');
    for (const cli::RejectedPath &r : inputs.rejected)
        text += QStringLiteral("✗ ") + r.message + QLatin1Char('\n');
    text += QStringLiteral("Settings: ") + settings.settings_summary() + QLatin1Char('\n');
    text += QStringLiteral("Output names end in: ") + settings.resolved_suffix() + QLatin1Char('\n');
    text += QStringLiteral("Output folder: ") +
            (settings.output_dir.isEmpty() ? QStringLiteral("next to each original")
                                           : settings.output_dir) +
            QLatin1Char('\n');
    if (settings.replace_original)
        text += QStringLiteral("Originals: replaced (moved to the trash)\n");
    // The threshold is printed as a percentage, followed by the action's name.
    text += QStringLiteral("Small savings (below %1%): %2\n")
                .arg(settings.small_saving_threshold)
                .arg(jobs::name_of(settings.small_saving_action));
    if (options.test_mode)
        text += QStringLiteral("Test mode: every level rendered, testmode_log.txt written\n");
    print(stdout, text);
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything can start a thread: every thread and child inherits it.
    cli::block_control_signals();
    crashlog::install();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(appinfo::APP_NAME);
    QCoreApplication::setOrganizationName(appinfo::ORG_NAME);
    QCoreApplication::setApplicationVersion(appinfo::VERSION);

    const QStringList arguments = QCoreApplication::arguments();
    // compare is matched on the raw first argument before parsing, so its own options never go
    // through parse_arguments.
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String(cli::compare::COMMAND)) {
        const cli::compare::Outcome compared = cli::compare::run(arguments);
        print(stdout, compared.out_text);
        print(stderr, compared.err_text);
        return compared.exit_code;
    }

    const cli::ParseOutcome parsed = cli::parse_arguments(arguments);
    if (!parsed.out_text.isEmpty())
        print(stdout, parsed.out_text);
    if (!parsed.err_text.isEmpty())
        print(stderr, parsed.err_text);
    // Without options the parse has ended the run; its texts are already printed and its exit code
    // is returned as is.
    if (!parsed.options)
        return parsed.exit_code;
    const cli::CliOptions &options = *parsed.options;
    for (const QString &warning : options.warnings)
        print(stderr, QStringLiteral("duvudado: ") + warning + QLatin1Char('\n'));

    settings::AppSettings store;
    i18n::set_language(store.language());
    // The stored limit is in megabytes; 500 becomes 500 × 1048576 = 524288000 bytes.
    duvudado::store::set_max_bytes(store.cache_limit_mb() * 1048576);
    const run_setup::StoredChoices stored = run_setup::stored_choices(store);

    // Checked before gather_settings, which may ask questions, so a bad folder fails before anyone
    // is prompted.
    if (!options.watch_dir.isEmpty() && !QFileInfo(options.watch_dir).isDir()) {
        print(stderr, QStringLiteral("duvudado: the watch folder “%1” does not exist or is not a "
                                     "folder.\n")
                          .arg(options.watch_dir));
        return cli::EXIT_USAGE;
    }

    const bool can_prompt = can_ask_on_terminal();
    // can_prompt tells gather_settings whether it may ask on the terminal. The callback gives a
    // key's range from the catalogue for the options' advanced cq choice.
    const jobs::JobSettings settings =
        cli::gather_settings(options, stored, can_prompt, [&options](const QString &key) {
            return run_setup::catalogue_range(key, options.advanced_choices.cq);
        });

    // Listening from here on: a Ctrl-C during the scan ends it.
    cli::ControlSignals control;

    // A resumed batch takes its files and settings from the saved queue; paths given on the
    // command line are not scanned.
    if (options.resume) {
        const QString saved_path = run::last_interrupted_batch();
        const std::optional<run::SavedQueue> saved =
            saved_path.isEmpty() ? std::nullopt : run::read_queue(saved_path);
        if (!saved) {
            print(stdout, QStringLiteral("No interrupted batch to resume.\n"));
            return cli::EXIT_OK;
        }
        if (!options.cache_dir.isEmpty() && !cache::set_cache_dir(options.cache_dir)) {
            print(stderr, QStringLiteral("duvudado: cannot create the cache folder “%1”.\n")
                              .arg(options.cache_dir));
            return cli::EXIT_USAGE;
        }
        // The batch's own settings, except that nobody may be asked now
        // when nobody is there.
        jobs::JobSettings resumed_settings = saved->settings;
        // A saved PROMPT cannot be answered without a terminal (always the case on Windows), so
        // such files are skipped instead.
        if (resumed_settings.small_saving_action == jobs::SmallSavingAction::PROMPT && !can_ask_on_terminal())
            resumed_settings.small_saving_action = jobs::SmallSavingAction::SKIP;
        cli::CliOptions resumed = options;
        // Test mode comes from the saved batch, not from this command line.
        resumed.test_mode = saved->test_mode;
        cli::BatchRun run(resumed, resumed_settings, cli::Inputs{}, store, control, can_ask_on_terminal());
        run.resume_from(*saved, saved_path);
        return run.exec();
    }
    // The scan polls stop_requested between paths. The suffixes come from these settings, so
    // folders leave out files these settings would write.
    cli::Inputs inputs = cli::collect_inputs(options.paths, cli::stop_requested,
                                             rerun::output_suffixes(settings));
    if (inputs.interrupted)
        return stopped_exit_code();
    // Sharding comes after the full scan, so every shard of a run over the same paths works from
    // the same keyed list.
    if (options.shard)
        inputs = cli::take_shard(inputs, *options.shard);

    // Before the dry run, which asks the store what is already done.
    if (!options.cache_dir.isEmpty() && !cache::set_cache_dir(options.cache_dir)) {
        print(stderr, QStringLiteral("duvudado: cannot create the cache folder “%1”.\n")
                          .arg(options.cache_dir));
        return cli::EXIT_USAGE;
    }

    // The dry run returns before the output folder is created, so it never creates a folder.
    if (options.dry_run)
        return dry_run(options, settings, inputs);

    // mkpath also succeeds when the folder already exists.
    if (!settings.output_dir.isEmpty() && !QDir().mkpath(settings.output_dir)) {
        print(stderr, QStringLiteral("duvudado: cannot create the output folder “%1”.\n")
                          .arg(settings.output_dir));
        return cli::EXIT_USAGE;
    }

    cli::BatchRun run(options, settings, inputs, store, control, can_prompt);
    return run.exec();
}
