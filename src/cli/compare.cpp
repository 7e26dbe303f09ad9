/*
 * Checks the arguments of the compare command and writes the split picture, returning an Outcome
 * with an exit code and the text for standard output or standard error, for the caller to print.
 * The parser checks the options, then the two file names, the output name and the time. Only then
 * does it look at the files and probe the original. Every engine Failure becomes exit status
 * EXIT_FAILED with a one-line message, while argument mistakes become EXIT_USAGE with a hint to
 * run --help.
 */
#include "cli/compare.h"

#include "cli/options.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/frames.h"
#include "duvudado/engine/probe.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

namespace duvudado::cli::compare {

namespace {

const QString PROGRAM = QStringLiteral("duvudado compare");

Outcome usage(const QString &message)
{
    // A usage error writes nothing to standard output; standard error gets the message and then
    // the --help hint on a second line.
    return {EXIT_USAGE, {},
            PROGRAM + QStringLiteral(": ") + message + QLatin1Char('\n') +
                QStringLiteral("Try '%1 --help' for more information.\n").arg(PROGRAM)};
}

Outcome failed(const QString &message)
{
    return {EXIT_FAILED, {}, PROGRAM + QStringLiteral(": ") + message + QLatin1Char('\n')};
}

} // namespace

Outcome run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes one picture of the same moment of an original and of its "
                       "result: the left half from the original, the right half from the "
                       "result, a light line between them. The picture has the original's "
                       "size, upright as the video is shown; the result is scaled to it.\n\n"
                       "Exit status: 0 picture written, 1 a file is missing or cannot be read "
                       "as a video, 2 usage error."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption at{QStringLiteral("at"),
                                QStringLiteral("The moment to show: seconds (90, 12.5), "
                                               "minutes:seconds or hours:minutes:seconds. "
                                               "Default: the middle of the original."),
                                QStringLiteral("TIME")};
    const QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("The PNG picture to write (replaced when "
                                                   "it exists)."),
                                    QStringLiteral("FILE.png")};
    parser.addOptions({at, output});
    parser.addPositionalArgument(QStringLiteral("ORIGINAL"), QStringLiteral("The original video."));
    parser.addPositionalArgument(QStringLiteral("OUTPUT"), QStringLiteral("Its smaller result."));

    // The parser names the program by argv[0]; the command word goes with it.
    QStringList args = arguments;
    // For example, ["duvudado", "compare", "a.mp4", "b.mp4"] becomes ["duvudado compare", "a.mp4",
    // "b.mp4"], so the parser's messages name the whole command. With fewer than two entries the
    // list is left as it is.
    if (args.size() >= 2) {
        args[0] = args[0] + QLatin1Char(' ') + args[1];
        args.removeAt(1);
    }
    if (!parser.parse(args))
        return usage(parser.errorText());
    if (parser.isSet(help))
        return {EXIT_OK, parser.helpText(), {}};
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2)
        return usage(QStringLiteral("give the original and the result, in that order."));
    // A name made only of spaces counts as no name at all.
    if (!parser.isSet(output) || parser.value(output).trimmed().isEmpty())
        return usage(QStringLiteral("say where the picture goes with -o FILE.png."));
    // A negative value means no moment was given; parse_time's result is treated the same way, so
    // a negative return marks text that is not a time.
    double seconds = -1.0;
    if (parser.isSet(at)) {
        seconds = frames::parse_time(parser.value(at));
        if (seconds < 0.0)
            return usage(QStringLiteral("“%1” is not a time; use seconds (90), 1:30 or "
                                        "1:02:03.")
                             .arg(parser.value(at)));
    }
    const QString png = parser.value(output);
    // A folder is refused here, before any file is read.
    if (QFileInfo(png).isDir())
        return usage(QStringLiteral("“%1” is a folder; -o takes a file name.").arg(png));

    // The outer catch handles Failures from write_split_picture. The inner catch around the probe
    // gives a clearer message naming the original.
    try {
        for (const QString &file : files) {
            if (!QFileInfo::exists(file))
                return failed(QStringLiteral("The file “%1” does not exist.").arg(file));
        }
        // With no --at, the middle of the original is used. For example, a duration of 120 s gives
        // 60 s.
        if (seconds < 0.0) {
            try {
                seconds = probe::probe(files[0]).duration / 2.0;
            } catch (const Failure &) {
                return failed(QStringLiteral("“%1” could not be read as a video.").arg(files[0]));
            }
        }
        frames::write_split_picture(files[0], files[1], seconds, png);
    } catch (const Failure &e) {
        return failed(e.message());
    }
    // On success the picture's path goes to standard output, so a script can pick it up.
    return {EXIT_OK, QStringLiteral("%1\n").arg(png), {}};
}

} // namespace duvudado::cli::compare
