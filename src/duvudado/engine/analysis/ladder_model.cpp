/*
 * Converts the ladder, its rungs and its sparse curves to and from JSON, and reads scores and p
 * values off a sparse curve. Writing goes through as_dict and as_list. Reading goes through
 * from_dict and from_list, which pass every value through the local converters; each converter
 * returns a usable value or throws Failure through bad_value, naming what was being read, where in
 * it, and the value found. Numbers are read loosely (numeric strings, booleans, whole-valued
 * doubles), while optional parts such as curves, windows and written audio are dropped instead of
 * failing the read. The curve lookups clamp to the end points, interpolate between neighbours, and
 * throw on an empty curve through checked_first.
 */
#include "duvudado/engine/analysis/ladder_model.h"

#include "duvudado/engine/analysis/result.h"
#include "duvudado/engine/errors.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

namespace duvudado::analysis {

namespace {

// Names the offending value in a failure message without dumping a whole map.
QString describe(const QJsonValue &v)
{
    // Strings are cut to their first 40 characters and lists are reported by their length only, so
    // a damaged entry never floods the message; doubles print with 17 significant digits so the
    // stored value is not rounded away in the text.
    switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: return QString::number(v.toDouble(), 'g', 17);
    case QJsonValue::String: return QLatin1Char('"') + v.toString().left(40) + QLatin1Char('"');
    case QJsonValue::Array: return QStringLiteral("a list of %1 values").arg(v.toArray().size());
    case QJsonValue::Object: return QStringLiteral("a map");
    case QJsonValue::Undefined: return QStringLiteral("nothing");
    }
    return QString();
}

// Every converter below ends here on a bad value, so all read failures share one message shape,
// e.g. "Stored ladder has an unusable value for "pmin": null.".
[[noreturn]] void bad_value(const QString &what, const QString &where, const QJsonValue &v)
{
    throw Failure(QStringLiteral("Stored %1 has an unusable value for %2: %3.")
                      .arg(what, where, describe(v)));
}

// Accepts a JSON number, a boolean as 1 or 0, or a string that parses as a double after trimming,
// so " 2.5 " gives 2.5; null, a non-numeric string, a list or a map give nullopt.
std::optional<double> number_of(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}

// A string is parsed as a whole integer, so "12" reads as 12 but "12.0" fails, while the double
// 12.0 reads as 12 below. Booleans reach the number path and count as 1 and 0.
qint64 to_int(const QJsonValue &v, const QString &what, const QString &where)
{
    if (v.isString()) {
        bool ok = false;
        const qint64 i = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return i;
        bad_value(what, where, v);
    }
    const auto d = number_of(v);
    // A stored 12.0 still names level 12; anything outside the integer range
    // (or not a number at all) cannot be a level, a size or a height.
    if (!d || !std::isfinite(*d) || std::fabs(*d) > 9.0e15)
        bad_value(what, where, v);
    // trunc drops the fraction toward zero: 12.9 reads as 12 and -1.5 as -1. The 9e15 bound above
    // keeps the double where whole numbers are exact, so this cast is always defined.
    return static_cast<qint64>(std::trunc(*d));
}

// Narrows the 64-bit read to int; a value such as 3e9 passes to_int and then fails here.
int to_int32(const QJsonValue &v, const QString &what, const QString &where)
{
    const qint64 i = to_int(v, what, where);
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
        bad_value(what, where, v);
    return static_cast<int>(i);
}

// Keeps any fraction, and unlike to_int puts no range bound on the number; it fails only when
// number_of finds no number.
double to_float(const QJsonValue &v, const QString &what, const QString &where)
{
    const auto d = number_of(v);
    if (!d)
        bad_value(what, where, v);
    return *d;
}

// A flag stored as null reads false and any nonzero number reads true; strings, even "true", are
// rejected.
bool to_flag(const QJsonValue &v, const QString &what, const QString &where)
{
    if (v.isBool())
        return v.toBool();
    if (v.isNull())
        return false;
    if (v.isDouble())
        return v.toDouble() != 0.0;
    // bad_value never returns, which is why no return follows it.
    bad_value(what, where, v);
}

// Nothing is converted: a number stored where text is expected fails instead of being turned into
// text.
QString to_text(const QJsonValue &v, const QString &what, const QString &where)
{
    if (!v.isString())
        bad_value(what, where, v);
    return v.toString();
}

// An effort an encoder can be given: a named one, never "auto" (a rung holds
// the effort it was measured at).
jobs::Effort to_effort(const QJsonValue &v, const QString &what, const QString &where)
{
    // An unknown name and AUTO fail the same way, so a stored rung always carries an effort that
    // can be passed to an encoder.
    const std::optional<jobs::Effort> effort = jobs::from_name<jobs::Effort>(to_text(v, what, where));
    if (!effort || *effort == jobs::Effort::AUTO)
        bad_value(what, where, v);
    return *effort;
}

// Null and an absent value both mean "not set"; any other value must read as an int or the read
// fails.
std::optional<int> to_opt_int(const QJsonValue &v, const QString &what, const QString &where)
{
    if (v.isNull() || v.isUndefined())
        return std::nullopt;
    return to_int32(v, what, where);
}

// Only a missing key throws here, with a message that names the key; a key that is present but
// null is returned as null for the converter to judge.
QJsonValue required(const QJsonObject &map, const QString &key, const QString &what)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd())
        throw Failure(QStringLiteral("Stored %1 is missing \"%2\".").arg(what, key));
    return it.value();
}

