/*
 * Turns the program's argument list into a CliOptions record or a usage error, and later into the
 * run's JobSettings. parse_arguments registers every option held in Spec, answers help and version
 * at once, then picks one of three modes: resume, watch, or paths with a shard chosen from the
 * options or the environment. It then checks each option's value and folds the advanced ones into
 * AdvancedChoices, refusing simple options that clash with them. Every failure goes through one
 * lambda that sets exit status 2. gather_settings merges the parsed options with the stored
 * choices and hands them to run_setup.
 */
#include "cli/options.h"

#include "duvudado/appinfo.h"
#include "duvudado/engine/codecs.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>

#include <cmath>
#include <span>
#include <type_traits>

namespace duvudado::cli {

using namespace run_setup;

namespace {

// Used for the error prefix and the version line instead of arguments[0], so the text stays the
// same however the program was started.
const QString PROGRAM = QStringLiteral("duvudado");

QString usage_error(const QString &message)
{
    // For the message "no video files or folders given." this gives "duvudado: no video files or
    // folders given." and then the --help hint, each line ending in a newline.
    return PROGRAM + QStringLiteral(": ") + message + QLatin1Char('\n') +
           QStringLiteral("Try '%1 --help' for more information.\n").arg(PROGRAM);
}

// "auto|fast|balanced": the names of a set, as its option's value is written.
template <typename E>
QString choices_text(std::span<const enum_names::Entry<E>> table)
{
    // The names appear in the order enum_names::names returns them for the table, so help and
    // error texts list them alike.
    return enum_names::names<E>(table).join(QLatin1Char('|'));
}

template <typename E>
QString choices_text()
{
    // Passes a default E{} so that jobs::names_table is chosen for the type E; this is how the
    // option declarations below get their value names.
    return choices_text(jobs::names_table(E{}));
}

QString numbers_text(const QList<int> &numbers)
{
    // Builds the allowed-value lists in error messages, e.g. {96, 128} gives "96, 128".
    QStringList parts;
    for (int n : numbers)
        parts.append(QString::number(n));
    return parts.join(QStringLiteral(", "));
}

// A whole number within [lo, hi], or nothing.
std::optional<int> whole_in_range(const QString &text, int lo, int hi)
{
    // The text is trimmed, so " 7 " reads as 7, while "7.5" or "abc" leave ok false. Both bounds
    // are inclusive: with 1..10, "10" passes and "11" fails.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < lo || value > hi)
        return std::nullopt;
    return value;
}

// Holds every option the command accepts: names, help text and value name. parse_arguments makes
// one instance per call, registers its options, and then tests them by these same objects.
struct Spec
{
    QCommandLineOption quality{{QStringLiteral("q"), QStringLiteral("quality")},
                               QStringLiteral("Quality level from 1 (smallest file) to 10 "
                                              "(matches the original). Default: 8."),
                               QStringLiteral("N")};
    QCommandLineOption size{{QStringLiteral("s"), QStringLiteral("size")},
                            QStringLiteral("Aim at this size for each file instead of a quality "
                                           "level, for example 500MB or 1.5GB "
                                           "(1 MB = 1048576 bytes)."),
                            QStringLiteral("SIZE")};
    QCommandLineOption smallest{QStringLiteral("smallest"),
                                QStringLiteral("Make each file as small as possible.")};
    // The value name shown in --help is the list of names from jobs::names_table, e.g. "av1|hevc".
    QCommandLineOption format{{QStringLiteral("f"), QStringLiteral("format")},
                              QStringLiteral("Output format: av1 or hevc. Default: the format "
                                             "last chosen in the window."),
                              choices_text<jobs::OutputFormat>()};
    QCommandLineOption extra{{QStringLiteral("x"), QStringLiteral("extra-effort")},
                             QStringLiteral("Extra compression effort: the software encoder and "
                                            "slower settings, for smaller files.")};
    QCommandLineOption output_dir{{QStringLiteral("o"), QStringLiteral("output-dir")},
                                  QStringLiteral("Write the results into this folder (created "
                                                 "if missing). Default: next to each original."),
                                  QStringLiteral("DIR")};
    QCommandLineOption replace{QStringLiteral("replace"),
                               QStringLiteral("Replace the originals: each original goes to the "
                                              "trash once its smaller copy is verified.")};
    QCommandLineOption small_saving{QStringLiteral("small-saving"),
                                    QStringLiteral("What to do when the estimated saving is "
                                                   "small: prompt (ask here; skip when there is "
                                                   "no terminal), skip or keep. Default: the "
                                                   "stored setting."),
                                    choices_text<jobs::SmallSavingAction>()};
    QCommandLineOption threshold{QStringLiteral("threshold"),
                                 QStringLiteral("A saving below this percentage counts as small "
                                                "(0..99). Default: the stored setting."),
                                 QStringLiteral("PCT")};

