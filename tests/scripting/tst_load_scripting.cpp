// Fifty scripted submissions at once, each in a window of its own, against the simulator: every one
// ends notarized with its own stapled item and its original kept. (How long the main thread is
// held meanwhile is measured by bench/kestrane_load_figures, not judged here.)
#include "ScriptedLoad.h"
#include "ScriptingFixture.h"
#include "SimulatorService.h"
#include "TreeHash.h"
#include "job/TrustSettings.h"
#include "platform/Defaults.h"

#include <QtTest>

namespace {
constexpr int submissions = 50;
const QString janeDoe = QStringLiteral("Jane Doe (AB12CD34EF)");
} // namespace

class tst_load_scripting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fiftySubmissionsAtOnce();
};

void tst_load_scripting::initTestCase()
{
    QString error;
    QVERIFY2(ScriptingFixture::installRoot(&error), qPrintable(error));
}

void tst_load_scripting::cleanupTestCase()
{
    ScriptingFixture::removeRoot();
}

void tst_load_scripting::fiftySubmissionsAtOnce()
{
    ScriptingFixture app;
    QString error;
    QVERIFY2(app.setUp(true, &error), qPrintable(error));
    QVERIFY(ScriptingFixture::service().loadScenario(R"({"judgingDelaySeconds": 0.5})"));
    // The fifty jobs share one test clock, which every job's wait moves on: its time is the sum of
    // all their polls, not one job's wait. Each poll takes a fifth of a second for real, and the
    // deadline is the longest there is, so that no job reaches it however slow the machine.
    app.clock().endsAfter = std::chrono::milliseconds(200);
    app.defaults().setValue(
        TrustSettings::notarizationDeadline, qint64(TrustSettings::maximumNotarizationDeadline.count()));
    QVERIFY(app.launch());
    QCOMPARE(
        errorNumber(app.setApp(QStringLiteral("AEAppleID"), QStringList{QStringLiteral("jane@example.com")})),
        -1);
    QCOMPARE(errorNumber(
                 app.setApp(QStringLiteral("AEAppPassword"), QStringList{QStringLiteral("notary-password")})),
        -1);
    QCOMPARE(errorNumber(app.setApp(QStringLiteral("AEActiveIdentity"), QStringList{janeDoe})), -1);
    QStringList items;
    QList<QByteArray> hashes;
    for (int i = 0; i < submissions; ++i) {
        items.append(app.makeSample(QStringLiteral("app"), QStringLiteral("Load %1").arg(i)));
        hashes.append(treeHash(items.last()));
    }

    const QStringList answers = ScriptedLoad::callForAll(app, QStringLiteral("SubmitForNotarizing"), items);
    QCOMPARE(answers.size(), submissions);
    for (int i = 0; i < submissions; ++i) {
        const QString folder = app.work() + QStringLiteral("/Load %1 - Notarized").arg(i);
        QCOMPARE(answers.at(i), folder + QStringLiteral("/Load %1.app").arg(i));
        QCOMPARE(treeHash(folder + QStringLiteral("/Load %1 - Unmodified Original/Load %1.app").arg(i)),
            hashes.at(i));
    }
    QCOMPARE(app.documents().size(), submissions);
    QVERIFY(ScriptedLoad::closeAll(app));
}

QTEST_MAIN(tst_load_scripting)
#include "tst_load_scripting.moc"
