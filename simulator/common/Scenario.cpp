#include "Scenario.h"

#include "SimEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <fnmatch.h>

namespace {

const QString defaultTeam = QStringLiteral("AB12CD34EF");
const QString defaultAppleID = QStringLiteral("jane@example.com");
const QString defaultPassword = QStringLiteral("abcd-efgh-ijkl-mnop");
const int contractsProductError = 1048;

// Collects the first type error of a scenario while it is read.
class Reader final {
public:
    QString error;

    bool fail(const QString &key, const char *expected)
    {
        if (error.isEmpty())
            error = QStringLiteral("scenario key \"%1\" must be %2").arg(key, QLatin1String(expected));
        return false;
    }

    void readString(const QJsonObject &object, const QString &key, QString &target)
    {
        if (!object.contains(key))
            return;
        if (object.value(key).isString())
            target = object.value(key).toString();
        else
            fail(key, "a string");
    }

    void readInt(const QJsonObject &object, const QString &key, int &target)
    {
        if (!object.contains(key))
            return;
        const QJsonValue value = object.value(key);
        if (value.isDouble() && value.toDouble() == double(value.toInt()))
            target = value.toInt();
        else
            fail(key, "an integer");
    }

    void readNumber(const QJsonObject &object, const QString &key, double &target)
    {
        if (!object.contains(key))
            return;
        if (object.value(key).isDouble() && object.value(key).toDouble() >= 0)
            target = object.value(key).toDouble();
        else
            fail(key, "a number of at least 0");
    }

    void readBool(const QJsonObject &object, const QString &key, bool &target)
    {
        if (!object.contains(key))
            return;
        if (object.value(key).isBool())
            target = object.value(key).toBool();
        else
            fail(key, "true or false");
    }

    // Calls readOne for every object of the array at key; the list is replaced when present.
    template <typename T, typename F>
    void readList(const QJsonObject &object, const QString &key, QList<T> &target, F readOne)
    {
        if (!object.contains(key))
            return;
        if (!object.value(key).isArray()) {
            fail(key, "an array");
            return;
        }
        target.clear();
        for (const QJsonValue &element : object.value(key).toArray()) {
            if (!element.isObject()) {
                fail(key, "an array of objects");
                return;
            }
            T item;
            readOne(element.toObject(), item);
            target.append(item);
        }
    }