    // The KEY is not limited by a fixed list here; parse_arguments checks it against
    // codecs::ENCODERS.
    QCommandLineOption encoder{QStringLiteral("encoder"),
                               QStringLiteral("[advanced] Encoder: auto or a key such as "
                                              "svt_av1, hevc_x265, av1_nvenc, hevc_qsv."),
                               QStringLiteral("KEY")};
    // Uses RATE_OPTION_NAMES rather than the default names table, and one_of reads --rate with the
    // same table, so the help text and the accepted names agree.
    QCommandLineOption rate{QStringLiteral("rate"),
                            QStringLiteral("[advanced] Rate control: auto (quality found by "
                                           "analysis), cq (fixed value, see --cq), vbr or cbr "
                                           "(see --bitrate)."),
                            choices_text<jobs::RateMode>(RATE_OPTION_NAMES)};
    QCommandLineOption cq{QStringLiteral("cq"),
                          QStringLiteral("[advanced] Fixed quality value 1..100, narrowed to the "
                                         "encoder's range (implies --rate cq)."),
                          QStringLiteral("N")};
    QCommandLineOption bitrate{QStringLiteral("bitrate"),
                               QStringLiteral("[advanced] Video bitrate in kbit/s, 100..100000 "
                                              "(implies --rate vbr)."),
                               QStringLiteral("KBPS")};
    QCommandLineOption two_pass{QStringLiteral("two-pass"),
                                QStringLiteral("[advanced] Two passes (with --rate vbr or cbr).")};
    QCommandLineOption effort{QStringLiteral("effort"),
                              QStringLiteral("[advanced] Encoder effort. high and max also "
                                             "switch on extra effort."),
                              choices_text<jobs::Effort>()};
    QCommandLineOption ten_bit{QStringLiteral("10bit"),
                               QStringLiteral("[advanced] 10-bit colour.")};
    QCommandLineOption keyint{QStringLiteral("keyint"),
                              QStringLiteral("[advanced] Keyframe interval in seconds, 1..30."),
                              QStringLiteral("S")};
    QCommandLineOption max_height{QStringLiteral("max-height"),
                                  QStringLiteral("[advanced] Scale down to at most this height: "
                                                 "2160, 1440, 1080, 900, 720, 480 or 360 "
                                                 "(0 keeps the resolution)."),
                                  QStringLiteral("H")};
    QCommandLineOption container{QStringLiteral("container"),
                                 QStringLiteral("[advanced] Output container."),
                                 choices_text<jobs::Container>()};
    QCommandLineOption audio{QStringLiteral("audio"),
                             QStringLiteral("[advanced] Audio handling: auto, copy (untouched) "
                                            "or encode (see --audio-codec, --audio-bitrate)."),
                             choices_text<jobs::AudioMode>()};
    QCommandLineOption audio_codec{QStringLiteral("audio-codec"),
                                   QStringLiteral("[advanced] Audio codec for --audio encode: "
                                                  "aac, libopus, ac3 or libmp3lame (implies "
                                                  "--audio encode)."),
                                   QStringLiteral("C")};
    QCommandLineOption audio_bitrate{QStringLiteral("audio-bitrate"),
                                     QStringLiteral("[advanced] Audio bitrate in kbit/s: 96, "
                                                    "128, 160, 192, 256 or 320 (implies --audio "
                                                    "encode)."),
                                     QStringLiteral("KBPS")};

