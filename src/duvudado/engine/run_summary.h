#pragma once

#include "duvudado/engine/jobs.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// The line that tells what an advanced run does. The window writes it when
// the run starts, the run itself before each file's encode (the command line
// shows that one); both come from here, so they can only differ where they
// mean to: the first names what was chosen, the second what the encode
// applies to this file.
namespace duvudado::run_summary {

// One piece of the line: English words with "{key}" places and their values.
// A front end that shows it in another language translates `text` first;
// the log keeps the English.
struct Piece
{
    QString text;
    QList<std::pair<QString, QString>> values;

    // `text` through `translate` (unchanged without one), its places filled.
    QString filled(const std::function<QString(const QString &)> &translate = {}) const;
};

// What a file's encode applies where it departs from the choices: the
// encoder really used, the effort after the source's limits, and the height
// it scales to (none: kept).
struct Applied
{
    QString encoder_label;
    jobs::Effort effort = jobs::Effort::BALANCED;
    std::optional<int> scale_height;
};

// The pieces of an advanced run's line: what was chosen (no `applied`: the
// encoder named by its catalogue label, the effort and height as chosen), or
// what one file's encode applies.
QList<Piece> advanced_pieces(const jobs::JobSettings &settings, const std::optional<Applied> &applied = std::nullopt);

// The pieces joined by " · ", each through `translate`.
QString advanced_line(const QList<Piece> &pieces, const std::function<QString(const QString &)> &translate = {});

} // namespace duvudado::run_summary