    bool onlyKnownKeys(const QJsonObject &object, const QSet<QString> &known, const QString &where)
    {
        for (const QString &key : object.keys()) {
            if (!known.contains(key)) {
                if (error.isEmpty())
                    error = QStringLiteral("unknown scenario key \"%1\"%2").arg(key, where);
                return false;
            }
        }
        return true;
    }
};

void readIdentity(Reader &reader, const QJsonObject &object, KeychainIdentity &identity)
{
    reader.onlyKnownKeys(object, {"commonName", "sha1", "team", "valid"}, QStringLiteral(" in an identity"));
    reader.readString(object, QStringLiteral("commonName"), identity.commonName);
    reader.readString(object, QStringLiteral("sha1"), identity.sha1);
    reader.readString(object, QStringLiteral("team"), identity.team);
    reader.readBool(object, QStringLiteral("valid"), identity.valid);
    identity.sha1 = identity.sha1.toUpper();
}

void readPasswordItem(Reader &reader, const QJsonObject &object, PasswordItem &item)
{
    reader.onlyKnownKeys(object, {"name", "account", "password"}, QStringLiteral(" in a password item"));
    reader.readString(object, QStringLiteral("name"), item.name);
    reader.readString(object, QStringLiteral("account"), item.account);
    reader.readString(object, QStringLiteral("password"), item.password);
}

void readProvider(Reader &reader, const QJsonObject &object, Provider &provider)
{
    reader.onlyKnownKeys(object, {"ProviderName", "ProviderShortname", "PublicID", "WWDRTeamID"},
        QStringLiteral(" in a team"));
    reader.readString(object, QStringLiteral("ProviderName"), provider.providerName);
    reader.readString(object, QStringLiteral("ProviderShortname"), provider.providerShortname);
    reader.readString(object, QStringLiteral("PublicID"), provider.publicID);
    reader.readString(object, QStringLiteral("WWDRTeamID"), provider.wwdrTeamID);
}

void readAccount(Reader &reader, const QJsonObject &object, Account &account)
{
    reader.onlyKnownKeys(object, {"appleID", "password", "teams"}, QStringLiteral(" in an account"));
    reader.readString(object, QStringLiteral("appleID"), account.appleID);
    reader.readString(object, QStringLiteral("password"), account.password);
    reader.readList(object, QStringLiteral("teams"), account.teams,
        [&](const QJsonObject &o, Provider &p) { readProvider(reader, o, p); });
}

void readToolFailure(Reader &reader, const QJsonObject &object, ToolFailure &failure)
{
    reader.onlyKnownKeys(
        object, {"tool", "pathPattern", "call", "status", "stderr"}, QStringLiteral(" in a tool failure"));
    reader.readString(object, QStringLiteral("tool"), failure.tool);
    reader.readString(object, QStringLiteral("pathPattern"), failure.pathPattern);
    reader.readInt(object, QStringLiteral("call"), failure.call);
    reader.readInt(object, QStringLiteral("status"), failure.status);
    reader.readString(object, QStringLiteral("stderr"), failure.standardError);
    if (failure.tool.isEmpty())
        reader.fail(QStringLiteral("tool"), "the name of a tool");
}

void readKeychain(Reader &reader, const QJsonObject &object, Scenario &scenario)
{
    reader.onlyKnownKeys(object, {"identities", "passwords"}, QStringLiteral(" in keychain"));
    reader.readList(object, QStringLiteral("identities"), scenario.identities,
        [&](const QJsonObject &o, KeychainIdentity &i) { readIdentity(reader, o, i); });
    reader.readList(object, QStringLiteral("passwords"), scenario.passwords,
        [&](const QJsonObject &o, PasswordItem &i) { readPasswordItem(reader, o, i); });
}

void readVerdict(Reader &reader, const QJsonValue &value, Scenario &scenario)
{
    const QString text = value.toString();
    if (value.isNull() || text == QLatin1String("judge"))
        scenario.forcedVerdict = Scenario::Verdict::Judge;
    else if (text == QLatin1String("accepted"))
        scenario.forcedVerdict = Scenario::Verdict::Accepted;
    else if (text == QLatin1String("invalid"))
        scenario.forcedVerdict = Scenario::Verdict::Invalid;
    else
        reader.fail(QStringLiteral("forcedVerdict"), "\"judge\", \"accepted\", \"invalid\" or null");
}

void readFailNextQueries(Reader &reader, const QJsonValue &value, Scenario &scenario)
{
    if (!value.isObject()) {
        reader.fail(QStringLiteral("failNextQueries"), "an object");
        return;
    }
    const QJsonObject object = value.toObject();
    reader.onlyKnownKeys(object, {"count", "status", "message"}, QStringLiteral(" in failNextQueries"));
    reader.readInt(object, QStringLiteral("count"), scenario.failNextQueriesCount);
    reader.readInt(object, QStringLiteral("status"), scenario.failNextQueriesStatus);
    reader.readString(object, QStringLiteral("message"), scenario.failNextQueriesMessage);
}

void readRefuseUploads(Reader &reader, const QJsonValue &value, Scenario &scenario)
{
    if (value.isNull() || value == QJsonValue(false)) {
        scenario.refuseUploads.reset();
        return;
    }
    ProductError error{
        contractsProductError, QStringLiteral("You must first sign the relevant contracts online.")};
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        reader.onlyKnownKeys(object, {"code", "message"}, QStringLiteral(" in refuseUploads"));
        reader.readInt(object, QStringLiteral("code"), error.code);
        reader.readString(object, QStringLiteral("message"), error.message);
    } else if (value != QJsonValue(true)) {
        reader.fail(QStringLiteral("refuseUploads"), "true, false, null or {\"code\", \"message\"}");
    }
    scenario.refuseUploads = error;
}

