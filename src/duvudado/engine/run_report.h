#pragma once

#include "duvudado/message.h"

#include <QtGlobal>

// What a batch that ended by itself says on top of its summary, built here
// once for the window and the command line, which only show it.
namespace duvudado::run_report {

// How the batch's files ended.
struct Tally
{
    qint64 saved_bytes = 0;
    int done = 0;
    int skipped = 0;
    int errored = 0;
    // Files an earlier run had already made with the same settings: nothing
    // was to be done for them.
    int already_done = 0;
};

// "All done! You saved …" for the files made now; when every file had been
// done before, that they were; otherwise "Finished — no videos were
// glonched."
Message headline(const Tally &tally);

} // namespace duvudado::run_report
