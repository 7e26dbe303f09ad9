// The include graph of the program's sources, one node per module (a header
// and its source file share a node). A cycle means two modules cannot be
// read, tested or moved apart, so none is allowed anywhere under src/. The
// libraries are layers, and a module includes only its own layer and those
// below it: the shared modules, then the engine, then the two front ends.

#include "testkit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

using Graph = QMap<QString, QSet<QString>>;

// "engine/codecs" for engine/codecs.h and engine/codecs.cpp alike.
QString moduleOf(const QString &relativePath)
{
    const QFileInfo info(relativePath);
    const QString dir = info.path();
    return dir == QLatin1String(".") ? info.completeBaseName() : dir + QLatin1Char('/') + info.completeBaseName();
}

// Quoted includes only: angle brackets name Qt and the system. An include
// resolves against the root first (how this code base writes them), then
// against the including file's folder; one that resolves to neither is
// generated or foreign and is left out.
Graph includeGraph(const QString &root)
{
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""),
                                            QRegularExpression::MultilineOption);
    const QDir rootDir(root);
    Graph graph;
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString module = moduleOf(rootDir.relativeFilePath(path));
        QSet<QString> &edges = graph[module];
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = include.globalMatch(text); match.hasNext();) {
            const QString name = match.next().captured(1);
            QString target;
            if (QFileInfo::exists(rootDir.filePath(name)))
                target = rootDir.relativeFilePath(rootDir.filePath(name));
            else if (QFileInfo::exists(QFileInfo(path).dir().filePath(name)))
                target = rootDir.relativeFilePath(QFileInfo(path).dir().filePath(name));
            if (target.isEmpty())
                continue;
            const QString to = moduleOf(QDir::cleanPath(target));
            if (to != module)
                edges.insert(to);
        }
    }
    return graph;
}

// One cycle as the path that closes it ("a", "b", "a"), or empty.
QStringList findCycle(const Graph &graph)
{
    enum class Mark { Unseen, Open, Done };
    QMap<QString, Mark> marks;
    QStringList path;
    std::function<QStringList(const QString &)> visit = [&](const QString &node) -> QStringList {
        marks[node] = Mark::Open;
        path << node;
        QStringList next(graph.value(node).cbegin(), graph.value(node).cend());
        next.sort();   // the same cycle is reported on every run
        for (const QString &to : std::as_const(next)) {
            const Mark mark = marks.value(to, Mark::Unseen);
            if (mark == Mark::Open)
                return path.mid(path.indexOf(to)) << to;
            if (mark == Mark::Unseen) {
                const QStringList cycle = visit(to);
                if (!cycle.isEmpty())
                    return cycle;
            }
        }
        path.removeLast();
        marks[node] = Mark::Done;
        return {};
    };
    for (auto it = graph.cbegin(); it != graph.cend(); ++it) {
        if (marks.value(it.key(), Mark::Unseen) == Mark::Unseen) {
            const QStringList cycle = visit(it.key());
            if (!cycle.isEmpty())
                return cycle;
        }
    }
    return {};
}

// The library a module is built into.
QString layerOf(const QString &module)
{
    if (module.startsWith(QLatin1String("duvudado/engine/")))
        return QStringLiteral("engine");
    if (module.startsWith(QLatin1String("cli/")))
        return QStringLiteral("command line");
    static const QStringList core = {"duvudado/appinfo", "duvudado/choice_defaults", "duvudado/choices",
                                     "duvudado/crashlog", "duvudado/enum_names",     "duvudado/i18n",
                                     "duvudado/message",  "duvudado/placeholders", "duvudado/settings",       "duvudado/suffix_templates"};
    if (core.contains(module))
        return QStringLiteral("core");
    return QStringLiteral("window");
}