const QSet<QString> &topLevelKeys()
{
    static const QSet<QString> keys{"keychain", "accounts", "altoolMajorVersion", "judgingDelaySeconds",
        "forcedVerdict", "infoStatus239Count", "historyPageSize", "failNextQueries", "refuseUploads",
        "serviceDown", "toolFailures", "dropdmgDelaySeconds", "dropdmgFailCreate"};
    return keys;
}

bool matchesPattern(const QString &pattern, const QString &path)
{
    if (pattern.isEmpty())
        return true;
    return fnmatch(pattern.toUtf8().constData(), path.toUtf8().constData(), 0) == 0;
}

QJsonArray toJsonArray(const QList<KeychainIdentity> &identities)
{
    QJsonArray array;
    for (const KeychainIdentity &i : identities)
        array.append(QJsonObject{
            {"commonName", i.commonName}, {"sha1", i.sha1}, {"team", i.team}, {"valid", i.valid}});
    return array;
}

QJsonArray toJsonArray(const QList<PasswordItem> &items)
{
    QJsonArray array;
    for (const PasswordItem &i : items)
        array.append(QJsonObject{{"name", i.name}, {"account", i.account}, {"password", i.password}});
    return array;
}

QJsonArray toJsonArray(const QList<Account> &accounts)
{
    QJsonArray array;
    for (const Account &account : accounts) {
        QJsonArray teams;
        for (const Provider &p : account.teams)
            teams.append(
                QJsonObject{{"ProviderName", p.providerName}, {"ProviderShortname", p.providerShortname},
                    {"PublicID", p.publicID}, {"WWDRTeamID", p.wwdrTeamID}});
        array.append(
            QJsonObject{{"appleID", account.appleID}, {"password", account.password}, {"teams", teams}});
    }
    return array;
}

QJsonArray toJsonArray(const QList<ToolFailure> &failures)
{
    QJsonArray array;
    for (const ToolFailure &f : failures)
        array.append(QJsonObject{{"tool", f.tool}, {"pathPattern", f.pathPattern}, {"call", f.call},
            {"status", f.status}, {"stderr", f.standardError}});
    return array;
}

QJsonValue verdictToJson(Scenario::Verdict verdict)
{
    switch (verdict) {
    case Scenario::Verdict::Accepted:
        return QStringLiteral("accepted");
    case Scenario::Verdict::Invalid:
        return QStringLiteral("invalid");
    case Scenario::Verdict::Judge:
        break;
    }
    return QJsonValue::Null;
}

} // namespace

Scenario Scenario::defaults()
{
    Scenario scenario;
    scenario.identities = {
        {QStringLiteral("Developer ID Application: Jane Doe (AB12CD34EF)"),
            QStringLiteral("4F3A9C1D2B7E8A6F5C0D1E2F3A4B5C6D7E8F9A0B"), defaultTeam, true},
        {QStringLiteral("Developer ID Installer: Jane Doe (AB12CD34EF)"),
            QStringLiteral("8B2E7D4C1A9F0E3B6D5C8A7F2E1D0C9B8A7F6E5D"), defaultTeam, true},
    };
    scenario.passwords = {{QStringLiteral("notary-password"), defaultAppleID, defaultPassword}};
    scenario.accounts = {{defaultAppleID, defaultPassword,
        {{QStringLiteral("Jane Doe"), QStringLiteral("JaneDoeAB12"),
            QStringLiteral("69a6de8f-4c2b-47e3-e053-5b8c7c11a4d1"), defaultTeam}}}};
    return scenario;
}

