/*
 * Builds a recipe's identifying tag, and the ffmpeg arguments that encode one reference clip with
 * that recipe.
 */
#include "duvudado/engine/analysis/recipe.h"

namespace duvudado::analysis {

namespace {

// An absent value prints as 0, so absent and an explicit 0 give the same tag text.
QString opt_text(const std::optional<int> &v)
{
    return v ? QString::number(*v) : QStringLiteral("0");
}

} // namespace

QString Recipe::tag() const
{
    // E.g. p 30, scale height 720, no maxrate and grain kept give p30_h720_m0_ followed by the
    // effort's name and _g.
    return QStringLiteral("p%1_h%2_m%3_%4_%5")
        .arg(p)
        .arg(opt_text(scale_height), opt_text(maxrate_kbps), jobs::name_of(effort),
             no_grain ? QStringLiteral("ng") : QStringLiteral("g"));
}

QStringList _reference_encode_args(const QString &clip, const codecs::EncoderSpec &enc,
                                   const Recipe &recipe, bool ten_bit, const QString &out_path,
                                   bool force_even)
{
    QStringList args = {QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                        QStringLiteral("-loglevel"), QStringLiteral("info"),
                        QStringLiteral("-i"), clip, QStringLiteral("-an")};
    if (recipe.scale_height) {
        // -2 keeps the aspect with an even width, min() never upscales, and force_even is not
        // applied alongside a height.
        args << QStringLiteral("-vf")
             << QStringLiteral("scale=-2:min(%1\\,ih)").arg(*recipe.scale_height);
    } else if (force_even) {
        // The final encode evens an odd frame the same way; 4:2:0 encoders
        // refuse odd sizes outright.
        args << QStringLiteral("-vf") << QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2");
    }
    args << enc.video_args(recipe.p, recipe.effort, ten_bit, recipe.maxrate_kbps,
                           recipe.no_grain);
    args << out_path;
    return args;
}

} // namespace duvudado::analysis
