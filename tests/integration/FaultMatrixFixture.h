#pragma once

// One row of a fault-by-stage table: a scripted run of a workflow (Submit, Sign Only, Staple
// Only) under a scenario that injects one fault, its ending (the script's error title and
// number, a line of the log, the name of the folder left beside the item), and what must hold
// after every row: no child process and no tool of the root left, the original and everything
// outside the working folder unchanged, and the same job running the workflow again to success.
#include "ChildProcesses.h"
#include "NotaryJobFixture.h"
#include "TestJobs.h"
#include "TreeHash.h"
#include "job/FailureTitles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

class FaultMatrixFixture final {
public:
    enum class Workflow { Submit, SignOnly, StapleOnly };

    explicit FaultMatrixFixture(Workflow workflow)
        : m_workflow(workflow)
    {
    }

    // The columns every table has; rows are added with addRow.
    static void addColumns()
    {
        QTest::addColumn<QByteArray>("fault"); // scenario keys merged into the row's scenario
        // What ends a hanging row, once it is seen: "TOOL PATTERN" a tool running with a command line
        // that the pattern matches, then Cancel; "close: TOOL PATTERN" the same, then the window
        // closed; "service: TEXT" the service having noted TEXT in its log, then Cancel.
        QTest::addColumn<QString>("cancelWhenRunning");
        QTest::addColumn<QString>("title"); // the script's error title; empty: the run succeeds
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("logLine"); // text the log holds at the end
        QTest::addColumn<QString>("folder"); // "NAME - FOLDER" beside the item; empty: none
    }
    static void addRow(const char *tag, const QByteArray &fault, const QString &title, int errorNumber,
        const QString &logLine, const QString &folder, const QString &cancelWhenRunning = {})
    {
        QTest::newRow(tag) << fault << cancelWhenRunning << title << errorNumber << logLine << folder;
    }
    static void addRow(const char *tag, const QByteArray &fault, const FailureTitle &title,
        const QString &logLine, const QString &folder, const QString &cancelWhenRunning = {})
    {
        addRow(tag, fault, QString::fromLatin1(title.text), title.errorNumber, logLine, folder,
            cancelWhenRunning);
    }

    bool setUp(QString *error) { return m_jobs.setUp(error); }

    void tearDown() { m_jobs.tearDown(); }

    // Runs the current row and checks everything that must hold after it.
    void runRow()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, cancelWhenRunning);
        QFETCH(QString, title);
        QFETCH(int, errorNumber);
        QFETCH(QString, logLine);
        QFETCH(QString, folder);

        fault.replace("@STATE@", m_jobs.service->stateFolder().toUtf8());
        QVERIFY(m_jobs.newSubmissionJob(rowScenario(fault)));
        QVERIFY(prepareItem());
        const QByteArray itemBefore = treeHash(m_item);
        const QByteArray codeBefore = codeHash(m_item);
        const bool hadTicket = QFileInfo::exists(m_item + ticketFile);
        const QByteArray outsideBefore = outsideHash();

        start();
        if (!cancelWhenRunning.isEmpty()) {
            endTheHang(cancelWhenRunning);
            if (QTest::currentTestFailed())
                return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_jobs.command->answers, 1, NotaryJobFixture::runTimeoutMs);
        QVERIFY(m_jobs.waitUntilReady());

        const QString ending = m_jobs.command->errorString.value_or(QString());
        if (title.isEmpty()) {
            QVERIFY2(!m_jobs.command->errorNumber, qPrintable(ending + QLatin1Char('\n') + m_jobs.log()));
        } else {
            QVERIFY2(ending.startsWith(title + QLatin1Char(':')),
                qPrintable(ending + QLatin1Char('\n') + m_jobs.log()));
            QCOMPARE(m_jobs.command->errorNumber, std::optional(errorNumber));
        }
        QVERIFY2(m_jobs.log().contains(logLine), qPrintable(m_jobs.log()));
        QCOMPARE(leftBeside(),
            folder.isEmpty() ? QStringList() : QStringList{baseName() + QStringLiteral(" - ") + folder});

        // Nothing left running, nothing outside the working folder touched.
        QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QStringList(), 10000);
        QCOMPARE(m_jobs.runningTools(), QStringList());
        QCOMPARE(outsideHash(), outsideBefore);
        // Staple Only staples the item where it is: once the stapler has, only its ticket is new.
        if (m_workflow == Workflow::StapleOnly && !hadTicket
            && QFileInfo::exists(originalAfterRun() + ticketFile))
            QCOMPARE(codeHash(originalAfterRun()), codeBefore);
        else
            QCOMPARE(treeHash(originalAfterRun()), itemBefore);

        runAgain(!title.isEmpty());
    }

    QString log() const { return m_jobs.log(); }