QString quoted(const QString &key) { return QLatin1Char('"') + key + QLatin1Char('"'); }

// Writes nullopt as JSON null, the form to_opt_int reads back as nullopt.
QJsonValue opt_value(const std::optional<int> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Guards every curve lookup, since each one then reads first() and last(), which an empty list
// cannot give.
const CurvePoint &checked_first(const QList<CurvePoint> &points)
{
    if (points.isEmpty())
        throw Failure(QStringLiteral("Sparse curve has no points."));
    return points.first();
}

} // namespace

// ---------------------------------------------------------------- SparseCurve

QJsonObject SparseCurve::as_dict() const
{
    // Each point is stored as a positional [p, bytes, score] triple, the order from_dict reads
    // back.
    QJsonArray pts;
    for (const CurvePoint &pt : points)
        pts.append(QJsonArray{pt.p, pt.bytes, pt.score});
    QJsonObject map;
    map.insert(QStringLiteral("points"), pts);
    map.insert(QStringLiteral("pmin"), pmin);
    map.insert(QStringLiteral("pmax"), pmax);
    return map;
}

// Presence of every key is checked before any value is converted, so a missing key is reported
// ahead of a bad value. Points are kept in stored order; nothing sorts them or checks that p
// ascends.
SparseCurve SparseCurve::from_dict(const QJsonObject &map)
{
    const QString what = QStringLiteral("sparse curve");
    SparseCurve curve;
    const QJsonValue pts = required(map, QStringLiteral("points"), what);
    curve.pmin = to_int32(required(map, QStringLiteral("pmin"), what), what, quoted(QStringLiteral("pmin")));
    curve.pmax = to_int32(required(map, QStringLiteral("pmax"), what), what, quoted(QStringLiteral("pmax")));
    if (!pts.isArray())
        bad_value(what, quoted(QStringLiteral("points")), pts);
    const QJsonArray list = pts.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("point %1").arg(i);
        const QJsonValue item = list.at(i);
        // A non-list item converts to an empty list here, so it fails the size test as well as the
        // type test.
        const QJsonArray triple = item.toArray();
        if (!item.isArray() || triple.size() != 3)
            bad_value(what, where, item);
        curve.points.append(CurvePoint{to_int32(triple.at(0), what, where),
                                       to_float(triple.at(1), what, where),
                                       to_float(triple.at(2), what, where)});
    }
    return curve;
}