// What each layer may include besides itself.
const QMap<QString, QStringList> &layersBelow()
{
    static const QMap<QString, QStringList> below = {
        {"core", {}},
        {"engine", {"core"}},
        {"window", {"engine", "core"}},
        {"command line", {"engine", "core"}},
    };
    return below;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class TestIncludeGraph : public QObject
{
    Q_OBJECT

private slots:
    void cyclesAreFound_data()
    {
        QTest::addColumn<Graph>("graph");
        QTest::addColumn<QStringList>("cycle");
        QTest::newRow("empty") << Graph{} << QStringList{};
        QTest::newRow("chain") << Graph{{"a", {"b"}}, {"b", {"c"}}, {"c", {}}} << QStringList{};
        QTest::newRow("diamond") << Graph{{"a", {"b", "c"}}, {"b", {"d"}}, {"c", {"d"}}, {"d", {}}}
                                 << QStringList{};
        QTest::newRow("two modules") << Graph{{"a", {"b"}}, {"b", {"a"}}} << QStringList{"a", "b", "a"};
        QTest::newRow("behind a chain")
            << Graph{{"a", {"b"}}, {"b", {"c"}}, {"c", {"d"}}, {"d", {"b"}}} << QStringList{"b", "c", "d", "b"};
        QTest::newRow("in a second component")
            << Graph{{"a", {}}, {"x", {"y"}}, {"y", {"z"}}, {"z", {"x"}}} << QStringList{"x", "y", "z", "x"};
    }
    void cyclesAreFound()
    {
        QFETCH(Graph, graph);
        QFETCH(QStringList, cycle);
        QCOMPARE(findCycle(graph), cycle);
    }

    // Headers and sources fold into one module, includes resolve against the
    // root or beside the file, and foreign includes are left out.
    void graphIsReadFromFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath("lib/a.h"), "#pragma once\n#include \"lib/b.h\"\n#include <QString>\n"));
        QVERIFY(writeFile(dir.filePath("lib/a.cpp"), "#include \"lib/a.h\"\n#include \"generated/config.h\"\n"));
        QVERIFY(writeFile(dir.filePath("lib/b.h"), "#pragma once\n"));
        QVERIFY(writeFile(dir.filePath("lib/b.cpp"), "  #  include \"c.h\"\n// #include \"lib/a.h\" is a comment\n"));
        QVERIFY(writeFile(dir.filePath("lib/c.h"), "#pragma once\n"));
        const Graph graph = includeGraph(dir.path());
        QCOMPARE(graph, (Graph{{"lib/a", {"lib/b"}}, {"lib/b", {"lib/c"}}, {"lib/c", {}}}));
        QVERIFY(findCycle(graph).isEmpty());

        QVERIFY(writeFile(dir.filePath("lib/c.cpp"), "#include \"lib/c.h\"\n#include \"lib/a.h\"\n"));
        QCOMPARE(findCycle(includeGraph(dir.path())), (QStringList{"lib/a", "lib/b", "lib/c", "lib/a"}));
    }

    void sourcesHaveNoCycle()
    {
        const Graph graph = includeGraph(QStringLiteral(DUVUDADO_SOURCE_DIR "/src"));
        // The graph really was read: a few edges every build has.
        QVERIFY(graph.value("duvudado/engine/encoder").contains("duvudado/engine/codecs"));
        QVERIFY(graph.value("duvudado/engine/analysis/ladder_build").contains("duvudado/engine/analysis/measure"));
        QVERIFY(graph.value("cli/main").contains("cli/options"));
        const QStringList cycle = findCycle(graph);
        QVERIFY2(cycle.isEmpty(), qPrintable(QStringLiteral("include cycle: ") + cycle.join(QStringLiteral(" → "))));
    }

    void layersIncludeOnlyWhatIsBelow()
    {
        QCOMPARE(layerOf("duvudado/settings"), QStringLiteral("core"));
        QCOMPARE(layerOf("duvudado/engine/analysis/measure"), QStringLiteral("engine"));
        QCOMPARE(layerOf("duvudado/ui/theme"), QStringLiteral("window"));
        QCOMPARE(layerOf("cli/options"), QStringLiteral("command line"));

        const Graph graph = includeGraph(QStringLiteral(DUVUDADO_SOURCE_DIR "/src"));
        // Each layer really reaches down: the check has edges to judge.
        QVERIFY(graph.value("duvudado/engine/worker").contains("duvudado/message"));
        QVERIFY(graph.value("cli/main").contains("duvudado/crashlog"));
        QStringList wrong;
        for (auto it = graph.cbegin(); it != graph.cend(); ++it) {
            const QString from = layerOf(it.key());
            for (const QString &to : it.value()) {
                const QString layer = layerOf(to);
                if (layer != from && !layersBelow().value(from).contains(layer))
                    wrong << QStringLiteral("%1 (%2) includes %3 (%4)").arg(it.key(), from, to, layer);
            }
        }
        wrong.sort();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    // The engine reports its words as messages and never picks a language:
    // only the front ends translate.
    void theEngineTranslatesNothing()
    {
        const Graph graph = includeGraph(QStringLiteral(DUVUDADO_SOURCE_DIR "/src"));
        QVERIFY(graph.value("duvudado/ui/main_window").contains("duvudado/i18n"));
        QStringList translating;
        for (auto it = graph.cbegin(); it != graph.cend(); ++it)
            if (layerOf(it.key()) == QLatin1String("engine") && it.value().contains(QStringLiteral("duvudado/i18n")))
                translating << it.key();
        QVERIFY2(translating.isEmpty(), qPrintable(translating.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestIncludeGraph)
#include "tst_include_graph.moc"
