// notary-service: the simulated notary service, on a free loopback port. Started by
// `kestrane-sim start`, which waits for STATE/service.json and /health; ended by SIGTERM.
#include "NotaryServer.h"
#include "SimEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

const int exitFailure = 1;
const int stateCheckIntervalMs = 2000;

int fail(const QString &message)
{
    fprintf(stderr, "notary-service: %s\n", qPrintable(message));
    return exitFailure;
}

// STATE/service-port: the port of the last service of this state folder. Log addresses embed
// it, so a restarted service takes it again when it is free and earlier addresses keep working.
QString portPath()
{
    return SimEnvironment::stateFolder() + QStringLiteral("/service-port");
}

int rememberedPort()
{
    QFile file(portPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

bool rememberPort(int port)
{
    QSaveFile file(portPath());
    const QByteArray text = QByteArray::number(port) + '\n';
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

bool writeServiceInfo(int port)
{
    QSaveFile file(SimEnvironment::serviceInfoPath());
    const QByteArray info = QJsonDocument(QJsonObject{{"port", port}, {"pid", qint64(getpid())}}).toJson();
    return file.open(QIODevice::WriteOnly) && file.write(info) == info.size() && file.commit();
}

// Removes STATE/service.json unless a newer service has replaced it.
void removeServiceInfo()
{
    QFile file(SimEnvironment::serviceInfoPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 pid =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("pid")).toInteger();
    file.close();
    if (pid == getpid())
        file.remove();
}

sigset_t endingSignals()
{
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGTERM);
    sigaddset(&endings, SIGINT);
    sigaddset(&endings, SIGHUP);
    return endings;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QString state = SimEnvironment::stateFolder();
    if (state.isEmpty())
        return fail(QStringLiteral("no system root: set KESTRANE_SYSTEM_ROOT or KESTRANE_SIM_STATE"));

    // Every thread started from here on inherits the blocked endings; one thread waits for them.
    const sigset_t endings = endingSignals();
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    NotaryServer server(state);
    QString error;
    if (!server.start(&error))
        return fail(error);
    const int port = server.bindLoopback(rememberedPort());
    if (port <= 0)
        return fail(QStringLiteral("cannot listen on the loopback interface"));
    if (!rememberPort(port) || !writeServiceInfo(port))
        return fail(QStringLiteral("cannot write %1").arg(SimEnvironment::serviceInfoPath()));
    printf("notary-service %lld listening on 127.0.0.1:%d, state in %s\n", qint64(getpid()), port,
        qPrintable(state));
    fflush(stdout);

    std::thread([&server, endings] {
        int received = 0;
        sigwait(&endings, &received);
        server.stop();
    }).detach();
    // A test that crashed never stops its service; once its root is removed the service ends itself.
    std::thread([&server, state] {
        while (QFileInfo::exists(state))
            std::this_thread::sleep_for(std::chrono::milliseconds(stateCheckIntervalMs));
        server.stop();
    }).detach();
    server.serve();
    removeServiceInfo();
    return 0;
}