// Outside the measured range the end point is returned as it is, with no extrapolation. Inside it,
// the first pair of neighbours that brackets p is used, with f the share of the way from a to b:
// with points at p 20 and 30, p 23 gives f 0.3. Pairs with equal p are passed over so f never
// divides by zero.
std::pair<double, double> SparseCurve::bytes_score_at(double p) const
{
    const CurvePoint &first = checked_first(points);
    const CurvePoint &last = points.last();
    if (p <= first.p)
        return {first.bytes, first.score};
    if (p >= last.p)
        return {last.bytes, last.score};
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        const CurvePoint &a = points.at(i);
        const CurvePoint &b = points.at(i + 1);
        if (a.p <= p && p <= b.p && a.p != b.p) {
            const double f = (p - a.p) / double(b.p - a.p);
            return {_interp_bytes(a.bytes, b.bytes, f), a.score + f * (b.score - a.score)};
        }
    }
    // Reached only when no pair brackets p, as with points stored out of order in p; the last
    // point then stands.
    return {last.bytes, last.score};
}

// The same walk as bytes_score_at, for the score alone and with no byte interpolation.
double SparseCurve::score_at(double p) const
{
    const CurvePoint &first = checked_first(points);
    const CurvePoint &last = points.last();
    if (p <= first.p)
        return first.score;
    if (p >= last.p)
        return last.score;
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        const CurvePoint &a = points.at(i);
        const CurvePoint &b = points.at(i + 1);
        if (a.p <= p && p <= b.p && a.p != b.p) {
            const double f = (p - a.p) / double(b.p - a.p);
            return a.score + f * (b.score - a.score);
        }
    }
    return last.score;
}

// Finds the last point whose score still reaches the target and moves toward the next point, which
// falls short. Example: a at p 30 scoring 95, b at p 40 scoring 91, target 93: f = (95 − 93) / (95
// − 91) = 0.5, giving p 35. On a curve whose scores do not fall steadily, a later passing point
// wins over an earlier one.
double SparseCurve::p_for_score(double target) const
{
    checked_first(points);
    qsizetype last_pass = -1;
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (points.at(i).score >= target)
            last_pass = i;
    }
    // Nothing measured reaches the target: the best point measured is the
    // nearest to it. The worst one would start the confirmation as far from
    // the target as the curve allows, with a handful of steps to come back.
    if (last_pass < 0)
        return points.first().p;
    const CurvePoint &a = points.at(last_pass);
    // When even the last point passes, no measured point lies beyond it, so its own p is returned.
    if (last_pass == points.size() - 1)
        return a.p;
    const CurvePoint &b = points.at(last_pass + 1);
    // Flat or same-p neighbours give no slope to follow, so the passing point stands.
    if (b.score == a.score || b.p == a.p)
        return a.p;
    const double f = std::clamp((a.score - target) / (a.score - b.score), 0.0, 1.0);
    return a.p + f * (b.p - a.p);
}

// ----------------------------------------------------------------- LadderRung

QJsonArray LadderRung::as_list() const
{
    // The values are positional and follow the member order, so from_list's indexes and its names
    // table must change in step with this list. Optional height and rate become null; the windows
    // are not part of the list and are stored by Ladder::as_dict.
    return QJsonArray{
        slider,
        p,
        opt_value(scale_height),
        opt_value(maxrate_kbps),
        sample_bytes,
        est_size,
        score,
        savings_pct,
        clamped,
        jobs::name_of(effort),
        downshifted,
        two_pass,
        p_extra,
        sample_bytes_extra,
        est_size_extra,
        score_extra,
        jobs::name_of(effort_extra),
        two_pass_extra,
        savings_pct_extra,
        separation_forced,
        separation_forced_extra,
        verified,
        verified_extra,
        extra_uses_plain_spec,
        whole_file,
    };
}

