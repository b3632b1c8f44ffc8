#pragma once

#include "ManualClock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <optional>

class AppDelegate;
class Defaults;
class SimulatorService;
class SingleInstance;

// The application running in this test with its scripting objects on the test's own session bus,
// against an installed simulator root, and a script's connection of its own that talks to it
// with real bus messages. Every job window's waits are timed by the fixture's clock, which ends
// them at once.
class ScriptingFixture final {
public:
    ScriptingFixture();
    ~ScriptingFixture();

    // The simulator root the fixtures of a test share: installed and started once
    // (initTestCase), stopped at the end (cleanupTestCase). False with the reason.
    static bool installRoot(QString *error);
    static void removeRoot();

    // The application over the shared root, its service reset; false with the reason.
    bool setUp(bool headless, QString *error);
    // The first half of launch only, with Transporter's altool: the application stays "loading"
    // and scripts' calls wait.
    void launchFirstHalf();
    // The second half; the probes answer later.
    void launchSecondHalf();
    // Both halves, until the probes have answered: the application is "ready" (false when it
    // did not become so).
    [[nodiscard]] bool launch();

    // The application goes (its bus name and objects first); the script's connection stays.
    void closeApplication();

    AppDelegate &delegate() const { return *m_delegate; }
    // What every job window's waits are timed by (hold it to keep a job waiting).
    ManualClock &clock() { return m_clock; }
    Defaults &defaults() const { return *m_defaults; }
    static QString root();
    static SimulatorService &service();
    // A scratch folder for items.
    QString work() const { return m_work.path(); }
    // A sample of the simulator (make-sample KIND).
    QString makeSample(const QString &kind, const QString &name, bool sign = false) const;

    // A method call as a script sends it, answered when the application answers (a job's reply
    // may come minutes later).
    QDBusMessage call(const QString &path, const QString &interface, const QString &member,
        const QVariantList &arguments = {}) const;
    QDBusMessage callApplication(const QString &member, const QVariantList &arguments = {}) const;
    // Sends without waiting; the answer is collected with answerOf().
    QDBusPendingCall send(const QString &path, const QString &interface, const QString &member,
        const QVariantList &arguments = {}) const;
    static QDBusMessage answerOf(QDBusPendingCall pending);

    QDBusMessage get(const QString &path, const QString &interface, const QString &name) const;
    QDBusMessage set(
        const QString &path, const QString &interface, const QString &name, const QVariant &value) const;
    // The value of a Get (unwrapped), or invalid when it failed.
    QVariant value(const QString &path, const QString &interface, const QString &name) const;
    QDBusMessage getApp(const QString &name) const;
    QDBusMessage setApp(const QString &name, const QVariant &value) const;
    QVariant appValue(const QString &name) const;

    // The paths of the application's Documents and Windows properties.
    QStringList documents() const;
    QStringList windows() const;
    // A new document through MakeDocument.
    QString makeDocument() const;

    // Introspect's answer for an object.
    QString introspect(const QString &path) const;
    // What is wrong with an object's introspection data, strictly read (empty when nothing):
    // malformed XML, an interface listed twice, a member or child node named twice, or one of
    // the standard interfaces missing. Where busctl exists, it must read the data too.
    QString introspectionFault(const QString &path) const;

    // A command-line tool run while this process keeps serving the bus; ran is false when the
    // tool is not installed.
    struct ToolRun {
        bool ran = false;
        int status = -1;
        QString output;
        QString error;
    };
    static ToolRun runTool(const QString &program, const QStringList &arguments);

private:
    QTemporaryDir m_work;
    ManualClock m_clock; // outlives every job
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<SingleInstance> m_instance;
    QDBusConnection m_script;
};

// Error number and text of a reply that is a script error; -1 for a success or another error.
int errorNumber(const QDBusMessage &reply);
QString errorText(const QDBusMessage &reply);