    QCommandLineOption test_mode{QStringLiteral("test-mode"),
                                 QStringLiteral("Diagnostic run: render every quality level with "
                                                "and without extra effort and write "
                                                "testmode_log.txt.")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("Print one JSON object per line for every event "
                                           "instead of the progress display.")};
    QCommandLineOption verbose{{QStringLiteral("v"), QStringLiteral("verbose")},
                               QStringLiteral("Also print the technical log lines.")};
    QCommandLineOption dry_run{QStringLiteral("dry-run"),
                               QStringLiteral("Only list the files that would be processed and "
                                              "the settings of the run.")};
    QCommandLineOption force{QStringLiteral("force"),
                             QStringLiteral("Process every file again, also those an earlier run "
                                            "already did with the same settings.")};
    QCommandLineOption cache_dir{QStringLiteral("cache-dir"),
                                 QStringLiteral("Keep the analysis cache in DIR (for example a "
                                                "folder on a network share that several machines "
                                                "use) instead of the configuration folder; "
                                                "overrides DUVUDADO_CACHE_DIR."),
                                 QStringLiteral("DIR")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Show the version and exit.")};
    QCommandLineOption watch{QStringLiteral("watch"),
                             QStringLiteral("Watch this folder until stopped (Ctrl-C or "
                                            "SIGTERM): each video that appears at its top level "
                                            "is processed once it has stopped growing, into "
                                            "DIR/Glonched; the original then moves into "
                                            "DIR/Done."),
                             QStringLiteral("DIR")};
    QCommandLineOption resume{QStringLiteral("resume"),
                              QStringLiteral("Finish your last batch that was interrupted (a crash, "
                                             "a kill, a reboot) with the settings it was started "
                                             "with: finished files are not redone, a half-written "
                                             "output is removed, originals are not touched.")};
    // The K/N text is not read here; shard::choose interprets it together with --shard-count and
    // the environment.
    QCommandLineOption shard{QStringLiteral("shard"),
                             QStringLiteral("Take only shard K of N of the videos found, so that N "
                                            "runs given the same paths (on one machine or "
                                            "many) share the work: a file's shard follows from "
                                            "its path relative to the folder it was found "
                                            "under. Without it, a Slurm array task takes its "
                                            "shard from SLURM_ARRAY_TASK_ID; 1/1 takes every "
                                            "file."),
                             QStringLiteral("K/N")};
    QCommandLineOption shard_count{QStringLiteral("shard-count"),
                                   QStringLiteral("The number of shards of a Kubernetes Indexed "
                                                  "Job (its completions): the shard is "
                                                  "JOB_COMPLETION_INDEX + 1 of N."),
                                   QStringLiteral("N")};

    // Lists the options that count as advanced. The list is used both to register them and to set
    // CliOptions::advanced, so an option added here is accepted and switches the run to the
    // advanced settings. It must not also be registered in parse_arguments' other lists.
    QList<const QCommandLineOption *> advanced() const
    {
        return {&encoder, &rate,       &cq,        &bitrate, &two_pass,
                &effort,  &ten_bit,    &keyint,    &max_height, &container,
                &audio,   &audio_codec, &audio_bitrate};
    }
};

QString option_name(const QCommandLineOption &option)
{
    // Each option with two names lists the short one first, so the last name is the long one:
    // {"q","quality"} gives "--quality", and "replace" alone gives "--replace".
    return QStringLiteral("--") + option.names().constLast();
}

} // namespace

std::optional<qint64> parse_size(const QString &text)
{
    // Compiled once. Accepts "500MB", "1.5 gb", "1. GB" and ".5GB", with spaces allowed around the
    // parts. A bare "500" or "1.5.2GB" fails.
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d+(?:\\.\\d*)?|\\.\\d+)\\s*(MB|GB)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = re.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double number = match.captured(1).toDouble(&ok);
    // Rejects 0 and "0.0". The cap of 999999 keeps the largest result near 1.07e15 bytes, well
    // inside qint64.
    if (!ok || !(number > 0.0) || number > 999999.0)
        return std::nullopt;
    const bool gb = match.captured(2).compare(QLatin1String("GB"), Qt::CaseInsensitive) == 0;
    // "1.5GB" gives 1.5 × 1073741824 = 1610612736 bytes. "0.0000001MB" truncates to 0 and is
    // rejected just below.
    const double bytes = std::trunc(number * (gb ? 1073741824.0 : 1048576.0));
    if (bytes < 1.0)
        return std::nullopt;
    return static_cast<qint64>(bytes);
}

ParseOutcome parse_arguments(const QStringList &arguments, const QProcessEnvironment &env)
{
    // The checks run in a fixed order and the first failure ends the parse: syntax, then help,
    // then version, then the mode, then each value, then the clashes with advanced options.
    ParseOutcome outcome;
    Spec spec;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        appinfo::APP_TITLE + QStringLiteral(" — command line.\n") + appinfo::TAGLINE +
        QStringLiteral("\n\nShrinks each video to the chosen quality level (or size) and keeps "
                       "the result only when it is meaningfully smaller. Folders are searched "
                       "recursively for videos. Any advanced option switches to the advanced "
                       "settings.\n\nExit status: 0 every file done or skipped, 1 any file "
                       "failed or could not be used, 2 usage error, 130 stopped by Ctrl-C, 143 stopped by "
                       "SIGTERM.\n\nduvudado compare ORIGINAL OUTPUT [--at TIME] -o FILE.png "
                       "writes one picture of the same moment of an original (left half) and "
                       "its result (right half); see 'duvudado compare --help'."));
    // Lets grouped short flags such as "-xv" read as -x -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // The returned option is kept so isSet can test it after parsing.
    const QCommandLineOption help = parser.addHelpOption();
    // The registration order (simple, then advanced, then run control) is the order in which
    // --help lists the options.
    parser.addOptions({spec.quality, spec.size, spec.smallest, spec.format, spec.extra,
                       spec.output_dir, spec.replace, spec.small_saving, spec.threshold});
    for (const QCommandLineOption *option : spec.advanced())
        parser.addOption(*option);
    parser.addOptions({spec.shard, spec.shard_count, spec.watch, spec.resume, spec.test_mode, spec.json,
                       spec.verbose, spec.dry_run, spec.force, spec.cache_dir, spec.version});
    parser.addPositionalArgument(QStringLiteral("PATH"),
                                 QStringLiteral("Video files or folders of videos."),
                                 QStringLiteral("PATH..."));