LadderRung LadderRung::from_list(const QJsonArray &values, const QString &level)
{
    const QString what = level.isEmpty() ? QStringLiteral("ladder rung")
                                         : QStringLiteral("ladder rung %1").arg(level);
    // A list shorter than REQUIRED_FIELDS fails outright; values past FIELD_COUNT are never read.
    if (values.size() < REQUIRED_FIELDS)
        throw Failure(QStringLiteral("Stored %1 has %2 values; at least %3 are required.")
                          .arg(what)
                          .arg(values.size())
                          .arg(REQUIRED_FIELDS));
    static const char *const names[FIELD_COUNT] = {
        "slider", "p", "scale_height", "maxrate_kbps", "sample_bytes", "est_size", "score",
        "savings_pct", "clamped", "effort", "downshifted", "two_pass", "p_extra",
        "sample_bytes_extra", "est_size_extra", "score_extra", "effort_extra", "two_pass_extra",
        "savings_pct_extra", "separation_forced", "separation_forced_extra", "verified",
        "verified_extra", "extra_uses_plain_spec", "whole_file"};
    // Failure messages name both the position and the field, e.g. "position 6 (score)".
    auto where = [](int i) {
        return QStringLiteral("position %1 (%2)").arg(i).arg(QLatin1String(names[i]));
    };
    const qsizetype n = values.size();
    auto has = [n](int i) { return i < n; };

    LadderRung r;
    r.slider = to_int32(values.at(0), what, where(0));
    r.p = to_int32(values.at(1), what, where(1));
    r.scale_height = to_opt_int(values.at(2), what, where(2));
    r.maxrate_kbps = to_opt_int(values.at(3), what, where(3));
    r.sample_bytes = to_int(values.at(4), what, where(4));
    r.est_size = to_int(values.at(5), what, where(5));
    r.score = to_float(values.at(6), what, where(6));
    r.savings_pct = to_float(values.at(7), what, where(7));
    r.clamped = to_flag(values.at(8), what, where(8));

    // Lists from an earlier layout end early: the extra track then mirrors the
    // plain one and every flag keeps its neutral value.
    r.effort = has(9) ? to_effort(values.at(9), what, where(9)) : jobs::Effort::BALANCED;
    r.downshifted = has(10) ? to_flag(values.at(10), what, where(10)) : false;
    r.two_pass = has(11) ? to_flag(values.at(11), what, where(11)) : false;
    // Absent extra-track values copy the plain track's p, sample bytes, size, score and savings,
    // so a short list reads as if both tracks shared one recipe.
    r.p_extra = has(12) ? to_int32(values.at(12), what, where(12)) : r.p;
    r.sample_bytes_extra = has(13) ? to_int(values.at(13), what, where(13)) : r.sample_bytes;
    r.est_size_extra = has(14) ? to_int(values.at(14), what, where(14)) : r.est_size;
    r.score_extra = has(15) ? to_float(values.at(15), what, where(15)) : r.score;
    r.effort_extra = has(16) ? to_effort(values.at(16), what, where(16)) : jobs::Effort::BALANCED;
    r.two_pass_extra = has(17) ? to_flag(values.at(17), what, where(17)) : false;
    r.savings_pct_extra = has(18) ? to_float(values.at(18), what, where(18)) : r.savings_pct;
    // Absent separation and verification flags read true, the same as a freshly made LadderRung.
    r.separation_forced = has(19) ? to_flag(values.at(19), what, where(19)) : true;
    r.separation_forced_extra = has(20) ? to_flag(values.at(20), what, where(20)) : true;
    r.verified = has(21) ? to_flag(values.at(21), what, where(21)) : true;
    r.verified_extra = has(22) ? to_flag(values.at(22), what, where(22)) : true;
    r.extra_uses_plain_spec = has(23) ? to_flag(values.at(23), what, where(23)) : false;
    r.whole_file = has(24) ? to_flag(values.at(24), what, where(24)) : false;
    return r;
}

