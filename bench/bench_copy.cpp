// The working copy (FileTree::copyTree) beside its floor, `cp -a` of the same tree, on trees of
// 2,000 and 20,000 files spread over folders of 50 files each or all in one folder, made once per
// run. `bench/ratios copy` runs them interleaved and prints the ratios to cp -a and of the large
// trees to the small ones.
#include "platform/FileTree.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/xattr.h>

namespace {

constexpr int processTimeoutMs = 120000;

// Files of 512 to 1,535 bytes as an application's resources are; every fiftieth read-only and
// every hundredth with an extended attribute, so both copies keep more than the bytes.
bool makeTree(const QString &root, int files, int folders)
{
    for (int folder = 0; folder < folders; ++folder) {
        if (!QDir().mkpath(root + QStringLiteral("/folder-%1").arg(folder)))
            return false;
    }
    for (int i = 0; i < files; ++i) {
        const QString path = root + QStringLiteral("/folder-%1/resource-%2.dat").arg(i % folders).arg(i);
        QFile file(path);
        const QByteArray contents(512 + i % 1024, char('a' + i % 26));
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return false;
        file.close();
        if (i % 100 == 0 && ::setxattr(QFile::encodeName(path).constData(), "user.bench", "1", 1, 0) != 0)
            return false;
        if (i % 50 == 0 && !QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup))
            return false;
    }
    return true;
}

class CopyFixture {
public:
    static CopyFixture &instance()
    {
        static CopyFixture fixture;
        return fixture;
    }

    // The tree of that shape, made on first use; empty when it cannot be made.
    QString tree(int files, int folders)
    {
        const QString name = QStringLiteral("tree-%1-%2").arg(files).arg(folders);
        if (!m_trees.contains(name)) {
            const QString root = m_dir.filePath(name);
            m_trees.insert(name, makeTree(root, files, folders) ? root : QString());
        }
        return m_trees.value(name);
    }
    QString copyPath() const { return m_dir.filePath(QStringLiteral("copy")); }

private:
    QTemporaryDir m_dir;
    QMap<QString, QString> m_trees;
};

bool copyWithCp(const QString &from, const QString &to)
{
    QProcess process;
    process.start(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
    return process.waitForFinished(processTimeoutMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Arguments: files, folders.
void copyTree(benchmark::State &state, bool withCp)
{
    CopyFixture &fixture = CopyFixture::instance();
    const QString tree = fixture.tree(int(state.range(0)), int(state.range(1)));
    if (tree.isEmpty()) {
        state.SkipWithError("cannot make the tree");
        return;
    }
    const QString copy = fixture.copyPath();
    FileTree::removeTree(copy);
    for (auto _ : state) {
        const bool copied = withCp ? copyWithCp(tree, copy) : !FileTree::copyTree(tree, copy);
        state.PauseTiming();
        FileTree::removeTree(copy);
        state.ResumeTiming();
        if (!copied) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
    state.counters["files"] = double(state.range(0));
}

void BM_CopyTree(benchmark::State &state)
{
    copyTree(state, false);
}

void BM_CopyWithCp(benchmark::State &state)
{
    copyTree(state, true);
}

void treeShapes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Args({2000, 40})->Args({20000, 400})->Args({2000, 1})->Args({20000, 1});
}

} // namespace

BENCHMARK(BM_CopyTree)->Apply(treeShapes)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_CopyWithCp)->Apply(treeShapes)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