    // Clears any options, sets EXIT_USAGE and returns a copy of outcome, so each check can end the
    // parse with `return fail(...)`.
    auto fail = [&](const QString &message) {
        outcome.options.reset();
        outcome.exit_code = EXIT_USAGE;
        outcome.err_text = usage_error(message);
        return outcome;
    };

    // Unknown options and options lacking their value end up here with Qt's own error text.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Help is tested before version, so "--help --version" prints the help. Both return exit
    // status 0 with no options, and the other options are not checked.
    if (parser.isSet(help)) {
        outcome.out_text = parser.helpText();
        return outcome;
    }
    if (parser.isSet(spec.version)) {
        outcome.out_text = PROGRAM + QLatin1Char(' ') + appinfo::VERSION +
                           QStringLiteral(" (") + appinfo::APP_TITLE + QStringLiteral(")\n") +
                           QStringLiteral("License: %1 <https://gnu.org/licenses/gpl.html>\n"
                                          "This is free software: you are free to change and "
                                          "redistribute it.\nThere is NO WARRANTY, to the extent "
                                          "permitted by law.\n")
                               .arg(appinfo::LICENSE_SPDX);
        return outcome;
    }

    CliOptions o;
    o.paths = parser.positionalArguments();
    // --resume takes precedence over --watch. Given both, the loop below refuses the run with
    // "--watch cannot be combined with --resume." o.shard stays empty in this mode and in watch
    // mode, so the environment is not consulted.
    if (parser.isSet(spec.resume)) {
        // The batch brings its own files and settings.
        o.resume = true;
        if (!o.paths.isEmpty())
            return fail(QStringLiteral("--resume takes no paths: it finishes the files of the "
                                       "interrupted batch."));
        for (const QCommandLineOption *option : {&spec.watch, &spec.dry_run, &spec.shard, &spec.shard_count}) {
            if (parser.isSet(*option))
                return fail(QStringLiteral("%1 cannot be combined with --resume.")
                                .arg(option_name(*option)));
        }
    } else if (parser.isSet(spec.watch)) {
        // Stored as given; only the emptiness test trims it.
        o.watch_dir = parser.value(spec.watch);
        if (o.watch_dir.trimmed().isEmpty())
            return fail(QStringLiteral("the watch folder is empty."));
        if (!o.paths.isEmpty())
            return fail(QStringLiteral("--watch takes no other paths; drop the videos into the "
                                       "watched folder instead."));
        // Outputs always go to the folder's "Glonched"; a diagnostic or
        // pretend run has no end to watch for; a watched folder is one
        // machine's inbox, never split (a scheduler's variables are left
        // alone here too).
        for (const QCommandLineOption *option : {&spec.output_dir, &spec.dry_run, &spec.test_mode,
                                                 &spec.shard, &spec.shard_count}) {
            if (parser.isSet(*option))
                return fail(QStringLiteral("%1 cannot be combined with --watch.")
                                .arg(option_name(*option)));
        }
    } else if (o.paths.isEmpty()) {
        // Reached only when neither --resume nor --watch was given.
        return fail(QStringLiteral("no video files or folders given."));
    } else {
        // Maps an unset option to nothing, so shard::choose can tell an option that was not given
        // from one given with an empty value.
        auto value = [&](const QCommandLineOption &option) -> std::optional<QString> {
            if (!parser.isSet(option))
                return std::nullopt;
            return parser.value(option);
        };
        // Any error text from shard::choose becomes the usage message unchanged.
        const shard::Choice choice = shard::choose(value(spec.shard), value(spec.shard_count), env);
        if (!choice.error.isEmpty())
            return fail(choice.error);
        o.shard = choice.selection;
    }

