/*
 * Builds the summary line of an advanced run as a list of pieces, each holding English text with
 * "{key}" places plus the values for those places. A front end can translate a piece's text before
 * it is filled. advanced_pieces describes either the settings as chosen or, given an Applied
 * record, one file's encode. advanced_line fills each piece and joins the non-empty results.
 */
#include "duvudado/engine/run_summary.h"

#include "duvudado/engine/codecs.h"
#include "duvudado/placeholders.h"

namespace duvudado::run_summary {

namespace {

// A fixed piece with no places to fill.
Piece word(const QString &text)
{
    return {text, {}};
}

// A piece with a single place, whose value is the decimal form of `value`.
Piece number(const QString &text, const QString &key, int value)
{
    return {text, {{key, QString::number(value)}}};
}

// The catalogue's label of the chosen key; the key itself when the catalogue
// has none (or cannot be read).
QString chosen_label(const QString &encoder_key)
{
    // An empty key is looked up as "auto", matching how apply_to stores it.
    const QString key = encoder_key.isEmpty() ? QStringLiteral("auto") : encoder_key;
    try {
        if (const codecs::EncoderSpecPtr spec = codecs::find_encoder(key))
            return spec->label;
    } catch (...) {
        // The key names it well enough.
    }
    return key;
}

// The rate control. The opening line says "rate" and writes kbps; a file's
// line writes the mode's name and k.
Piece rate_piece(const jobs::JobSettings &s, bool applied)
{
    // Example with VBR at 2500: the chosen line reads "rate VBR 2500kbps", and a file's line reads
    // "VBR 2500k".
    switch (s.rate_mode) {
    case jobs::RateMode::CRF:
        return word(applied ? QStringLiteral("CQ auto") : QStringLiteral("rate CQ auto"));
    case jobs::RateMode::CRF_MANUAL:
        return number(applied ? QStringLiteral("CQ {q}") : QStringLiteral("rate CQ {q}"), QStringLiteral("q"),
                      s.manual_q);
    case jobs::RateMode::VBR:
        return number(applied ? QStringLiteral("VBR {kbps}k") : QStringLiteral("rate VBR {kbps}kbps"),
                      QStringLiteral("kbps"), s.video_bitrate_kbps);
    case jobs::RateMode::CBR:
        return number(applied ? QStringLiteral("CBR {kbps}k") : QStringLiteral("rate CBR {kbps}kbps"),
                      QStringLiteral("kbps"), s.video_bitrate_kbps);
    }
    // A mode not listed gives an empty piece, which advanced_line leaves out.
    return word(QString());
}

} // namespace

QString Piece::filled(const std::function<QString(const QString &)> &translate) const
{
    // Translation happens before filling, so a translated text must keep the same {key} names.
    // Each name takes the first value whose key matches; a name with no value is passed to
    // fill_placeholders as nullopt.
    return fill_placeholders(translate ? translate(text) : text, [this](QStringView name) -> std::optional<QString> {
        for (const auto &[key, value] : values)
            if (name == key)
                return value;
        return std::nullopt;
    });
}

QList<Piece> advanced_pieces(const jobs::JobSettings &s, const std::optional<Applied> &applied)
{
    // A file's line names the encoder actually used; the chosen line uses the catalogue label of
    // the selected key.
    QList<Piece> pieces{word(applied ? applied->encoder_label : chosen_label(s.encoder_key)),
                        rate_piece(s, applied.has_value())};
    const QString effort = jobs::name_of(applied ? applied->effort : s.effort);
    pieces << Piece{QStringLiteral("effort {effort}"), {{QStringLiteral("effort"), effort}}};
    // A chosen max_height of 0 means no limit and reads "keep resolution". On a file's line, only
    // a missing scale_height does.
    const std::optional<int> height =
        applied ? applied->scale_height : (s.max_height != 0 ? std::optional<int>(s.max_height) : std::nullopt);
    if (!height)
        pieces << word(QStringLiteral("keep resolution"));
    else
        pieces << number(applied ? QStringLiteral("scale to {h}p") : QStringLiteral("max {h}p"), QStringLiteral("h"),
                         *height);
    // 10-bit and 2-pass appear only on a file's line, never on the chosen one.
    if (applied && s.pix_fmt_10bit)
        pieces << word(QStringLiteral("10-bit"));
    if (applied && s.two_pass)
        pieces << word(QStringLiteral("2-pass"));
    // The container as chosen: a file's line too names it before HEVC's WebM rule.
    pieces << word(jobs::name_of(s.container));
    return pieces;
}

QString advanced_line(const QList<Piece> &pieces, const std::function<QString(const QString &)> &translate)
{
    QStringList parts;
    for (const Piece &piece : pieces) {
        const QString text = piece.filled(translate);
        // Empty pieces are dropped so the join never doubles the separator.
        if (!text.isEmpty())
            parts << text;
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace duvudado::run_summary
