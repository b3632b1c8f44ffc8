/*
 * Turns QtKeychain's asynchronous jobs into calls that wait. read, write and remove each hand run
 * a factory for their job; run posts it to the one keyring thread, where the job is made, started
 * and finished, while the caller waits on a future. No caller may be on the keyring thread itself:
 * it would block the event loop that has to deliver its answer.
 */
#include "job/KeychainCredentialStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <future>

namespace {

// The bus names a keyring answers on: the Secret Service, and KWallet for QtKeychain's fallback.
const QStringList keyringServices{QStringLiteral("org.freedesktop.secrets"),
    QStringLiteral("org.kde.kwalletd6"), QStringLiteral("org.kde.kwalletd5")};

QString keyringTimeoutText()
{
    return QStringLiteral("The keyring did not answer in time.");
}

// The one thread QtKeychain's jobs run on, with an object living there to post them to. It stops
// when the program ends.
class KeyringThread final {
public:
    static KeyringThread &instance()
    {
        // A local static is built once, by the first caller, even when several threads arrive
        // together.
        static KeyringThread thread;
        return thread;
    }
    QObject *worker() const { return m_worker; }
    bool isCurrent() const { return QThread::currentThread() == &m_thread; }

private:
    KeyringThread()
        : m_worker(new QObject)
    {
        m_thread.setObjectName(QStringLiteral("keyring"));
        m_worker->moveToThread(&m_thread);
        // The worker lives on the keyring thread, so it is deleted there as that thread finishes,
        // not by the destructor's thread.
        QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        m_thread.start();
    }
    ~KeyringThread()
    {
        m_thread.quit();
        // A QThread must not be destroyed while it still runs.
        m_thread.wait();
    }

    QThread m_thread;
    QObject *m_worker;
};

} // namespace

struct KeychainCredentialStore::Answer {
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QByteArray data;
};

KeychainCredentialStore::KeychainCredentialStore(QString service)
    : m_service(std::move(service))
{
}

bool KeychainCredentialStore::isAvailable() const
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface *names = bus.interface();
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    for (const QString &name : keyringServices) {
        // A keyring that is not running yet counts too when the bus can start it on demand.
        if (names->isServiceRegistered(name).value()
            || (activatable.isValid() && activatable.value().contains(name)))
            return true;
    }
    return false;
}

template <typename MakeJob> KeychainCredentialStore::Answer KeychainCredentialStore::run(MakeJob makeJob)
{
    KeyringThread &keyring = KeyringThread::instance();
    Q_ASSERT(!keyring.isCurrent());
    // Shared with the job: a call that gave up waiting leaves it a promise to keep.
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    // The factory runs on the keyring thread, so the job belongs to it. Everything is captured by
    // value because the caller may have given up and returned before this runs.
    QMetaObject::invokeMethod(keyring.worker(), [service = m_service, makeJob, promise] {
        QKeychain::Job *job = makeJob(service);
        job->setAutoDelete(true);
        // Without a keyring the job fails rather than storing the secret unencrypted.
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job *done) {
            Answer result{done->error(), done->errorString(), {}};
            // Only a read brings data; for a write or a removal the cast gives null and data stays
            // empty.
            if (auto *reading = qobject_cast<QKeychain::ReadPasswordJob *>(done))
                result.data = reading->binaryData();
            promise->set_value(std::move(result));
        });
        job->start();
    });
    // Giving up does not stop the job: a write answered with this error may still be carried out
    // later.
    if (answer.wait_for(answerTimeout) != std::future_status::ready)
        return {QKeychain::OtherError, keyringTimeoutText(), {}};
    return answer.get();
}

Result<QByteArray> KeychainCredentialStore::read(const QString &name)
{
    Answer answer = run([name](const QString &service) {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(name);
        return job;
    });
    if (answer.error == QKeychain::NoError)
        return std::move(answer.data);
    if (answer.error == QKeychain::EntryNotFound)
        return Result<QByteArray>::failure(QStringLiteral("The keyring holds no entry '%1'.").arg(name));
    return Result<QByteArray>::failure(
        QStringLiteral("The keyring refused to read '%1': %2").arg(name, answer.errorText));
}

Result<void> KeychainCredentialStore::write(const QString &name, const QByteArray &secret)
{
    const Answer answer = run([name, secret](const QString &service) {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(name);
        job->setBinaryData(secret);
        return job;
    });
    if (answer.error == QKeychain::NoError)
        return Result<void>::success();
    return Result<void>::failure(
        QStringLiteral("The keyring refused to store '%1': %2").arg(name, answer.errorText));
}

Result<void> KeychainCredentialStore::remove(const QString &name)
{
    const Answer answer = run([name](const QString &service) {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(name);
        return job;
    });
    // Removing an entry that does not exist succeeds, so a removal can be repeated.
    if (answer.error == QKeychain::NoError || answer.error == QKeychain::EntryNotFound)
        return Result<void>::success();
    return Result<void>::failure(
        QStringLiteral("The keyring refused to remove '%1': %2").arg(name, answer.errorText));
}