    // When --quality is unset, o.quality keeps defaults::LEVEL. Error messages quote the raw,
    // untrimmed value.
    if (parser.isSet(spec.quality)) {
        const auto level = whole_in_range(parser.value(spec.quality), 1, 10);
        if (!level)
            return fail(QStringLiteral("quality level must be a whole number from 1 to 10, "
                                       "not '%1'.")
                            .arg(parser.value(spec.quality)));
        o.quality = *level;
    }
    if (parser.isSet(spec.size)) {
        o.size_bytes = parse_size(parser.value(spec.size));
        if (!o.size_bytes)
            return fail(QStringLiteral("cannot read the size '%1': write a number followed by "
                                       "MB or GB, for example 500MB or 1.5GB.")
                            .arg(parser.value(spec.size)));
    }
    o.smallest = parser.isSet(spec.smallest);
    if (parser.isSet(spec.format)) {
        // Trimmed and lowercased first, so "AV1 " is accepted.
        o.format = jobs::from_name<jobs::OutputFormat>(parser.value(spec.format).trimmed().toLower());
        if (!o.format)
            return fail(QStringLiteral("the format must be av1 or hevc, not '%1'.")
                            .arg(parser.value(spec.format)));
    }
    o.extra_effort = parser.isSet(spec.extra);
    if (parser.isSet(spec.output_dir)) {
        o.output_dir = parser.value(spec.output_dir);
        if (o.output_dir.trimmed().isEmpty())
            return fail(QStringLiteral("the output folder is empty."));
    }
    o.replace = parser.isSet(spec.replace);
    if (parser.isSet(spec.small_saving)) {
        o.small_saving =
            jobs::from_name<jobs::SmallSavingAction>(parser.value(spec.small_saving).trimmed().toLower());
        if (!o.small_saving)
            return fail(QStringLiteral("--small-saving must be prompt, skip or keep, not '%1'.")
                            .arg(parser.value(spec.small_saving)));
    }
    if (parser.isSet(spec.threshold)) {
        // A trailing percent sign is allowed: "15%" reads as 15, while "100" or "-1" fail the
        // range 0..99.
        QString text = parser.value(spec.threshold).trimmed();
        if (text.endsWith(QLatin1Char('%')))
            text.chop(1);
        o.threshold = whole_in_range(text, 0, 99);
        if (!o.threshold)
            return fail(QStringLiteral("--threshold must be a whole percentage from 0 to 99, "
                                       "not '%1'.")
                            .arg(parser.value(spec.threshold)));
    }

