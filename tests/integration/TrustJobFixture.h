#pragma once

// A scripted submission of a signed disk image against the simulator, timed by a ManualClock: the
// waits a job asks for are recorded and end at once, so the rules of time show in the intervals.
#include "ManualClock.h"
#include "NotaryJobFixture.h"
#include "TreeHash.h"
#include "job/WindowValues.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

class TrustJobFixture final {
public:
    inline static const QString identity = QStringLiteral("Jane Doe (AB12CD34EF)");

    bool setUp(QString *error) { return notary.setUp(error); }
    void tearDown() { notary.tearDown(); }

    // A new job on the scenario, timed by a fresh clock, and a sample to submit: a signed disk image,
    // or an application (which the job signs).
    bool newJob(const QByteArray &scenario, const QString &kind = QStringLiteral("dmg"))
    {
        if (!notary.newJob(scenario))
            return false;
        // Polling 20 s apart, so that no other wait is asked for with the staple retries' 30 s.
        notary.defaults->store.setValue(SettingsKeys::pollingDelay, 20.0);
        clock = std::make_unique<ManualClock>();
        TestJobs::setClock(job(), *clock);
        notary.context->setIdentities({identity});
        notary.context->setInstallerIdentities({identity});
        job().values().setList(ListRole::identitiesPopupItems, {identity});
        job().values().setText(TextRole::identitiesPopupTitle, identity);
        command = std::make_shared<FakeScriptCommand>();
        item = notary.makeSample(kind, kind != QLatin1String("app"),
            notary.workPath(QStringLiteral("parent")), QStringLiteral("Trusted"));
        itemHash = treeHash(item);
        return !item.isEmpty();
    }

    // Submits the item for a script with dialogs suppressed and waits for the script's answer.
    bool submit()
    {
        startSubmission();
        return QTest::qWaitFor([this] { return command->answers > 0; }, NotaryJobFixture::runTimeoutMs)
            && notary.waitUntilIdle();
    }
    void startSubmission()
    {
        job().setCurrentCommand(command);
        job().setSuppressDialogs(true);
        TestJobs::scriptedSubmit(job(), QUrl::fromLocalFile(item));
    }
    // Holds each wait of the job until atWait (given the wait's interval) has acted on it, then lets
    // it end, until the script is answered.
    bool submitActingAtEachWait(const std::function<void(std::chrono::milliseconds)> &atWait)
    {
        clock->hold();
        startSubmission();
        while (command->answers == 0) {
            if (!QTest::qWaitFor([this] { return clock->isHoldingAWait() || command->answers > 0; },
                    NotaryJobFixture::runTimeoutMs))
                return false;
            if (command->answers > 0)
                break;
            atWait(clock->timers().constLast());
            clock->release();
            clock->hold();
        }
        clock->release();
        return notary.waitUntilIdle();
    }

    JobContext &job() const { return *notary.job; }
    QString log() const { return job().contentsOfLog(); }
    // The working folder of the item under its name with suffix.
    QString folder(const QString &suffix) const
    {
        return QFileInfo(item).absolutePath() + QStringLiteral("/Trusted - ") + suffix;
    }
    QStringList parentEntries() const
    {
        return QDir(QFileInfo(item).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
    // The intervals asked for after the first of the given length (the first staple retry, say).
    QList<std::chrono::milliseconds> intervalsFrom(std::chrono::milliseconds first) const
    {
        const QList<std::chrono::milliseconds> timers = clock->timers();
        const qsizetype at = timers.indexOf(first);
        return at < 0 ? QList<std::chrono::milliseconds>{} : timers.mid(at);
    }

    NotaryJobFixture notary;
    std::unique_ptr<ManualClock> clock;
    std::shared_ptr<FakeScriptCommand> command;
    QString item;
    QByteArray itemHash;
};
