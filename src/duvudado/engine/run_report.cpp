/*
 * Picks the one headline a finished batch shows from its tally: a savings line when any file was
 * made now, an already-done line when earlier runs had made every file, and otherwise the
 * nothing-done line. Each message carries its placeholders as named arguments.
 */
#include "duvudado/engine/run_report.h"

#include "duvudado/engine/jobs.h"

namespace duvudado::run_report {

Message headline(const Tally &tally)
{
    // Files made now take precedence: 3 done and 2 errored still reports the savings.
    if (tally.done > 0) {
        const QString size = jobs::human_size(tally.saved_bytes);
        return tally.done == 1 ? Message(QStringLiteral("All done! You saved {size} across {n} video. 🎉"),
                                         {{"size", size}, {"n", QString::number(tally.done)}})
                               : Message(QStringLiteral("All done! You saved {size} across {n} videos. 🎉"),
                                         {{"size", size}, {"n", QString::number(tally.done)}});
    }
    // A re-run over files that are all finished did what was asked: it is
    // not a run where nothing worked.
    if (tally.already_done > 0 && tally.skipped == 0 && tally.errored == 0)
        return tally.already_done == 1 ? Message(QStringLiteral("The video was already done"))
                                       : Message(QStringLiteral("All {count} videos were already done"),
                                                 {{"count", QString::number(tally.already_done)}});
    // Also reached when files were already done but others were skipped or errored, e.g. 2 already
    // done and 1 skipped.
    return Message(QStringLiteral("Finished — no videos were glonched."));
}

} // namespace duvudado::run_report
