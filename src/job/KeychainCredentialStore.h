#pragma once

#include "job/CredentialStore.h"

#include <QString>

#include <chrono>

// The desktop's keyring through QtKeychain: the Secret Service (GNOME Keyring, KWallet's Secret
// Service, KeePassXC), else KWallet itself, as QtKeychain chooses. QtKeychain's jobs need an event
// loop and share one queue object that belongs to the thread that first used it, so every job of
// the process runs on one keyring thread, shared by all stores; callers wait for their answer.
class KeychainCredentialStore final : public CredentialStore {
public:
    // service groups the entries in the keyring (the application's bus name).
    explicit KeychainCredentialStore(QString service);

    bool isAvailable() const override;
    Result<QByteArray> read(const QString &name) override;
    Result<void> write(const QString &name, const QByteArray &secret) override;
    Result<void> remove(const QString &name) override;

    // How long a call waits for the keyring: long enough for the user to answer an unlock prompt.
    static constexpr std::chrono::seconds answerTimeout{120};

private:
    struct Answer;
    template <typename MakeJob> Answer run(MakeJob makeJob);

    QString m_service;
};