    // Advanced choices.
    AdvancedChoices &a = o.advanced_choices;
    // Any advanced option given, even a plain flag such as --10bit, switches on the advanced
    // settings whatever its value.
    for (const QCommandLineOption *option : spec.advanced())
        o.advanced = o.advanced || parser.isSet(*option);

    // The value named by the option (in any case), kept in `target`.
    auto one_of = [&]<typename E>(const QCommandLineOption &option,
                                  std::type_identity_t<std::span<const enum_names::Entry<E>>> table,
                                  E &target) -> bool {
        // E is deduced from target alone, because the table parameter goes through
        // std::type_identity_t, so RATE_OPTION_NAMES or a names_table result can convert to the
        // span. An unset option returns true and leaves target at its default.
        if (!parser.isSet(option))
            return true;
        const std::optional<E> value = enum_names::from_name<E>(table, parser.value(option).trimmed().toLower());
        if (!value)
            return false;
        target = *value;
        return true;
    };
    auto bad_choice = [&](const QCommandLineOption &option, const QString &allowed) {
        // For example "--effort foo" gives "--effort must be <names joined by |>, not 'foo'.",
        // quoting the value as the user typed it.
        return fail(QStringLiteral("%1 must be %2, not '%3'.")
                        .arg(option_name(option), allowed, parser.value(option)));
    };