Result<Scenario> Scenario::fromJson(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject())
        return Result<Scenario>::failure(
            QStringLiteral("the scenario is not a JSON object: %1").arg(parseError.errorString()));
    const QJsonObject object = document.object();

    Scenario scenario = defaults();
    Reader reader;
    reader.onlyKnownKeys(object, topLevelKeys(), {});
    if (object.contains(QStringLiteral("keychain"))) {
        if (object.value(QStringLiteral("keychain")).isObject())
            readKeychain(reader, object.value(QStringLiteral("keychain")).toObject(), scenario);
        else
            reader.fail(QStringLiteral("keychain"), "an object");
    }
    reader.readList(object, QStringLiteral("accounts"), scenario.accounts,
        [&](const QJsonObject &o, Account &a) { readAccount(reader, o, a); });
    reader.readInt(object, QStringLiteral("altoolMajorVersion"), scenario.altoolMajorVersion);
    reader.readNumber(object, QStringLiteral("judgingDelaySeconds"), scenario.judgingDelaySeconds);
    reader.readInt(object, QStringLiteral("historyPageSize"), scenario.historyPageSize);
    if (scenario.historyPageSize < 1)
        reader.fail(QStringLiteral("historyPageSize"), "at least 1");
    if (object.contains(QStringLiteral("forcedVerdict")))
        readVerdict(reader, object.value(QStringLiteral("forcedVerdict")), scenario);
    reader.readInt(object, QStringLiteral("infoStatus239Count"), scenario.infoStatus239Count);
    if (object.contains(QStringLiteral("failNextQueries")))
        readFailNextQueries(reader, object.value(QStringLiteral("failNextQueries")), scenario);
    if (object.contains(QStringLiteral("refuseUploads")))
        readRefuseUploads(reader, object.value(QStringLiteral("refuseUploads")), scenario);
    reader.readBool(object, QStringLiteral("serviceDown"), scenario.serviceDown);
    reader.readList(object, QStringLiteral("toolFailures"), scenario.toolFailures,
        [&](const QJsonObject &o, ToolFailure &f) { readToolFailure(reader, o, f); });
    reader.readNumber(object, QStringLiteral("dropdmgDelaySeconds"), scenario.dropdmgDelaySeconds);
    reader.readBool(object, QStringLiteral("dropdmgFailCreate"), scenario.dropdmgFailCreate);

    if (!reader.error.isEmpty())
        return Result<Scenario>::failure(reader.error);
    return scenario;
}

Result<Scenario> Scenario::load(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return defaults();
    if (!file.open(QIODevice::ReadOnly))
        return Result<Scenario>::failure(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    Result<Scenario> scenario = fromJson(file.readAll());
    if (!scenario)
        return Result<Scenario>::failure(QStringLiteral("%1: %2").arg(path, scenario.error()));
    return scenario;
}

Scenario Scenario::current()
{
    Result<Scenario> scenario = load(SimEnvironment::scenarioPath());
    return scenario ? std::move(scenario).value() : defaults();
}

QJsonObject Scenario::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("keychain"),
        QJsonObject{{"identities", toJsonArray(identities)}, {"passwords", toJsonArray(passwords)}});
    object.insert(QStringLiteral("accounts"), toJsonArray(accounts));
    object.insert(QStringLiteral("altoolMajorVersion"), altoolMajorVersion);
    object.insert(QStringLiteral("judgingDelaySeconds"), judgingDelaySeconds);
    object.insert(QStringLiteral("historyPageSize"), historyPageSize);
    object.insert(QStringLiteral("forcedVerdict"), verdictToJson(forcedVerdict));
    object.insert(QStringLiteral("infoStatus239Count"), infoStatus239Count);
    object.insert(QStringLiteral("failNextQueries"),
        QJsonObject{{"count", failNextQueriesCount}, {"status", failNextQueriesStatus},
            {"message", failNextQueriesMessage}});
    if (refuseUploads)
        object.insert(QStringLiteral("refuseUploads"),
            QJsonObject{{"code", refuseUploads->code}, {"message", refuseUploads->message}});
    else
        object.insert(QStringLiteral("refuseUploads"), QJsonValue::Null);
    object.insert(QStringLiteral("serviceDown"), serviceDown);
    object.insert(QStringLiteral("toolFailures"), toJsonArray(toolFailures));
    object.insert(QStringLiteral("dropdmgDelaySeconds"), dropdmgDelaySeconds);
    object.insert(QStringLiteral("dropdmgFailCreate"), dropdmgFailCreate);
    return object;
}

std::optional<ToolFailure> Scenario::failureFor(const QString &tool, const QString &path) const
{
    const int call = SimEnvironment::incrementCounter(QStringLiteral("tool-") + tool);
    for (const ToolFailure &failure : toolFailures) {
        if (failure.tool != tool || !matchesPattern(failure.pathPattern, path))
            continue;
        if (failure.call == 0 || failure.call == call)
            return failure;
    }
    return std::nullopt;
}
