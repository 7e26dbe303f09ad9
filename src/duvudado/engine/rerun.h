#pragma once

#include "duvudado/engine/jobs.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Running over the same files again does nothing twice. A front end asks
// here, before it queues a file, whether an earlier run already made the
// output these settings would make; and a folder scan asks whether a file is
// one of our own outputs, so it is never taken as a new source. Both answers
// rest on the history: a "done" entry records the source's and the output's
// content keys, the output's name and size, and the settings.
namespace duvudado::rerun {

// The endings this run gives its outputs, and every ending a simple run can
// give under its name template (every level, both formats, with and without
// extra effort): a file named like any of them is ours.
QStringList output_suffixes(const jobs::JobSettings &settings);

// Whether the file's name says it is something this program wrote (the watch
// folder's rule).
bool is_own_output(const QString &path, const QStringList &suffixes);

// The videos without those named like our own outputs, in their order.
QStringList without_own_outputs(const QStringList &videos, const QStringList &suffixes);

// The folder a run puts the output of `source` in.
QString output_folder(const QString &source, const jobs::JobSettings &settings);

struct Decision
{
    // The existing output of the same settings, when the source is already
    // done: nothing is to be done for it.
    std::optional<QString> done_output;
    // The history has counted this source under these settings before: a
    // forced redo must not add to the lifetime totals again.
    bool counted_before = false;
};

// What the history knows about earlier outputs, read once for a run.
class DoneIndex
{
public:
    // From history entries (any order); entries without the keys of a
    // recognisable output (older history files) are left out.
    explicit DoneIndex(const QList<QJsonObject> &entries = {});
    // From the history store.
    static DoneIndex load();

    // Already done when both hold: a file of the same settings exists where
    // this run would put the output (or the source itself is such an
    // output, as after Replace mode), and the history recorded exactly that
    // file, by content key and size. A source of new content under an old
    // name is not done. Content is read only for files the history names.
    Decision decide(const QString &source, const jobs::JobSettings &settings) const;

    bool isEmpty() const { return m_records.isEmpty(); }

private:
    struct Record
    {
        QString source_key;
        QString output_key;
        QString output_name;
        qint64 output_bytes = 0;
    };

    // Records by settings key and then by file name (the source's for
    // by_source, the output's for by_output).
    QList<Record> m_records;
    QHash<QString, QList<qsizetype>> m_by_source;
    QHash<QString, QList<qsizetype>> m_by_output;
};

} // namespace duvudado::rerun