private:
    // Waits for the sign that the row hangs where it should, then cancels or closes the window.
    void endTheHang(QString sign)
    {
        static const QString closePrefix = QStringLiteral("close: ");
        static const QString servicePrefix = QStringLiteral("service: ");
        const bool closes = sign.startsWith(closePrefix);
        if (closes)
            sign = sign.mid(closePrefix.size());
        const auto seen = [&] {
            if (!sign.startsWith(servicePrefix))
                return m_jobs.isToolRunning(sign);
            return NotaryJobFixture::readFile(m_jobs.service->stateFolder() + QStringLiteral("/service.log"))
                .contains(sign.mid(servicePrefix.size()));
        };
        QVERIFY2(QTest::qWaitFor(seen, NotaryJobFixture::runTimeoutMs),
            qPrintable(m_jobs.runningTools().join(QLatin1Char('\n')) + m_jobs.log()));
        if (closes) {
            TestJobs::abandonForClose(*m_jobs.job);
            return;
        }
        QVERIFY(QTest::qWaitFor([this] { return m_jobs.job->canCancel(); }, NotaryJobFixture::runTimeoutMs));
        TestJobs::doCancel(*m_jobs.job);
    }

    // The row's scenario: judged at once, the fault's keys added.
    static QByteArray rowScenario(const QByteArray &fault)
    {
        QByteArray scenario = "{\"judgingDelaySeconds\": 0";
        if (!fault.isEmpty())
            scenario += ", " + fault;
        return scenario + '}';
    }

    QString rowFolder() const { return m_jobs.workPath(QStringLiteral("row")); }
    QString baseName() const { return QFileInfo(m_item).completeBaseName(); }

    // A fresh item for each row (a new sample is new content, which the service has not seen),
    // with a bystander beside it and a folder elsewhere that no run may touch.
    bool prepareItem()
    {
        ++m_rows;
        QDir().mkpath(rowFolder());
        if (m_workflow == Workflow::StapleOnly) {
            // Accepted by this row's service, which issued its ticket.
            m_item = m_jobs.acceptedAppIn(rowFolder(), QStringLiteral("Sample Disk - Submitted"));
            QProcess::execute(QStringLiteral("rm"),
                {QStringLiteral("-rf"), rowFolder() + QStringLiteral("/Sample Disk.app")});
        } else {
            m_item = m_jobs.makeSample(
                QStringLiteral("app"), false, rowFolder(), QStringLiteral("Row %1").arg(m_rows));
        }
        QFile bystander(rowFolder() + QStringLiteral("/Bystander.txt"));
        QDir().mkpath(m_jobs.workPath(QStringLiteral("elsewhere")));
        QFile elsewhere(m_jobs.workPath(QStringLiteral("elsewhere/notes.txt")));
        return !m_item.isEmpty() && bystander.open(QIODevice::WriteOnly)
            && bystander.write("left alone\n") > 0 && elsewhere.open(QIODevice::WriteOnly)
            && elsewhere.write("left alone\n") > 0;
    }

    // Where the runs' folders are made: beside the item, or for Staple Only beside its folder.
    QString besideFolder() const
    {
        return m_workflow == Workflow::StapleOnly ? rowFolder() : QFileInfo(m_item).path();
    }

    // What the run left beside the item (or its Submitted folder), apart from it and the bystander.
    QStringList leftBeside() const
    {
        QStringList left = NotaryJobFixture::entries(besideFolder());
        left.removeAll(QStringLiteral("Bystander.txt"));
        left.removeAll(m_workflow == Workflow::StapleOnly ? QStringLiteral("Sample Disk - Submitted")
                                                          : QFileInfo(m_item).fileName());
        return left;
    }

    // Where a bundle keeps its stapled ticket.
    inline static const QString ticketFile = QStringLiteral("/Contents/CodeResources");

    // A bundle's code and its seal, which a stapled ticket leaves as they were.
    static QByteArray codeHash(const QString &bundle)
    {
        return treeHash(bundle + QStringLiteral("/Contents/MacOS"))
            + treeHash(bundle + QStringLiteral("/Contents/Info.plist"))
            + treeHash(bundle + QStringLiteral("/Contents/_CodeSignature"));
    }

    // The bystander and the folder elsewhere, hashed together.
    QByteArray outsideHash() const
    {
        return treeHash(rowFolder() + QStringLiteral("/Bystander.txt"))
            + treeHash(m_jobs.workPath(QStringLiteral("elsewhere")));
    }

    // Where the original is after a run: in place, or moved by a successful run into
    // "NAME - Unmodified Original" inside the folder of the run.
    QString originalAfterRun() const
    {
        if (QFileInfo::exists(m_item))
            return m_item;
        const QString name = QFileInfo(m_item).fileName();
        for (const QString &folder : leftBeside()) {
            const QString inFolder = besideFolder() + QLatin1Char('/') + folder + QLatin1Char('/');
            for (const QString &moved :
                {inFolder + baseName() + QStringLiteral(" - Unmodified Original/") + name, inFolder + name}) {
                if (QFileInfo::exists(moved))
                    return moved;
            }
        }
        return m_item;
    }

    void start()
    {
        JobContext &job = *m_jobs.job;
        job.setCurrentCommand(m_jobs.command);
        job.setSuppressDialogs(true);
        const QUrl item = QUrl::fromLocalFile(m_item);
        switch (m_workflow) {
        case Workflow::Submit:
            TestJobs::scriptedSubmit(job, item);
            break;
        case Workflow::SignOnly:
            TestJobs::scriptedSignOnly(job, item);
            break;
        case Workflow::StapleOnly:
            TestJobs::scriptedStapleOnly(job, item);
            break;
        }
    }

    // The same job, the fault gone, runs the workflow to success: on the same item after a
    // failure, on a new one after a success (which has moved the original).
    void runAgain(bool afterFailure)
    {
        QVERIFY(m_jobs.service->loadScenario(rowScenario({})));
        m_item = originalAfterRun(); // Staple Only's item moves with its renamed folder
        if (!afterFailure) {
            if (m_workflow == Workflow::StapleOnly)
                return; // stapled already: nothing is left to staple
            m_item = m_jobs.makeSample(
                QStringLiteral("app"), false, rowFolder(), QStringLiteral("Again %1").arg(m_rows));
        }
        m_jobs.command = std::make_shared<FakeScriptCommand>();
        start();
        QTRY_COMPARE_WITH_TIMEOUT(m_jobs.command->answers, 1, NotaryJobFixture::runTimeoutMs);
        QVERIFY(m_jobs.waitUntilReady());
        QVERIFY2(!m_jobs.command->errorNumber,
            qPrintable(m_jobs.command->errorString.value_or(QString()) + QLatin1Char('\n') + m_jobs.log()));
        QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QStringList(), 10000);
    }

    Workflow m_workflow;
    NotaryJobFixture m_jobs;
    QString m_item;
    int m_rows = 0;
};
