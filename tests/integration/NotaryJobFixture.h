#pragma once

// A job with a test window against a simulator root installed for the test program: the root,
// its notary service, the altool runs that make submissions for the job to look at, submitting
// as a script does, and waiting for the job's runs to end.
#include "JobTestDoubles.h"
#include "ManualClock.h"
#include "SimulatorRoot.h"
#include "SimulatorService.h"
#include "TestJobs.h"
#include "job/SettingsKeys.h"
#include "job/TrustSettings.h"
#include "job/WindowValues.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    // The one identity of the root's keychain, for code and for installer packages.
    inline static const QString identity = QStringLiteral("Jane Doe (AB12CD34EF)");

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
    // new job whose window is the test double and whose waits are timed by a new manual clock,
    // with the default account's credentials and the signing identities given (for code and
    // packages alike). prepare, when given, sets up the context before the job reads it.
    bool newJob(const QByteArray &scenario = "{\"judgingDelaySeconds\": 0}", uint altoolVersion = 4,
        const QStringList &identities = {}, const std::function<void(TestContext &)> &prepare = {})
    {
        job.reset();
        if (!service->reset() || !service->loadScenario(scenario))
            return false;
        defaults = std::make_unique<TestDefaults>();
        context = std::make_unique<TestContext>(defaults->store);
        context->setAltoolPath(QStringLiteral("/usr/bin/xcrun"));
        context->setAltoolVersionNumber(altoolVersion);
        if (!identities.isEmpty()) {
            context->setIdentities(identities);
            context->setInstallerIdentities(identities);
        }
        if (prepare)
            prepare(*context);
        window = std::make_unique<FakeJobWindow>();
        clock = std::make_unique<ManualClock>();
        job = TestJobs::makeJob(*context);
        TestJobs::setClock(*job, *clock);
        TestJobs::setWindow(*job, window.get());
        job->windowDidLoad();
        job->values().setText(TextRole::appleIDField, appleID);
        job->values().setText(TextRole::appPassField, keychainItem);
        work = std::make_unique<QTemporaryDir>();
        return work->isValid();
    }

    // A job as a submission needs it: the root's identity, the detailed log file, sheets
    // answered at once and a fresh script command.
    bool newSubmissionJob(const QByteArray &scenario = "{\"judgingDelaySeconds\": 0.3}")
    {
        if (!newJob(scenario, 4, {identity}))
            return false;
        defaults->store.setValue(SettingsKeys::detailedLogToFile, true);
        window->answerAtOnce = true;
        command = std::make_shared<FakeScriptCommand>();
        return QDir().mkpath(items());
    }

    // Submits as a script does, dialogs suppressed, until the command is answered and the job is
    // ready again.
    bool submitScripted(const QString &item)
    {
        job->setCurrentCommand(command);
        job->setSuppressDialogs(true);
        TestJobs::scriptedSubmit(*job, QUrl::fromLocalFile(item));
        return QTest::qWaitFor([this] { return command->answers == 1; }, runTimeoutMs) && waitUntilReady();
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

    // Idle, and its status word is "ready" again.
    bool waitUntilReady() const
    {
        return waitUntilIdle()
            && QTest::qWaitFor(
                [this] { return job->statusString() == JobContext::readyStatus; }, runTimeoutMs);
    }

    QString root() const { return m_dir.path() + QStringLiteral("/root"); }

    // The root's App Store Connect API key, made when the root was installed.
    inline static const QString apiKeyID = QStringLiteral("SIMKEY2X9R");
    inline static const QString apiIssuerID = QStringLiteral("5a7e0c21-3f4b-4d8e-9c6a-1b2d3e4f5a6b");
    QString apiKeyFile() const { return root() + QStringLiteral("/sim/keys/AuthKey_SIMKEY2X9R.p8"); }
    // The job notarizes with the root's API key through the simulator's REST API and S3 side.
    // The clock ends every wait at once and moves its time on by it, while the simulated service
    // judges in real seconds: the longest deadline keeps the verdict within reach.
    void useNotaryApi()
    {
        context->createTaskMasters();
        Defaults &settings = defaults->store;
        settings.setValue(
            TrustSettings::notarizationDeadline, qint64(TrustSettings::maximumNotarizationDeadline.count()));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(service->port());
        settings.setValue(SettingsKeys::notaryAPIBaseURL, base + QStringLiteral("/notary/v2/"));
        settings.setValue(SettingsKeys::notaryUploadBaseURL, base + QStringLiteral("/s3/"));
        window->answerAtOnce = true;
        settings.setValue(SettingsKeys::notaryService, QStringLiteral("api"));
        settings.setValue(SettingsKeys::apiIssuerID, apiIssuerID);
        settings.setValue(SettingsKeys::apiKeyID, apiKeyID);
        settings.setValue(SettingsKeys::apiKeyFile, apiKeyFile());
    }
    // The volumes hdiutil has attached in the root, and the packages laid out in scratch folders
    // (the test's TMPDIR is its own): what a run must not leave behind.
    QStringList uploadsLeftOpen() const
    {
        QStringList left =
            QDir(root() + QStringLiteral("/Volumes")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        left += QDir(QDir::tempPath()).entryList({QStringLiteral("kestrane-package-*")}, QDir::AllEntries);
        return left;
    }
    // The command lines of the root's tools now running: processes whose program lives in the
    // root, apart from the notary service's in sim/. (A tool's first argument is its path in the
    // simulated system, so the program itself tells whose it is.)
    QStringList runningTools() const
    {
        const QString prefix = QFileInfo(root()).canonicalFilePath() + QLatin1Char('/');
        QStringList commandLines;
        const QDir processes(QStringLiteral("/proc"));
        for (const QString &pid : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString program = QFile::symLinkTarget(processes.filePath(pid + QStringLiteral("/exe")));
            if (!program.startsWith(prefix) || program.startsWith(prefix + QStringLiteral("sim/")))
                continue;
            QFile commandLine(processes.filePath(pid + QStringLiteral("/cmdline")));
            if (commandLine.open(QIODevice::ReadOnly))
                commandLines.append(QString::fromUtf8(commandLine.readAll().replace('\0', ' ')).trimmed());
        }
        return commandLines;
    }
    // Whether one of the root's tools is running with a command line that pattern matches.
    bool isToolRunning(const QString &pattern) const
    {
        return !runningTools().filter(QRegularExpression(pattern)).isEmpty();
    }
    QString workPath(const QString &name) const { return work->path() + QLatin1Char('/') + name; }
    // Where a submission's items and the folders made for them are.
    QString items() const { return workPath(QStringLiteral("items")); }
    QString log() const { return job->contentsOfLog(); }
    // What a folder holds, by name.
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    static QString readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Runs a program of the root (a system path, or one under sim/bin) with the root's environment;
    // its standard output, and its standard error too when the channels are merged.
    QByteArray run(const QString &program, const QStringList &arguments, int *status = nullptr,
        QProcess::ProcessChannelMode channels = QProcess::SeparateChannels) const
    {
        QProcess process;
        process.setProcessChannelMode(channels);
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

    // The signed application of signedApp() in parent, and its copy in parent/folderName once the
    // service has accepted it: the copy's path, empty when it was not accepted.
    QString acceptedAppIn(const QString &parent, const QString &folderName) const
    {
        const QString original = signedApp(parent);
        const QString copyFolder = parent + QLatin1Char('/') + folderName;
        QDir().mkpath(copyFolder);
        const QString copy = copyFolder + QLatin1Char('/') + QFileInfo(original).fileName();
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), original, copy}) != 0)
            return {};
        const QString uuid = upload(copy);
        QFile::remove(copy + QStringLiteral(".zip"));
        return !uuid.isEmpty() && verdict(uuid) == QLatin1String("success") ? copy : QString();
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
    std::unique_ptr<ManualClock> clock; // the job's, outlives it
    std::unique_ptr<JobContext> job;
    std::unique_ptr<QTemporaryDir> work;
    std::shared_ptr<FakeScriptCommand> command; // newSubmissionJob's

private:
    QTemporaryDir m_dir;
};
