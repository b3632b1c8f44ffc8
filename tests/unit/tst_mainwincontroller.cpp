/*
 * Checks the state of a MainWinController: what it holds when created, what windowDidLoad fills in
 * from saved settings and the context, and how it behaves when other threads use it. init builds a
 * fresh settings store and a context on top of it, and tests change these before they call
 * loadedJob, which creates a controller and loads it. The threading tests block the main thread
 * while a worker runs, which separates what is stored at once from the signals that arrive when
 * the event loop turns.
 */
#include "JobTestDoubles.h"
#include "job/DocumentDefaults.h"
#include "job/MainWinController.h"
#include "job/WindowValues.h"
#include "tasks/TavoTaskMaster.h"

#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <memory>

class TestMainWinController : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void creationValues();
    void uniqueIDsDiffer();
    void factoryDefaultsFillTheWindow();
    void eachBoxFollowsItsOwnKey_data();
    void eachBoxFollowsItsOwnKey();
    void textsOnlyWhenSet();
    void identitySelection_data();
    void identitySelection();
    void dropDMGConfigSelection();
    void dropDMGMenuFollowsTheApplication();
    void runnersByAltoolVersion_data();
    void runnersByAltoolVersion();
    void changeStatusFromAnyThread();
    void flagsFromABackgroundThreadSignalOnTheMainThread();
    void releaseWaitsForBackgroundWork();

private:
    // Returns a job on which windowDidLoad has already run. Settings, identities and version
    // numbers that the load should pick up have to be in place before the call.
    std::unique_ptr<MainWinController> loadedJob();

    // The context is built on the store in m_defaults, so it is created second and released first.
    // Jobs live within the tests and are gone before either.
    std::unique_ptr<TestDefaults> m_defaults;
    std::unique_ptr<TestContext> m_context;
};

void TestMainWinController::init()
{
    m_defaults = std::make_unique<TestDefaults>();
    m_context = std::make_unique<TestContext>(m_defaults->store);
}

void TestMainWinController::cleanup()
{
    m_context.reset();
    m_defaults.reset();
}

std::unique_ptr<MainWinController> TestMainWinController::loadedJob()
{
    auto job = std::make_unique<MainWinController>(*m_context);
    job->windowDidLoad();
    return job;
}

// Looks at a job that has only been constructed. windowDidLoad is left out, so these values come
// from the constructor and not from saved settings.
void TestMainWinController::creationValues()
{
    MainWinController job(*m_context);
    QCOMPARE(job.statusString(), QStringLiteral("ready"));
    QVERIFY(job.skipPaths().isEmpty());
    QVERIFY(!job.isBusy());
    QVERIFY(!job.isSubmitting());
    QVERIFY(!job.canCancel());
    QVERIFY(!job.isPolling());
    QVERIFY(!job.cancelPressed());
    QVERIFY(!job.suppressDialogs());
    QVERIFY(!job.isScripted());
    // The u suffix matters: QCOMPARE wants both sides to be of the same type, and the value is
    // unsigned.
    QCOMPARE(job.snapshotInputs().maxPageCount, 1u);
    QVERIFY(job.extraEntitlementsURL().isEmpty());
    QCOMPARE(job.lastAction(), 0u);
    QCOMPARE(job.currentCommand(), nullptr);
    QVERIFY(!job.hasOwnTaskRunner());
    QCOMPARE(job.buttons().submitAppButtonTitle(), QStringLiteral("Submit…"));
    QCOMPARE(job.buttons().stapleOnlyButtonTitle(), QStringLiteral("Staple Only…"));
    QCOMPARE(job.buttons().stapleOnlyButtonAction(), MainWinController::ButtonAction::StapleOnly);
}

void TestMainWinController::uniqueIDsDiffer()
{
    MainWinController first(*m_context);
    MainWinController second(*m_context);
    // QUuid::fromString gives a null UUID for text it cannot parse, so this checks the form of the
    // ID before the next line checks that two jobs differ.
    QVERIFY(!QUuid::fromString(first.uniqueID()).isNull());
    QVERIFY(first.uniqueID() != second.uniqueID());
}