    if (parser.isSet(spec.encoder)) {
        // The key is trimmed but compared case-sensitively against "auto" and each key in
        // codecs::ENCODERS.
        const QString key = parser.value(spec.encoder).trimmed();
        QStringList keys{QStringLiteral("auto")};
        for (const auto &entry : codecs::ENCODERS())
            keys.append(entry->key);
        if (!keys.contains(key))
            return bad_choice(spec.encoder, QStringLiteral("one of ") + keys.join(QStringLiteral(", ")));
        a.encoder = key;
    }
    if (!one_of(spec.rate, RATE_OPTION_NAMES, a.rate))
        return bad_choice(spec.rate, choices_text<jobs::RateMode>(RATE_OPTION_NAMES));
    if (parser.isSet(spec.cq)) {
        const auto v = whole_in_range(parser.value(spec.cq), CQ_MIN, CQ_MAX);
        if (!v)
            return bad_choice(spec.cq, QStringLiteral("a whole number from %1 to %2")
                                           .arg(CQ_MIN).arg(CQ_MAX));
        a.cq = *v;
    }
    if (parser.isSet(spec.bitrate)) {
        const auto v = whole_in_range(parser.value(spec.bitrate), BITRATE_MIN, BITRATE_MAX);
        if (!v)
            return bad_choice(spec.bitrate, QStringLiteral("a whole number from %1 to %2")
                                                .arg(BITRATE_MIN).arg(BITRATE_MAX));
        a.bitrate_kbps = *v;
    }
    // A rate is implied only when --rate is absent: --cq 30 alone gives CRF_MANUAL, and --bitrate
    // 4000 alone gives VBR. When --rate is given, --cq and --bitrate are stored without being
    // checked against it.
    if (!parser.isSet(spec.rate)) {
        if (parser.isSet(spec.cq) && parser.isSet(spec.bitrate))
            return fail(QStringLiteral("--cq and --bitrate exclude each other; choose the rate "
                                       "control with --rate."));
        if (parser.isSet(spec.cq))
            a.rate = jobs::RateMode::CRF_MANUAL;
        else if (parser.isSet(spec.bitrate))
            a.rate = jobs::RateMode::VBR;
    }
    a.two_pass = parser.isSet(spec.two_pass);
    // Only a warning: a.two_pass stays true and the run goes on.
    if (a.two_pass && !jobs::is_video_bitrate_mode(a.rate))
        o.warnings.append(QStringLiteral("--two-pass applies only with --rate vbr or cbr; "
                                         "ignored."));
    // a.effort serves only to choose the names table for its type; its value is replaced only when
    // --effort is given.
    if (!one_of(spec.effort, jobs::names_table(a.effort), a.effort))
        return bad_choice(spec.effort, choices_text<jobs::Effort>());
    a.ten_bit = parser.isSet(spec.ten_bit);
    if (parser.isSet(spec.keyint)) {
        const auto v = whole_in_range(parser.value(spec.keyint), KEYINT_MIN, KEYINT_MAX);
        if (!v)
            return bad_choice(spec.keyint, QStringLiteral("a whole number of seconds from %1 "
                                                          "to %2")
                                               .arg(KEYINT_MIN).arg(KEYINT_MAX));
        a.keyint_seconds = *v;
    }
    if (parser.isSet(spec.max_height)) {
        // Lowercased and stripped of a trailing "p", so "720P" and "720p" both read as 720, which
        // must then appear in MAX_HEIGHT_CHOICES.
        QString text = parser.value(spec.max_height).trimmed().toLower();
        if (text.endsWith(QLatin1Char('p')))
            text.chop(1);
        bool ok = false;
        const int h = text.toInt(&ok);
        if (!ok || !MAX_HEIGHT_CHOICES.contains(h))
            return bad_choice(spec.max_height, QStringLiteral("one of ") +
                                                   numbers_text(MAX_HEIGHT_CHOICES));
        a.max_height = h;
    }
    if (!one_of(spec.container, jobs::names_table(a.container), a.container))
        return bad_choice(spec.container, choices_text<jobs::Container>());
    if (!one_of(spec.audio, jobs::names_table(a.audio), a.audio))
        return bad_choice(spec.audio, choices_text<jobs::AudioMode>());
    if (parser.isSet(spec.audio_codec)) {
        // ffmpeg's names, in their own case.
        const auto codec = jobs::from_name<jobs::AudioCodec>(parser.value(spec.audio_codec).trimmed());
        if (!codec)
            return bad_choice(spec.audio_codec, choices_text<jobs::AudioCodec>());
        a.audio_codec = *codec;
    }
    if (parser.isSet(spec.audio_bitrate)) {
        // A trailing "k" or "K" is dropped, so "192k" reads as 192 and is checked against
        // AUDIO_BITRATE_CHOICES.
        QString text = parser.value(spec.audio_bitrate).trimmed().toLower();
        if (text.endsWith(QLatin1String("k")))
            text.chop(1);
        bool ok = false;
        const int b = text.toInt(&ok);
        if (!ok || !AUDIO_BITRATE_CHOICES.contains(b))
            return bad_choice(spec.audio_bitrate, QStringLiteral("one of ") +
                                                      numbers_text(AUDIO_BITRATE_CHOICES));
        a.audio_bitrate_kbps = b;
    }
    // Without --audio, a codec or bitrate implies ENCODE. With "--audio copy --audio-codec aac"
    // the mode stays copy, the codec is still stored, and a warning is added.
    const bool audio_detail = parser.isSet(spec.audio_codec) || parser.isSet(spec.audio_bitrate);
    if (audio_detail && !parser.isSet(spec.audio))
        a.audio = jobs::AudioMode::ENCODE;
    else if (audio_detail && a.audio != jobs::AudioMode::ENCODE)
        o.warnings.append(QStringLiteral("--audio-codec and --audio-bitrate apply only with "
                                         "--audio encode; ignored."));

