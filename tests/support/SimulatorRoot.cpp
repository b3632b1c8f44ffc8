/*
 * Prepares a simulated system root and points the process at it. installSimulator() checks the
 * build environment, runs the installer script and then copies the root's bus service files to the
 * test bus; useSimulatorRoot() sets the variables that child processes inherit and copies the same
 * files again, so the root used last is the one the bus starts.
 */
#include "SimulatorRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {
constexpr int InstallTimeoutMs = 60 * 1000;

// Returns false in every case, so a caller can report and leave in one statement; a null error
// drops the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}
// Makes the test's bus start the root's services (DropDMG) on demand: their files are copied
// into the folder the bus configuration of tests/isolated lists.
bool registerBusServices(const QString &root)
{
    // Without this variable there is no folder to fill, and that counts as success.
    const QString target = qEnvironmentVariable("KESTRANE_TEST_BUS_SERVICES");
    if (target.isEmpty())
        return true;
    const QDir services(root + QStringLiteral("/usr/share/dbus-1/services"));
    for (const QString &name : services.entryList({QStringLiteral("*.service")}, QDir::Files)) {
        const QString copy = target + QLatin1Char('/') + name;
        // QFile::copy() does not overwrite, so a file left by an earlier root has to go first.
        QFile::remove(copy);
        if (!QFile::copy(services.filePath(name), copy))
            return false;
    }
    return true;
}
} // namespace

bool installSimulator(const QString &root, QString *error)
{
    const QString buildDir = qEnvironmentVariable("KESTRANE_BUILD_DIR");
    const QString sourceDir = qEnvironmentVariable("KESTRANE_SOURCE_DIR");
    if (buildDir.isEmpty() || sourceDir.isEmpty())
        return fail(error, QStringLiteral("KESTRANE_BUILD_DIR and KESTRANE_SOURCE_DIR must be set"));
    const QString installer = sourceDir + QStringLiteral("/simulator/install/install-sim-root");
    if (!QFileInfo(installer).isExecutable())
        return fail(error, QStringLiteral("no installer at %1").arg(installer));
    if (!QDir().mkpath(root))
        return fail(error, QStringLiteral("cannot create %1").arg(root));

    QProcess process;
    // Merged, so the text reported on failure also holds what the installer wrote to standard
    // error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(installer, {buildDir + QStringLiteral("/simulator/bin"), QDir(root).absolutePath()});
    // False on a time-out and also when the installer could not be started.
    if (!process.waitForFinished(InstallTimeoutMs)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        process.waitForFinished();
        return fail(error, QStringLiteral("the installer did not finish: %1").arg(process.errorString()));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return fail(error, QString::fromLocal8Bit(process.readAll()).trimmed());
    if (!registerBusServices(root))
        return fail(error, QStringLiteral("cannot register the root's bus services"));
    return true;
}

void useSimulatorRoot(const QString &root)
{
    qputenv("KESTRANE_SYSTEM_ROOT", QFile::encodeName(root));
    qputenv("KESTRANE_SIM_STATE", QFile::encodeName(root + QStringLiteral("/sim/state")));
    registerBusServices(root);
}
