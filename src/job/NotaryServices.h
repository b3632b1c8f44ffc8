#pragma once

#include "job/NotaryClient.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Defaults;

// The ways to Apple's notary service a user can choose; the setting notaryService holds the name.
enum class NotaryService { Altool, Api };

namespace NotaryServices {

struct Row {
    NotaryService service;
    QString name; // as settings and scripts spell it
    QString title; // as the window shows it
};
// Every service, in the order the window lists them; the first is the one an unset or unknown
// setting means.
const QList<Row> &table();
std::optional<NotaryService> named(const QString &name);
const Row &rowOf(NotaryService service);
QStringList names();

// The service the settings choose.
NotaryService configured(const Defaults &defaults);
// The API key the settings name: the .p8 file when one is set, else the key imported into the
// keyring under storedKeyName(keyID).
APIKeyCredentials apiKeyCredentials(const Defaults &defaults);
// Why the service offers no teams to choose from, when it never does: with an API key the team is
// the key's.
std::optional<ProvidersUnavailable> providersUnavailable(NotaryService service);
// The keyring entry an imported key of that id lives in.
QString storedKeyName(const QString &keyID);

} // namespace NotaryServices
