// kestrane-sim: controls the simulator of one system root.
//   kestrane-sim start | stop | status | reset | scenario FILE.json
#include "Scenario.h"
#include "ServiceControl.h"
#include "SimEnvironment.h"
#include "TestApiKey.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>

namespace {

// Zero means success. Status 3 comes only from the status command, so a script can tell a stopped
// service from a command that failed.
const int statusFailure = 1;
const int statusUsage = 2;
const int statusNotRunning = 3;

const char *const usageText = "usage: kestrane-sim start | stop | status | reset | scenario FILE.json\n"
                              "  start     start the notary service (once it answers, print its port)\n"
                              "  stop      end the notary service\n"
                              "  status    show the service and the scenario in force (exit 3 when stopped)\n"
                              "  reset     restore the default scenario and forget every request\n"
                              "  scenario  install FILE.json as the scenario in force\n";

int fail(const QString &message)
{
    fprintf(stderr, "kestrane-sim: %s\n", qPrintable(message));
    return statusFailure;
}

// The service program: sim/bin beside this command when installed, else beside it in a build.
QString serviceProgram()
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString installed = folder + QStringLiteral("/bin/notary-service");
    // The installed path wins whenever it exists. Otherwise the build path is returned without a
    // check, so a program missing from both places only shows up when something tries to run it.
    return QFileInfo::exists(installed) ? installed : folder + QStringLiteral("/notary-service");
}

int start(const ServiceControl &control)
{
    QString error;
    const std::optional<ServiceControl::Running> service = control.start(&error);
    if (!service)
        return fail(error);
    printf("notary service running on 127.0.0.1:%d (pid %lld)\n", service->port, service->pid);
    return 0;
}

int stop(const ServiceControl &control)
{
    QString error;
    if (!control.stop(&error))
        return fail(error);
    printf("notary service stopped\n");
    return 0;
}

// What a client of the REST API is configured with: the service's addresses (while it runs) and
// the root's test key.
void printApiSettings(const std::optional<ServiceControl::Running> &service)
{
    // Both addresses depend on the port, so they are left out while no service runs. The key
    // settings below do not depend on it and are printed either way.
    if (service) {
        printf("notaryAPIBaseURL: http://127.0.0.1:%d/notary/v2/\n", service->port);
        printf("notaryUploadBaseURL: http://127.0.0.1:%d/s3/\n", service->port);
    }
    const QString keyFile = TestApiKey::privateKeyPath(
        TestApiKey::folder(SimEnvironment::root()), QLatin1String(TestApiKey::keyID));
    printf("apiKeyID: %s\napiIssuerID: %s\napiKeyFile: %s\n", TestApiKey::keyID, TestApiKey::issuerID,
        qPrintable(keyFile));
}

int status(const ServiceControl &control, const QString &state)
{
    // The file's presence and its usability are asked separately to tell three cases apart: no
    // file prints "default", a usable file prints its path, and an unusable one prints the reason.
    const bool custom = QFileInfo::exists(SimEnvironment::scenarioPath());
    const Result<Scenario> scenario = Scenario::inForce();
    // The strings behind qPrintable are temporaries that live until the end of this whole
    // statement, so the pointers must be used inside the call and not stored first.
    printf("state: %s\nscenario: %s\n", qPrintable(state),
        !custom        ? "default"
            : scenario ? qPrintable(SimEnvironment::scenarioPath())
                       : qPrintable(QStringLiteral("cannot be used, every tool fails: ") + scenario.error()));
    if (!scenario)
        fprintf(stderr, "kestrane-sim: %s\n", qPrintable(Scenario::unusable(scenario.error())));
    const std::optional<ServiceControl::Running> service = control.running();
    if (service)
        printf("notary service: running on 127.0.0.1:%d (pid %lld)\n", service->port, service->pid);
    else
        printf("notary service: not running\n");
    printApiSettings(service);
    // Only the service decides the exit status: an unusable scenario is reported above, yet the
    // command still returns 0 while the service runs.
    return service ? 0 : statusNotRunning;
}

int reset(const ServiceControl &control)
{
    // With the default already in force there is no file to remove, and that is not treated as an
    // error.
    QFile::remove(SimEnvironment::scenarioPath());
    SimEnvironment::clearCounters();
    QString error;
    // This comes last because it can fail, and by then the scenario file and the counters have
    // already been dealt with.
    if (!control.clearRequests(&error))
        return fail(error);
    printf("default scenario restored, requests cleared\n");
    return 0;
}

int installScenario(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("no such scenario file: %1").arg(path));
    // The file is loaded before the target is touched, so one that does not load leaves the
    // scenario in force as it was.
    const Result<Scenario> scenario = Scenario::load(path);
    if (!scenario)
        return fail(scenario.error());
    QFile source(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit. A failure in
    // any earlier step returns without committing, and the previous scenario stays whole.
    QSaveFile target(SimEnvironment::scenarioPath());
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)
        || target.write(source.readAll()) < 0 || !target.commit())
        return fail(QStringLiteral("cannot install the scenario as %1").arg(SimEnvironment::scenarioPath()));
    // Counters are cleared only after the commit, so a failed installation keeps both the old
    // scenario and its counts.
    SimEnvironment::clearCounters();
    printf("scenario installed: %s\n", qPrintable(path));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object must exist before serviceProgram() runs, since applicationDirPath()
    // needs it.
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    const QString command = arguments.value(0);
    const bool takesFile = command == QLatin1String("scenario");
    // value(0) yields an empty string when there are no arguments. "scenario a.json" counts 2 and
    // passes, while "start now" also counts 2 but is refused because start takes no operand.
    if (command.isEmpty() || arguments.size() != (takesFile ? 2 : 1)) {
        fputs(usageText, stderr);
        return statusUsage;
    }
    const QString state = SimEnvironment::stateFolder();
    if (state.isEmpty())
        return fail(QStringLiteral("no system root: set KESTRANE_SYSTEM_ROOT or KESTRANE_SIM_STATE"));
    const ServiceControl control(state, serviceProgram());
    if (command == QLatin1String("start"))
        return start(control);
    if (command == QLatin1String("stop"))
        return stop(control);
    if (command == QLatin1String("status"))
        return status(control, state);
    if (command == QLatin1String("reset"))
        return reset(control);
    if (takesFile)
        return installScenario(arguments.at(1));
    // A single unknown word, such as "restart", passes the count check above and ends here.
    fputs(usageText, stderr);
    return statusUsage;
}