    // Checked after every advanced value, so a bad advanced value is reported before a clash with
    // --size, --smallest, --format or --extra-effort.
    if (o.advanced) {
        if (o.size_bytes || o.smallest)
            return fail(QStringLiteral("--size and --smallest cannot be combined with advanced "
                                       "options; use --rate vbr --bitrate KBPS to aim at a "
                                       "bitrate instead."));
        if (o.format)
            return fail(QStringLiteral("--format cannot be combined with advanced options; "
                                       "choose the encoder with --encoder (for example "
                                       "hevc_x265 or svt_av1)."));
        if (o.extra_effort)
            return fail(QStringLiteral("--extra-effort cannot be combined with advanced "
                                       "options; use --effort high or --effort max."));
    }

    o.test_mode = parser.isSet(spec.test_mode);
    o.json = parser.isSet(spec.json);
    o.verbose = parser.isSet(spec.verbose);
    o.dry_run = parser.isSet(spec.dry_run);
    o.force = parser.isSet(spec.force);
    // A trimmed-empty folder is refused, but a non-empty one is kept as typed.
    if (parser.isSet(spec.cache_dir)) {
        o.cache_dir = parser.value(spec.cache_dir);
        if (o.cache_dir.trimmed().isEmpty())
            return fail(QStringLiteral("the cache folder is empty."));
    }
    // Only this path sets options. Every earlier return leaves them empty.
    outcome.options = o;
    return outcome;
}

jobs::JobSettings gather_settings(const CliOptions &options, const StoredChoices &stored,
                                  bool can_prompt, const EncoderRangeFn &range)
{
    RunChoices choices;
    choices.slider = options.quality;
    choices.extra_effort = options.extra_effort;
    choices.replace_original = options.replace;
    // A relative folder is made absolute against the current directory and cleaned, so
    // "out/../res" from /work gives "/work/res". An empty folder stays empty, which means next to
    // each original.
    choices.output_dir = options.output_dir.isEmpty()
                             ? QString()
                             : QDir::cleanPath(QDir(options.output_dir).absolutePath());
    choices.output_format = options.format.value_or(stored.output_format);
    // Either --size or --smallest sets size_target. With only --smallest, target_size_bytes is 0.
    choices.size_target = options.size_bytes || options.smallest;
    choices.target_size_bytes = options.size_bytes.value_or(0);
    choices.smallest_possible = options.smallest;
    // Without any advanced option, choices.advanced keeps RunChoices' default and the collected
    // AdvancedChoices are not passed on.
    if (options.advanced)
        choices.advanced = options.advanced_choices;

    // Works on a copy, so the caller's stored record is unchanged; only the threshold and the
    // action can be overridden.
    StoredChoices from_store = stored;
    from_store.small_saving_threshold = options.threshold.value_or(stored.small_saving_threshold);
    from_store.small_saving_action = options.small_saving.value_or(stored.small_saving_action);

    jobs::JobSettings s = run_setup::gather_settings(choices, from_store, range);
    // Checked after run_setup's merge because the prompt rule may come from the store rather than
    // the command line; without a terminal, prompt becomes skip.
    if (s.small_saving_action == jobs::SmallSavingAction::PROMPT && !can_prompt)
        s.small_saving_action = jobs::SmallSavingAction::SKIP;
    return s;
}

} // namespace duvudado::cli