void TestMainWinController::factoryDefaultsFillTheWindow()
{
    // Whatever was saved before, a reset gives the factory state.
    DocumentDefaultValues saved;
    // The saved values are chosen to differ from the factory state: eventsCheckbox is on by
    // default and is saved as off, the other two boxes the other way round. A key that remove()
    // left behind would show in the loaded job.
    saved.text(TextRole::appleIDField) = QStringLiteral("dev@example.com");
    saved.box(Box::cameraCheckbox) = true;
    saved.box(Box::eventsCheckbox) = false;
    saved.box(Box::useDiskImage) = true;
    QVERIFY(DocumentDefaults::write(m_defaults->store, saved));
    QVERIFY(DocumentDefaults::remove(m_defaults->store));

    const auto job = loadedJob();
    QVERIFY(job->values().box(Box::eventsCheckbox));
    QVERIFY(job->values().box(Box::disableLibCheckbox));
    // Goes through the table instead of a list of names, so an entitlement added later is expected
    // to be off without a change here. The two that are on by default are left out, and row.role
    // names the box that fails.
    for (const OptionBox &row : OptionBoxes::table) {
        if (row.entitlementKey && row.box != Box::eventsCheckbox && row.box != Box::disableLibCheckbox)
            QVERIFY2(!job->values().box(row.box), row.role);
    }
    QVERIFY(!job->values().box(Box::dontClearCheckbox));
    QVERIFY(!job->values().box(Box::dontSignEnclosuresCheckbox));
    QVERIFY(!job->values().box(Box::extraEntitlementsButton));
    QVERIFY(!job->values().box(Box::useDiskImage));
    QVERIFY(!job->values().box(Box::useDropDMG));
    QVERIFY(job->values().text(TextRole::appleIDField).isEmpty());
    QVERIFY(job->values().text(TextRole::appPassField).isEmpty());
    QVERIFY(job->values().text(TextRole::providerNameField).isEmpty());
}

// Pairs each settings key with the box it controls. The two names do not always correspond, as
// with allowFrameworks and disableLibCheckbox, so the pairs are written out. The role's name from
// the table becomes the name of the row.
void TestMainWinController::eachBoxFollowsItsOwnKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<Box>("role");
    const QList<std::pair<QString, Box>> pairs{
        {SettingsKeys::allowAppleEvents, Box::eventsCheckbox},
        {SettingsKeys::allowCalendars, Box::calendarsCheckbox},
        {SettingsKeys::allowAudio, Box::audioCheckbox},
        {SettingsKeys::allowCamera, Box::cameraCheckbox},
        {SettingsKeys::allowLocation, Box::locationCheckbox},
        {SettingsKeys::allowPhotos, Box::photosCheckbox},
        {SettingsKeys::allowAddressBook, Box::addressBookCheckbox},
        {SettingsKeys::allowFrameworks, Box::disableLibCheckbox},
        {SettingsKeys::allowJITCode, Box::allowJITCheckbox},
        {SettingsKeys::allowUnsignedExecMem, Box::allowUnsignedExecMemCheckbox},
        {SettingsKeys::allowDYLDEnvVariables, Box::allowDYLDEnvCheckbox},
        {SettingsKeys::disableMemProtection, Box::disableMemProtectionCheckbox},
        {SettingsKeys::isDebuggingTool, Box::isDebugToolCheckbox},
        {SettingsKeys::dontClearLogEachTime, Box::dontClearCheckbox},
        {SettingsKeys::dontSignEnclosures, Box::dontSignEnclosuresCheckbox},
        {SettingsKeys::createDiskImage, Box::useDiskImage},
        {SettingsKeys::useDropDMGForImages, Box::useDropDMG},
    };
    for (const auto &[key, role] : pairs)
        QTest::newRow(OptionBoxes::row(role).role) << key << role;
}

