#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

// Splitting one library between several runs, on one machine or many: every
// run is given the same paths and its own shard K of N, and takes only the
// files of that shard. A file's shard depends only on its path relative to
// the path argument it was found under, so machines that mount the share at
// different places still agree on it.
namespace duvudado::cli::shard {

struct Shard
{
    int index = 1; // K, from 1
    int count = 1; // N
};

// "K/N" with whole numbers 1 ≤ K ≤ N; nothing for anything else.
std::optional<Shard> parse(const QString &text);

// The name a video is known by for sharding: its path relative to the folder
// argument it was found under, with '/' between the parts, or its file name
// when it was given itself. `argument` and `video` are clean absolute paths.
QString relative_key(const QString &argument, bool argument_is_folder, const QString &video);

// The shard (1..count) of a video known by `key`: the first eight bytes of
// the SHA-256 of the key's UTF-8 (in Unicode normal form C, as a Mac may hand
// out names decomposed) read as a big-endian number, modulo count, plus one.
// The same on every machine, build and Qt version.
int shard_of(const QString &key, int count);

// Where a run's shard came from.
inline const QString SOURCE_OPTION = QStringLiteral("--shard");
inline const QString SOURCE_SLURM = QStringLiteral("SLURM_ARRAY_TASK_ID");
inline const QString SOURCE_KUBERNETES = QStringLiteral("JOB_COMPLETION_INDEX");

struct Selection
{
    Shard shard;
    QString source; // one of the SOURCE_ names
    QString origin; // how it was read, for the log: "SLURM_ARRAY_TASK_ID=3 (tasks 0..3)"
};

// The first line of a sharded run: which shard it took, from where, and how
// many of the videos found are in it.
QString describe(const Selection &selection, int taken, int found);

// The shard of this run, or an error message, or neither (the whole list).
struct Choice
{
    std::optional<Selection> selection;
    QString error;
};

// `--shard K/N` when given (even 1/1, which takes everything whatever the
// environment says); otherwise, with `--shard-count N`, the 0-based
// JOB_COMPLETION_INDEX of a Kubernetes Indexed Job; otherwise a Slurm array
// task (SLURM_ARRAY_TASK_ID counted from SLURM_ARRAY_TASK_MIN in steps of
// SLURM_ARRAY_TASK_STEP, SLURM_ARRAY_TASK_COUNT tasks). A scheduler variable
// that is set but cannot be read exactly is an error rather than a guess: a
// wrong guess takes files twice or leaves them out.
Choice choose(const std::optional<QString> &shard_option,
              const std::optional<QString> &count_option, const QProcessEnvironment &env);

} // namespace duvudado::cli::shard