// --------------------------------------------------------------------- Ladder

QJsonObject Ladder::as_dict() const
{
    // Level keys become decimal strings because JSON object keys are text; from_dict parses them
    // back to ints.
    QJsonObject rung_map;
    for (auto it = rungs.constBegin(); it != rungs.constEnd(); ++it)
        rung_map.insert(QString::number(it.key()), it.value().as_list());
    QJsonObject map;
    map.insert(QStringLiteral("rungs"), rung_map);
    map.insert(QStringLiteral("metric"), metric);
    map.insert(QStringLiteral("ceiling"), ceiling);
    map.insert(QStringLiteral("pmin"), pmin);
    map.insert(QStringLiteral("pmax"), pmax);
    // A missing curve is written as null, which read_curve reads back as no curve.
    map.insert(QStringLiteral("curve"), curve ? QJsonValue(curve->as_dict()) : QJsonValue(QJsonValue::Null));
    map.insert(QStringLiteral("curve_extra"),
               curve_extra ? QJsonValue(curve_extra->as_dict()) : QJsonValue(QJsonValue::Null));
    // Two passes, plain then extra. A rung without windows is skipped, and the whole key is left
    // out when no rung has any, so "windows" and "windows_extra" appear only when some rung holds
    // windows.
    for (const bool extra : {false, true}) {
        QJsonObject by_level;
        for (auto it = rungs.constBegin(); it != rungs.constEnd(); ++it) {
            const QList<score_windows::ScoredWindow> &list =
                extra ? it.value().windows_extra : it.value().windows;
            if (list.isEmpty())
                continue;
            QJsonArray triples;
            for (const score_windows::ScoredWindow &w : list)
                triples.append(QJsonArray{w.start, w.length, w.score});
            by_level.insert(QString::number(it.key()), triples);
        }
        if (!by_level.isEmpty())
            map.insert(extra ? QStringLiteral("windows_extra") : QStringLiteral("windows"), by_level);
    }
    // The audio rows follow the same rule: the key is written only when there are rates.
    if (!written_audio.isEmpty()) {
        QJsonArray rates;
        for (const audio::WrittenRate &rate : written_audio)
            rates.append(QJsonArray{rate.track, rate.codec, rate.kbps, rate.written_kbps});
        map.insert(QStringLiteral("written_audio"), rates);
    }
    return map;
}

namespace {

// Null, a missing key, an empty map and an empty list all mean no curve; a non-empty map must read
// as a whole curve or throw, and any other value throws.
std::optional<SparseCurve> read_curve(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (v.isObject()) {
        if (v.toObject().isEmpty())
            return std::nullopt;
        return SparseCurve::from_dict(v.toObject());
    }
    if (v.isArray() && v.toArray().isEmpty())
        return std::nullopt;
    bad_value(QStringLiteral("ladder"), quoted(key), v);
}

// One level's windows as stored; empty when any of them does not read, so a
// damaged list never puts a moment in the wrong place.
QList<score_windows::ScoredWindow> read_windows(const QJsonValue &v)
{
    // Each item must be a triple of numbers with a start of at least 0 and a length above 0; one
    // bad item empties the whole list. The negated comparisons also reject NaN. A value that is
    // not a list reads as no windows.
    QList<score_windows::ScoredWindow> list;
    for (const QJsonValue &item : v.toArray()) {
        const QJsonArray t = item.toArray();
        if (t.size() != 3 || !t.at(0).isDouble() || !t.at(1).isDouble() || !t.at(2).isDouble())
            return {};
        const score_windows::ScoredWindow w{t.at(0).toDouble(), t.at(1).toDouble(), t.at(2).toDouble()};
        if (!(w.start >= 0.0) || !(w.length > 0.0))
            return {};
        list << w;
    }
    return list;
}

} // namespace

