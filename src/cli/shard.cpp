/*
 * Works out which shard K of N a run takes and which shard each video belongs to. choose() tries
 * the sources in a fixed order: the --shard option, then --shard-count with JOB_COMPLETION_INDEX,
 * then the Slurm array variables. It returns a Selection, an error message or neither. natural()
 * and parse() do the number checks for every source. shard_of() hashes the key that relative_key()
 * builds, so separate runs agree on the split without talking to each other, and describe() turns
 * the Selection into the run's log line.
 */
#include "cli/shard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

namespace duvudado::cli::shard {

namespace {

// Digits only (no sign, no blanks inside), within int.
std::optional<int> natural(const QString &text)
{
    // Compiled once, and anchored at both ends of the trimmed text, so "+3", "-1", "1 2" and the
    // empty string all fail, while " 7 " and "007" both give 7.
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    const QString t = text.trimmed();
    if (!digits.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The regex lets any length of digits through, so toInt's ok flag is what turns a value too
    // big for int (such as "99999999999") into nothing rather than a wrong number.
    const int value = t.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// A Choice with no selection and a non-empty message; choose()'s "take the whole list" result
// differs from it only by the empty message.
Choice error(const QString &message)
{
    return {std::nullopt, message};
}

// Reads the Slurm array variables and accepts only an evenly spaced range. The task's position
// within that range becomes its shard. Every variable except STEP and MAX must be a whole number.
Choice from_slurm(const QProcessEnvironment &env)
{
    const QString id_text = env.value(QStringLiteral("SLURM_ARRAY_TASK_ID"));
    const QString count_text = env.value(QStringLiteral("SLURM_ARRAY_TASK_COUNT"));
    const QString min_text = env.value(QStringLiteral("SLURM_ARRAY_TASK_MIN"));
    const QString step_text = env.value(QStringLiteral("SLURM_ARRAY_TASK_STEP"));
    const QString max_text = env.value(QStringLiteral("SLURM_ARRAY_TASK_MAX"));
    const auto id = natural(id_text);
    const auto count = natural(count_text);
    const auto min = natural(min_text);
    // An unset or blank STEP counts as 1, and an unset MAX is not checked, but a STEP or MAX that
    // is set and unreadable is an error.
    const auto step = step_text.trimmed().isEmpty() ? std::optional<int>(1) : natural(step_text);
    const auto max = natural(max_text);
    if (!id || !count || !min || !step || (!max_text.trimmed().isEmpty() && !max)) {
        return error(QStringLiteral("cannot tell which part of the Slurm array this task is: "
                                    "SLURM_ARRAY_TASK_ID='%1', SLURM_ARRAY_TASK_COUNT='%2', "
                                    "SLURM_ARRAY_TASK_MIN='%3', SLURM_ARRAY_TASK_STEP='%4' "
                                    "should be whole numbers; or give --shard K/N.")
                         .arg(id_text, count_text, min_text, step_text));
    }
    // Only an evenly spaced array maps onto shards 1..N without a gap; a list
    // such as --array=1,4,9 would leave shards nobody takes.
    const qint64 last = qint64(*min) + qint64(*count - 1) * qint64(*step);
    // Example: MIN=1, STEP=2, COUNT=3 gives last = 1 + 2·2 = 5. ID=5 passes because (5−1)%2 == 0
    // and (5−1)/2 = 2 < 3, and MAX, when set, must be 5. ID=4 fails the remainder test. `last` is
    // computed in qint64 so that a large count times step cannot overflow int.
    const bool regular = *count >= 1 && *step >= 1 && *id >= *min && (*id - *min) % *step == 0 &&
                         (*id - *min) / *step < *count && (!max || *max == last);
    if (!regular) {
        return error(QStringLiteral("SLURM_ARRAY_TASK_ID=%1 is not one of %2 evenly spaced tasks "
                                    "from %3 (SLURM_ARRAY_TASK_COUNT, SLURM_ARRAY_TASK_MIN, "
                                    "SLURM_ARRAY_TASK_STEP, SLURM_ARRAY_TASK_MAX): submit the "
                                    "array as one range, for example --array=1-%2, or give "
                                    "--shard K/N.")
                         .arg(*id)
                         .arg(*count)
                         .arg(*min));
    }
    Selection s;
    // The 0-based position plus one: in the example above, ID=5 becomes shard 3 of 3.
    s.shard = {(*id - *min) / *step + 1, *count};
    s.source = SOURCE_SLURM;
    // For the example above this reads "SLURM_ARRAY_TASK_ID=5 (tasks 1..5 step 2)"; the step part
    // is added only when the step is above 1.
    s.origin = QStringLiteral("SLURM_ARRAY_TASK_ID=%1 (tasks %2..%3").arg(*id).arg(*min).arg(last);
    if (*step > 1)
        s.origin += QStringLiteral(" step %1").arg(*step);
    s.origin += QLatin1Char(')');
    return {s, {}};
}

} // namespace

// Splits at the first '/', so "1/2/3" fails because "2/3" is not digits. "0/4" and "5/4" fail the
// range test, and "2/4" gives index 2 of count 4.
std::optional<Shard> parse(const QString &text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    const auto k = natural(text.left(slash));
    const auto n = natural(text.mid(slash + 1));
    if (!k || !n || *k < 1 || *k > *n)
        return std::nullopt;
    return Shard{*k, *n};
}

// A file given by itself is known only by its file name. A file found under a folder argument is
// known by its path relative to that folder, so the same file gets the same key wherever the share
// is mounted.
QString relative_key(const QString &argument, bool argument_is_folder, const QString &video)
{
    if (!argument_is_folder)
        return QFileInfo(video).fileName();
    return QDir(argument).relativeFilePath(video);
}

int shard_of(const QString &key, int count)
{
    // A count of 0 or 1 puts everything in shard 1 without hashing.
    if (count <= 1)
        return 1;
    const QByteArray digest = QCryptographicHash::hash(
        key.normalized(QString::NormalizationForm_C).toUtf8(), QCryptographicHash::Sha256);
    // The first eight digest bytes are read as big-endian explicitly, so the number does not
    // depend on the host's byte order.
    const quint64 value = qFromBigEndian<quint64>(digest.constData());
    // The remainder 0..count−1 shifted to 1..count: with count 4, a remainder of 3 gives shard 4.
    return static_cast<int>(value % static_cast<quint64>(count)) + 1;
}

// Example: "Shard 2/4, from --shard 2/4: 10 of the 40 videos found."
QString describe(const Selection &selection, int taken, int found)
{
    return QStringLiteral("Shard %1/%2, from %3: %4 of the %5 videos found.")
        .arg(selection.shard.index)
        .arg(selection.shard.count)
        .arg(selection.origin)
        .arg(taken)
        .arg(found);
}

// The sources are checked in order, and the first one present decides; a source that is present
// but invalid gives an error rather than falling through to the next.
Choice choose(const std::optional<QString> &shard_option,
              const std::optional<QString> &count_option, const QProcessEnvironment &env)
{
    // Both options together are rejected rather than letting one silently win.
    if (shard_option) {
        if (count_option)
            return error(QStringLiteral("--shard already gives the number of shards; "
                                        "--shard-count goes with JOB_COMPLETION_INDEX only."));
        const auto s = parse(*shard_option);
        if (!s)
            return error(QStringLiteral("--shard must be K/N with whole numbers 1 ≤ K ≤ N, for "
                                        "example 2/4; not '%1'.")
                             .arg(*shard_option));
        return {Selection{*s, SOURCE_OPTION,
                          QStringLiteral("--shard %1/%2").arg(s->index).arg(s->count)},
                {}};
    }

    // The SOURCE_ constants double as the environment variable names that are read.
    const QString index_text = env.value(SOURCE_KUBERNETES);
    if (count_option) {
        const auto count = natural(*count_option);
        if (!count || *count < 1)
            return error(QStringLiteral("--shard-count must be a whole number of at least 1, "
                                        "not '%1'.")
                             .arg(*count_option));
        if (index_text.trimmed().isEmpty())
            return error(QStringLiteral("--shard-count needs JOB_COMPLETION_INDEX, which a "
                                        "Kubernetes Indexed Job sets; elsewhere give --shard "
                                        "K/N."));
        const auto index = natural(index_text);
        // The index is 0-based, so with --shard-count 4 only 0..3 are accepted; 4 is an error.
        if (!index || *index >= *count)
            return error(QStringLiteral("JOB_COMPLETION_INDEX='%1' is not a whole number from 0 "
                                        "to %2 (--shard-count %3).")
                             .arg(index_text)
                             .arg(*count - 1)
                             .arg(*count));
        // Example: JOB_COMPLETION_INDEX=0 with --shard-count 4 becomes shard 1/4.
        return {Selection{{*index + 1, *count},
                          SOURCE_KUBERNETES,
                          QStringLiteral("JOB_COMPLETION_INDEX=%1 and --shard-count %2")
                              .arg(*index)
                              .arg(*count)},
                {}};
    }

    // Slurm is detected by the task ID alone; from_slurm then requires the other variables.
    if (!env.value(SOURCE_SLURM).trimmed().isEmpty())
        return from_slurm(env);

    // Every pod of the Job would otherwise take the whole library.
    if (!index_text.trimmed().isEmpty())
        return error(QStringLiteral("JOB_COMPLETION_INDEX is set (a Kubernetes Indexed Job): "
                                    "give the number of shards, the Job's completions, with "
                                    "--shard-count N; or --shard 1/1 to take every file."));
    // No selection and an empty error: the run takes every file found.
    return {};
}

} // namespace duvudado::cli::shard
