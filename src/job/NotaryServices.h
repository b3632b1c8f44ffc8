#pragma once

#include "job/NotaryClient.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class ApplicationContext;
class Defaults;

// The ways to Apple's notary service a user can choose; the setting notaryService holds the name
// new windows start with, and each window may have a choice of its own. Automatic is a choice,
// never a client: a run resolves it once, when it begins.
enum class NotaryService { Automatic, Altool, Notarytool, Api };

// What this computer offers, as the automatic choice weighs it.
struct NotaryTools {
    bool altoolNotarizes = false; // an altool was found that Apple still accepts submissions from
    bool xcodeHasNotarytool = false; // xcrun finds notarytool in the active Xcode
    bool apiKeyConfigured = false; // the settings name an API key (issuer ID and key ID)
};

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
// The client a choice means: itself, or for Automatic altool where it can still notarize, else
// notarytool where Xcode has it, else the Notary API when a key is configured, else altool (whose
// own errors then tell what is missing).
NotaryService resolved(NotaryService choice, const NotaryTools &tools);
// What the context found at launch and the settings name.
NotaryTools toolsOn(const ApplicationContext &context);
// The last altool that notarized: Xcode 13's and earlier (and the simulator's); Apple refuses the
// uploads of later ones.
inline constexpr uint lastNotarizingAltoolVersion = 4;
// The client's name and the credentials a run uses, for the log: kinds and names, never a secret.
QString usageLine(NotaryService service, const NotaryCredentials &credentials, bool chosenAutomatically);
// The API key the settings name: the .p8 file when one is set, else the key imported into the
// keyring under storedKeyName(keyID).
APIKeyCredentials apiKeyCredentials(const Defaults &defaults);
// Why the service offers no teams to choose from, when it never does: with an API key the team is
// the key's.
std::optional<ProvidersUnavailable> providersUnavailable(NotaryService service);
// The keyring entry an imported key of that id lives in.
QString storedKeyName(const QString &keyID);

} // namespace NotaryServices
