// Helper of the benchmark harness (bench/run_bench.py): reads what the program
// itself predicted for a file and scores what it really produced, with the
// program's own cache, ladder model and scorer. Prints one JSON object.
//
//   result_check ladder NAME LEVEL   the cached ladder rung of LEVEL for the
//                                    file named NAME (the newest entry of the
//                                    analysis cache in the current
//                                    configuration folder)
//   result_check score SOURCE OUTPUT the whole OUTPUT scored against the whole
//                                    SOURCE, as test mode scores its renders

#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/tools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace duvudado;

namespace {

int print(const QJsonObject &o, int code = 0)
{
    std::puts(QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    return code;
}

int ladder(const QString &name, int level)
{
    const QJsonObject entries = cache::_load().value(QStringLiteral("entries")).toObject();
    QJsonObject newest;
    double newest_ts = -1.0;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QJsonObject record = it.value().toObject();
        if (record.value(QStringLiteral("name")).toString() != name)
            continue;
        const double ts = record.value(QStringLiteral("ts")).toDouble();
        if (ts > newest_ts) {
            newest_ts = ts;
            newest = record;
        }
    }
    if (newest_ts < 0)
        return print({{"found", false}}, 1);
    const analysis::Ladder l = analysis::Ladder::from_dict(newest);
    if (!l.rungs.contains(level))
        return print({{"found", false}, {"metric", l.metric}}, 1);
    const analysis::LadderRung &r = l.rungs.value(level);
    return print({{"found", true},
                  {"metric", l.metric},
                  {"level", level},
                  {"p", r.p},
                  {"est_size", r.est_size},
                  {"score", r.score},
                  {"savings_pct", r.savings_pct},
                  {"verified", r.verified},
                  {"clamped", r.clamped},
                  {"scale_height", r.scale_height ? *r.scale_height : 0},
                  {"p_extra", r.p_extra},
                  {"est_size_extra", r.est_size_extra},
                  {"score_extra", r.score_extra}});
}

int score(const QString &source, const QString &output)
{
    const probe::MediaInfo media = probe::probe(source);
    // The heights test mode uses for a whole-file score.
    std::optional<int> score_height;
    std::optional<int> ref_height;
    if (media.height > analysis::SCORE_HEIGHT_4K_TRIGGER)
        score_height = ref_height = analysis::SCORE_HEIGHT_4K;
    else if (media.height > analysis::SCORE_HEIGHT_FAST)
        score_height = ref_height = analysis::SCORE_HEIGHT_FAST;
    else
        ref_height = media.height;
    const bool use_vmaf = tools::has_libvmaf();
    QElapsedTimer timer;
    timer.start();
    const double value = analysis::_score(source, output, use_vmaf, {}, true, score_height,
                                          ref_height);
    return print({{"metric", use_vmaf ? "VMAF" : "SSIM"},
                  {"score", value},
                  {"score_height", score_height ? *score_height : 0},
                  {"seconds", timer.elapsed() / 1000.0}});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 4 && args[1] == QLatin1String("ladder"))
            return ladder(args[2], args[3].toInt());
        if (args.size() == 4 && args[1] == QLatin1String("score"))
            return score(args[2], args[3]);
    } catch (const Failure &f) {
        return print({{"error", f.message()}}, 1);
    }
    std::fputs("usage: result_check ladder NAME LEVEL | score SOURCE OUTPUT\n", stderr);
    return 2;
}