// Flips one key and compares the job with one loaded before the change. The box in question must
// differ and all else must be equal, which catches two boxes reading the same key as well as a box
// reading none.
void TestMainWinController::eachBoxFollowsItsOwnKey()
{
    QFETCH(QString, key);
    QFETCH(Box, role);

    const auto factory = loadedJob();
    const bool factoryValue = factory->values().box(role);
    // Writes the opposite of the factory value, so the same test works for boxes that are on by
    // default and for those that are off.
    QVERIFY(m_defaults->store.setValue(key, !factoryValue));

    const auto job = loadedJob();
    QCOMPARE(job->values().box(role), !factoryValue);
    // Every other value stays as the factory has it.
    for (const OptionBox &row : OptionBoxes::table) {
        if (row.box != role)
            QVERIFY2(job->values().box(row.box) == factory->values().box(row.box), row.role);
    }
    // Compares the boolean Qt properties of two objects of the same class. A failing QVERIFY2
    // returns from the lambda only; the failure is recorded and the test function carries on with
    // its next statement.
    const auto sameBools = [](const QObject &loaded, const QObject &fresh) {
        const QMetaObject *meta = loaded.metaObject();
        // Starting at propertyOffset leaves out the properties inherited from base classes.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.typeId() == QMetaType::Bool)
                QVERIFY2(property.read(&loaded) == property.read(&fresh), property.name());
        }
    };
    // The box values were compared above; this covers the flags of the job itself and then those
    // of its buttons, which a wrongly read key could change as well.
    sameBools(*job, *factory);
    sameBools(job->buttons(), factory->buttons());
}

// A saved text has three states: unset, empty and filled. Unset leaves what is in the field, while
// an empty one counts as saved and clears it.
void TestMainWinController::textsOnlyWhenSet()
{
    MainWinController typed(*m_context);
    typed.values().setText(TextRole::appleIDField, QStringLiteral("typed@example.com"));
    // Nothing has been saved yet, so loading must not replace the typed text with an empty one.
    typed.windowDidLoad();
    QCOMPARE(typed.values().text(TextRole::appleIDField), QStringLiteral("typed@example.com"));

    DocumentDefaultValues saved;
    saved.text(TextRole::providerNameField) = QStringLiteral("TEAM1");
    saved.text(TextRole::appleIDField) = QString(); // saved from an empty field
    saved.text(TextRole::appPassField) = QStringLiteral("AC_PASSWORD");
    QVERIFY(DocumentDefaults::write(m_defaults->store, saved));
    MainWinController job(*m_context);
    // Typed before loading, so that the comparison below can tell a field cleared by the saved
    // empty text from one that was never filled.
    job.values().setText(TextRole::appleIDField, QStringLiteral("typed@example.com"));
    job.windowDidLoad();
    QCOMPARE(job.values().text(TextRole::providerNameField), QStringLiteral("TEAM1"));
    QCOMPARE(job.values().text(TextRole::appleIDField), QString());
    QCOMPARE(job.values().text(TextRole::appPassField), QStringLiteral("AC_PASSWORD"));
}

// The rows spell out the choice: the saved title if it is listed, otherwise the first one listed,
// and an empty text if there are none. With A and B listed, a saved B gives B, while "gone" or
// nothing saved gives A.
void TestMainWinController::identitySelection_data()
{
    QTest::addColumn<QStringList>("identities");
    QTest::addColumn<std::optional<QString>>("saved");
    QTest::addColumn<QString>("selected");

    const QString a = QStringLiteral("Developer ID Application: A (AAAA)");
    const QString b = QStringLiteral("Developer ID Application: B (BBBB)");
    QTest::newRow("two listed, saved second") << QStringList{a, b} << std::optional(b) << b;
    QTest::newRow("two listed, saved gone")
        << QStringList{a, b} << std::optional(QStringLiteral("gone")) << a;
    QTest::newRow("two listed, nothing saved") << QStringList{a, b} << std::optional<QString>() << a;
    QTest::newRow("one listed, another saved") << QStringList{a} << std::optional(b) << a;
    QTest::newRow("one listed, it was saved") << QStringList{a} << std::optional(a) << a;
    // A saved title is not shown when it cannot be chosen, even with nothing else to show.
    QTest::newRow("none listed") << QStringList{} << std::optional(a) << QString();
}

void TestMainWinController::identitySelection()
{
    QFETCH(QStringList, identities);
    QFETCH(std::optional<QString>, saved);
    QFETCH(QString, selected);

    DocumentDefaultValues values;
    // An empty optional stands for a title that was never saved.
    values.text(TextRole::identitiesPopupTitle) = saved;
    QVERIFY(DocumentDefaults::write(m_defaults->store, values));
    m_context->setIdentities(identities);
    const auto job = loadedJob();
    QCOMPARE(job->values().list(ListRole::identitiesPopupItems), identities);
    QCOMPARE(job->values().text(TextRole::identitiesPopupTitle), selected);
}

