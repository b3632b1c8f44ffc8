#pragma once

// A job with a test window against a simulator root installed for the test program: the root,
// its notary service, the altool runs that make submissions for the job to look at, and waiting
// for the job's runs to end.
#include "JobTestDoubles.h"
#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "job/MainWinController.h"
#include "job/WindowValues.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

class NotaryJobFixture final {
public:
    static constexpr int runTimeoutMs = 60000;
    inline static const QString appleID = QStringLiteral("jane@example.com");
    inline static const QString keychainItem = QStringLiteral("notary-password");

    // Installs the root and starts its service; false with the reason in error.
    bool setUp(QString *error)
    {
        if (!installSimulator(root(), error))
            return false;
        useSimulatorRoot(root());
        // The Trash the working folder's renames use must exist (see DESIGN's pitfalls).
        QDir().mkpath(QDir::homePath() + QStringLiteral("/.local/share"));
        service = std::make_unique<SimulatorService>(root());
        if (!service->isRunning()) {
            *error = service->error();
            return false;
        }
        return true;
    }

    // A fresh service state, the scenario given (judged at once unless it says otherwise) and a
    // new job whose window is the test double, with the default account's credentials. prepare,
    // when given, sets up the context before the job reads it.
    bool newJob(const QByteArray &scenario = "{\"judgingDelaySeconds\": 0}", uint altoolVersion = 4,
        const std::function<void(TestContext &)> &prepare = {})
    {
        job.reset();
        if (!service->reset() || !service->loadScenario(scenario))
            return false;
        defaults = std::make_unique<TestDefaults>();
        context = std::make_unique<TestContext>(defaults->store);
        context->setAltoolPath(QStringLiteral("/usr/bin/xcrun"));
        context->setAltoolVersionNumber(altoolVersion);
        if (prepare)
            prepare(*context);
        window = std::make_unique<FakeJobWindow>();
        job = std::make_unique<MainWinController>(*context);
        job->setWindow(window.get());
        job->windowDidLoad();
        job->values().setText(TextRole::appleIDField, appleID);
        job->values().setText(TextRole::appPassField, keychainItem);
        work = std::make_unique<QTemporaryDir>();
        return work->isValid();
    }

    void tearDown()
    {
        if (job)
            QTRY_COMPARE_WITH_TIMEOUT(job->runningBackgroundTasks(), 0, runTimeoutMs);
        job.reset();
        window.reset();
        context.reset();
        defaults.reset();
    }

    // The job's run has ended and its background work is over.
    bool waitUntilIdle() const
    {
        return QTest::qWaitFor(
            [this] { return !job->isBusy() && job->runningBackgroundTasks() == 0; }, runTimeoutMs);
    }

    QString root() const { return m_dir.path() + QStringLiteral("/root"); }
    QString workPath(const QString &name) const { return work->path() + QLatin1Char('/') + name; }

    // Runs a program of the root (a system path, or one under sim/bin) with the root's environment.
    QByteArray run(const QString &program, const QStringList &arguments, int *status = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(service->environment());
        process.start(root() + program, arguments);
        process.waitForFinished(runTimeoutMs);
        if (status)
            *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return process.readAllStandardOutput();
    }

    QByteArray altool(const QStringList &arguments, int *status = nullptr) const
    {
        return run(QStringLiteral("/Applications/Xcode.app/Contents/Developer/usr/bin/altool"),
            arguments
                + QStringList{QStringLiteral("-u"), appleID, QStringLiteral("-p"),
                    QStringLiteral("@keychain:") + keychainItem},
            status);
    }

    // make-sample [--signed] KIND DIR [NAME]: the path it made. Each name makes distinct content
    // (the service refuses an upload it has seen).
    QString makeSample(
        const QString &kind, bool isSigned, const QString &folder, const QString &name = {}) const
    {
        QDir().mkpath(folder);
        QStringList arguments{kind, folder};
        if (!name.isEmpty())
            arguments.append(name);
        if (isSigned)
            arguments.prepend(QStringLiteral("--signed"));
        return QString::fromUtf8(run(QStringLiteral("/sim/bin/make-sample"), arguments)).trimmed();
    }

    // The signed application inside a signed sample disk image, copied to folder.
    QString signedApp(const QString &folder) const
    {
        const QString image = makeSample(QStringLiteral("dmg"), true, workPath(QStringLiteral("images")));
        const QString attached = QString::fromUtf8(run(QStringLiteral("/usr/bin/hdiutil"),
            {QStringLiteral("attach"), QStringLiteral("-noverify"), QStringLiteral("-noidmereveal"),
                QStringLiteral("-noautoopen"), image}));
        const QString volume =
            attached.trimmed().section(QLatin1Char('\n'), -1).section(QLatin1Char('\t'), -1).trimmed();
        const QString app = folder + QStringLiteral("/Sample Disk.app");
        QDir().mkpath(folder);
        QProcess::execute(
            QStringLiteral("cp"), {QStringLiteral("-a"), volume + QStringLiteral("/Sample Disk.app"), app});
        return app;
    }

    // Uploads the item (a bundle as a zip beside it) and answers its RequestUUID.
    QString upload(const QString &item) const
    {
        QString file = item;
        if (QFileInfo(item).isDir()) {
            file = item + QStringLiteral(".zip");
            run(QStringLiteral("/usr/bin/ditto"),
                {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--keepParent"), item, file});
        }
        const QByteArray answer = altool({QStringLiteral("--notarize-app"), QStringLiteral("-f"), file,
            QStringLiteral("--primary-bundle-id"), QStringLiteral("org.example.sample"),
            QStringLiteral("--output-format"), QStringLiteral("xml")});
        const Result<PropertyList> plist = PropertyList::fromData(answer);
        return plist ? plist->value(QStringLiteral("notarization-upload"))
                           .value(QStringLiteral("RequestUUID"))
                           .toString()
                     : QString();
    }

    // Waits until the service has judged the request; its state.
    QString verdict(const QString &uuid) const
    {
        static const QRegularExpression statusLine(QStringLiteral("(?m)Status: (.+?)$"));
        QString state;
        (void)QTest::qWaitFor(
            [&] {
                const QRegularExpressionMatch match = statusLine.match(
                    QString::fromUtf8(altool({QStringLiteral("--notarization-info"), uuid})));
                state = match.hasMatch() ? match.captured(1).trimmed() : QString();
                return !state.isEmpty() && state != QLatin1String("in progress");
            },
            runTimeoutMs);
        return state;
    }

    std::unique_ptr<SimulatorService> service;
    std::unique_ptr<TestDefaults> defaults;
    std::unique_ptr<TestContext> context;
    std::unique_ptr<FakeJobWindow> window;
    std::unique_ptr<MainWinController> job;
    std::unique_ptr<QTemporaryDir> work;

private:
    QTemporaryDir m_dir;
};