// All five required keys are checked before any is converted; the rungs are read first, and each
// rung throws on its own bad values, naming its level.
Ladder Ladder::from_dict(const QJsonObject &map)
{
    const QString what = QStringLiteral("ladder");
    Ladder ladder;
    const QJsonValue rungs_value = required(map, QStringLiteral("rungs"), what);
    const QJsonValue metric_value = required(map, QStringLiteral("metric"), what);
    const QJsonValue ceiling_value = required(map, QStringLiteral("ceiling"), what);
    const QJsonValue pmin_value = required(map, QStringLiteral("pmin"), what);
    const QJsonValue pmax_value = required(map, QStringLiteral("pmax"), what);

    if (!rungs_value.isObject())
        bad_value(what, quoted(QStringLiteral("rungs")), rungs_value);
    const QJsonObject rung_map = rungs_value.toObject();
    for (auto it = rung_map.constBegin(); it != rung_map.constEnd(); ++it) {
        bool ok = false;
        // Keys are trimmed before parsing, so two keys such as "3" and " 3" land on one level and
        // the one read later replaces the other.
        const int level = it.key().trimmed().toInt(&ok);
        if (!ok)
            throw Failure(QStringLiteral("Stored ladder has an unusable level key: \"%1\".").arg(it.key()));
        if (!it.value().isArray())
            bad_value(what, QStringLiteral("level %1").arg(it.key()), it.value());
        ladder.rungs.insert(level, LadderRung::from_list(it.value().toArray(), it.key()));
    }
    ladder.metric = to_text(metric_value, what, quoted(QStringLiteral("metric")));
    ladder.ceiling = to_float(ceiling_value, what, quoted(QStringLiteral("ceiling")));
    ladder.pmin = to_int32(pmin_value, what, quoted(QStringLiteral("pmin")));
    ladder.pmax = to_int32(pmax_value, what, quoted(QStringLiteral("pmax")));
    ladder.curve = read_curve(map, QStringLiteral("curve"));
    ladder.curve_extra = read_curve(map, QStringLiteral("curve_extra"));
    // Windows keyed by a level that does not parse, or by one with no rung, are skipped instead of
    // failing the read; a missing key reads as an empty map.
    for (const bool extra : {false, true}) {
        const QJsonObject by_level =
            map.value(extra ? QStringLiteral("windows_extra") : QStringLiteral("windows")).toObject();
        for (auto it = by_level.constBegin(); it != by_level.constEnd(); ++it) {
            bool ok = false;
            const auto rung = ladder.rungs.find(it.key().trimmed().toInt(&ok));
            if (!ok || rung == ladder.rungs.end())
                continue;
            (extra ? rung->windows_extra : rung->windows) = read_windows(it.value());
        }
    }
    // Like the windows, a rate that does not read is left out: the estimate
    // then counts that re-encode at its nominal rate.
    for (const QJsonValue &value : map.value(QStringLiteral("written_audio")).toArray()) {
        const QJsonArray row = value.toArray();
        // A row needs exactly [track, codec, kbps, written kbps] with numbers and text in those
        // places and a written rate of at least 0; any other row is skipped.
        if (row.size() == 4 && row.at(0).isDouble() && row.at(1).isString() && row.at(2).isDouble()
            && row.at(3).isDouble() && row.at(3).toDouble() >= 0.0) {
            ladder.written_audio.append({row.at(0).toInt(), row.at(1).toString(), row.at(2).toInt(),
                                         row.at(3).toDouble()});
        }
    }
    return ladder;
}

// A level absent from the map always reads as unverified on both tracks.
bool Ladder::verified_on(int level, bool extra) const
{
    const auto it = rungs.constFind(level);
    if (it == rungs.constEnd())
        return false;
    return extra ? it->verified_extra && curve_extra.has_value() : it->verified;
}

} // namespace duvudado::analysis