// The same rule as for identities, applied to the second menu: a saved title that is still offered
// is selected, and one that is no longer offered gives way to the first entry.
void TestMainWinController::dropDMGConfigSelection()
{
    m_context->setDropDMGConfigNames({QStringLiteral("Default"), QStringLiteral("Retina 2x")}, true);
    DocumentDefaultValues values;
    values.text(TextRole::dropDMGConfigsPopupTitle) = QStringLiteral("Retina 2x");
    QVERIFY(DocumentDefaults::write(m_defaults->store, values));
    QCOMPARE(loadedJob()->values().text(TextRole::dropDMGConfigsPopupTitle), QStringLiteral("Retina 2x"));

    values.text(TextRole::dropDMGConfigsPopupTitle) = QStringLiteral("No Longer Offered");
    QVERIFY(DocumentDefaults::write(m_defaults->store, values));
    const auto job = loadedJob();
    QCOMPARE(job->values().list(ListRole::dropDMGConfigsPopupItems),
        (QStringList{QStringLiteral("Default"), QStringLiteral("Retina 2x")}));
    QCOMPARE(job->values().text(TextRole::dropDMGConfigsPopupTitle), QStringLiteral("Default"));
}

// Here the list changes after the job has loaded. The menu must follow at once, since no event is
// processed between the change and the checks.
void TestMainWinController::dropDMGMenuFollowsTheApplication()
{
    m_context->setDropDMGConfigNames({QStringLiteral("A"), QStringLiteral("B")}, true);
    const auto job = loadedJob();
    job->values().setText(TextRole::dropDMGConfigsPopupTitle, QStringLiteral("B"));

    // B moves from the second place to the first and stays selected, so the selection goes by
    // title and not by position.
    m_context->setDropDMGConfigNames({QStringLiteral("B"), QStringLiteral("C")}, true);
    QCOMPARE(job->values().list(ListRole::dropDMGConfigsPopupItems),
        (QStringList{QStringLiteral("B"), QStringLiteral("C")}));
    QCOMPARE(job->values().text(TextRole::dropDMGConfigsPopupTitle), QStringLiteral("B"));

    // B is no longer in the list, so the first entry, here the only one, takes over.
    m_context->setDropDMGConfigNames({QStringLiteral("None found")}, false);
    QCOMPARE(job->values().text(TextRole::dropDMGConfigsPopupTitle), QStringLiteral("None found"));
}

// The limit lies between 3 and 4: from 4 on a job has a task runner of its own, below that the
// jobs share those of the context. An unreadable version is represented by 1 and so falls on the
// shared side.
void TestMainWinController::runnersByAltoolVersion_data()
{
    QTest::addColumn<uint>("version");
    QTest::addColumn<bool>("own");
    QTest::newRow("unreadable") << 1u << false;
    QTest::newRow("3") << 3u << false;
    QTest::newRow("4") << 4u << true;
    QTest::newRow("5") << 5u << true;
}

void TestMainWinController::runnersByAltoolVersion()
{
    QFETCH(uint, version);
    QFETCH(bool, own);

    // Set before the jobs are loaded, because the version decides which runners they get.
    m_context->setAltoolVersionNumber(version);
    m_context->setAltoolPath(QStringLiteral("/usr/bin/xcrun"));
    const auto first = loadedJob();
    const auto second = loadedJob();

    QCOMPARE(first->altoolPath(), QStringLiteral("/usr/bin/xcrun"));
    QCOMPARE(first->hasOwnTaskRunner(), own);
    QCOMPARE(first->buttons().chooseProviderButtonEnabled(), own);
    if (own) {
        // Addresses are compared, since it matters whether two jobs use the same runner object and
        // not whether the runners are alike.
        QVERIFY(&first->taskRunner() != &second->taskRunner());
        // With its own runner, a job sends uploads and other tasks through the same one. In the
        // shared case uploads go to a separate runner of the context.
        QCOMPARE(&first->uploadTaskRunner(), &first->taskRunner());
        QVERIFY(&first->taskRunner() != &m_context->taskMaster());
    } else {
        QCOMPARE(&first->taskRunner(), &m_context->taskMaster());
        QCOMPARE(&second->taskRunner(), &m_context->taskMaster());
        QCOMPARE(&first->uploadTaskRunner(), &m_context->uploadTaskMaster());
        QVERIFY(&m_context->taskMaster() != &m_context->uploadTaskMaster());
    }
}

