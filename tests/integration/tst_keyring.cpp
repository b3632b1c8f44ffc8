// The keyring store against a real GNOME Keyring on the test's own session bus, unlocked with a
// throwaway password.

#include "Succeeded.h"
#include "job/KeychainCredentialStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <future>

namespace {
const QString secretService = QStringLiteral("org.freedesktop.secrets");
const QByteArray throwawayPassword = QByteArrayLiteral("kestrane-test-only");
// A private key's shape: several lines, and bytes a text store could mangle.
const QByteArray privateKey = QByteArrayLiteral(
    "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBHkwdwIBAQQg\n-----END PRIVATE "
    "KEY-----\n\x01\xff");
} // namespace

class KeyringTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void storesReadsReplacesAndRemoves();

private:
    QProcess m_daemon;
};

void KeyringTest::initTestCase()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (program.isEmpty())
        QSKIP("gnome-keyring-daemon is not installed (scripts/install-deps installs it)");
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(secretService).value());
    m_daemon.start(program,
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    QVERIFY(m_daemon.waitForStarted());
    m_daemon.write(throwawayPassword);
    m_daemon.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(secretService).value(), 30000);
}

void KeyringTest::cleanupTestCase()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void KeyringTest::storesReadsReplacesAndRemoves()
{
    // Everything said on the bus meanwhile: the secret must travel encrypted to the keyring.
    QProcess monitor;
    monitor.setStandardInputFile(QProcess::nullDevice());
    monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--session")});
    const bool monitoring =
        monitor.waitForStarted() && QTest::qWaitFor([&] { return monitor.bytesAvailable() > 0; }, 10000);
    KeychainCredentialStore store(QStringLiteral("org.kestrane.Kestrane.test"));
    QVERIFY(store.isAvailable());
    const QString name = QStringLiteral("AuthKey_TEST123456");
    // Off the main thread, as the jobs call it.
    const auto off = [](auto call) { return std::async(std::launch::async, call).get(); };

    QVERIFY(!off([&] { return store.read(name); }));
    QVERIFY(succeeded(off([&] { return store.write(name, privateKey); })));
    Result<QByteArray> read = off([&] { return store.read(name); });
    QVERIFY2(read, qPrintable(read.error()));
    QCOMPARE(*read, privateKey);

    const QByteArray replacement = QByteArrayLiteral("-----BEGIN PRIVATE KEY-----\nKestraneReplacement\n");
    QVERIFY(succeeded(off([&] { return store.write(name, replacement); })));
    QCOMPARE(*off([&] { return store.read(name); }), replacement);
    // Another program's entry of the same name is not ours.
    KeychainCredentialStore other(QStringLiteral("org.example.Other"));
    QVERIFY(!off([&] { return other.read(name); }));

    QVERIFY(succeeded(off([&] { return store.remove(name); })));
    const Result<QByteArray> gone = off([&] { return store.read(name); });
    QVERIFY(!gone);
    QVERIFY2(gone.error().contains(name), qPrintable(gone.error()));
    QVERIFY(succeeded(off([&] { return store.remove(name); })));

    if (monitoring) {
        // The last call, the removal, has been seen once its Delete shows.
        QByteArray traffic;
        QVERIFY(QTest::qWaitFor(
            [&] {
                traffic += monitor.readAllStandardOutput();
                return traffic.contains("member=Delete");
            },
            10000));
        monitor.kill();
        monitor.waitForFinished();
        QVERIFY(traffic.contains("org.freedesktop.Secret"));
        for (const QByteArray &secret :
            {privateKey.toBase64(), QByteArray("MIGTAgEAMBMGByqGSM49"), QByteArray("KestraneReplacement")}) {
            QVERIFY2(!traffic.contains(secret.left(24)), secret.constData());
        }
    }
}

QTEST_GUILESS_MAIN(KeyringTest)
#include "tst_keyring.moc"