void TestMainWinController::changeStatusFromAnyThread()
{
    MainWinController job(*m_context);
    QSignalSpy shown(&job, &MainWinController::statusStringChanged);

    // Neither call may signal: the first repeats the current text, and std::nullopt leaves the
    // status as it is.
    job.changeStatus(QStringLiteral("ready"));
    job.changeStatus(std::nullopt);
    // Gives a signal that was merely queued the chance to arrive; without it the count of 0 would
    // prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(shown.size(), 0);
    QCOMPARE(job.statusString(), QStringLiteral("ready"));

    QThread *emittedOn = nullptr;
    connect(&job, &MainWinController::statusStringChanged, this,
        [&emittedOn] { emittedOn = QThread::currentThread(); });
    std::unique_ptr<QThread> worker(QThread::create([&job] {
        // The second call repeats the first, so the two together must lead to one signal.
        job.changeStatus(QStringLiteral("submitting"));
        job.changeStatus(QStringLiteral("submitting"));
    }));
    worker->start();
    // The main thread only waits here and handles no events, so the new text read next was stored
    // by the worker itself.
    QVERIFY(worker->wait(30000));
    QCOMPARE(job.statusString(), QStringLiteral("submitting")); // stored at once
    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("submitting"));
    QCOMPARE(emittedOn, QThread::currentThread());
    // One more turn of the event loop, so that a late second signal would be counted.
    QCoreApplication::processEvents();
    QCOMPARE(shown.size(), 1);
}

// The same contract as for the status text, for a flag: the value is set at once, setting it again
// is silent, and the listener runs on the main thread.
void TestMainWinController::flagsFromABackgroundThreadSignalOnTheMainThread()
{
    MainWinController job(*m_context);
    QThread *emittedOn = nullptr;
    connect(&job, &MainWinController::canCancelChanged, this,
        [&emittedOn] { emittedOn = QThread::currentThread(); });
    QSignalSpy changed(&job, &MainWinController::canCancelChanged);
    std::unique_ptr<QThread> worker(QThread::create([&job] {
        job.setCanCancel(true);
        job.setCanCancel(true);
    }));
    worker->start();
    QVERIFY(worker->wait(30000));
    // Read before the event loop turns, while the signal may still be waiting.
    QVERIFY(job.canCancel());
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(emittedOn, QThread::currentThread());
}

// A released job must outlive the work it has started and then delete itself. The task is held
// back by a semaphore, so the test decides when the work ends and can look at the job before and
// after.
void TestMainWinController::releaseWaitsForBackgroundWork()
{
    // Created with new and never deleted here: releaseWhenIdle takes over, and a job on the stack
    // or in a unique_ptr would be destroyed twice.
    auto *job = new MainWinController(*m_context);
    QPointer<MainWinController> watched(job);
    // Starts at zero, so acquire() in the task blocks until the test calls release().
    QSemaphore finish;
    // Atomic because the task's thread writes it and the main thread reads it.
    std::atomic<bool> touchedAfterRelease{false};
    // The raw pointer is enough, because the job has to stay alive until this function has
    // returned, even though it has been released by then.
    job->runInBackground([job, &finish, &touchedAfterRelease] {
        finish.acquire();
        job->logString(QStringLiteral("still here"));
        job->changeStatus(QStringLiteral("ready"));
        touchedAfterRelease = true;
    });
    job->releaseWhenIdle();
    // Runs the event loop for 50 ms, time in which a job that did not wait for its task would be
    // deleted.
    QTest::qWait(50);
    QVERIFY(watched); // the task still runs: the job stays
    finish.release();
    // QPointer becomes null when the job is destroyed, which makes the deletion visible without
    // touching the job.
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 30000);
    // Set after the task's last use of the job. True here means that the whole task ran before the
    // job went.
    QVERIFY(touchedAfterRelease);

    // Without background work the job goes at the next turn of the loop.
    auto *idle = new MainWinController(*m_context);
    QPointer<MainWinController> idleWatched(idle);
    idle->releaseWhenIdle();
    QTRY_VERIFY(!idleWatched);
}

QTEST_MAIN(TestMainWinController)
#include "tst_mainwincontroller.moc"
