/*
 * Turns the scenario JSON into the settings that steer the simulated tools and notary service,
 * laid over built-in defaults so that a file needs only the keys it changes. One Reader passes
 * through all the read functions and keeps just the first error; reading goes on after it, and
 * fromJson() rejects the whole scenario at the end. load() and inForce() hand that error on, while
 * current() falls back to the defaults. The tools' calls are counted outside the scenario, and
 * rules for failures and holds are picked by tool, path and call number.
 */
#include "Scenario.h"

#include "SimEnvironment.h"
#include "TestApiKey.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <csignal>
#include <fnmatch.h>

namespace {

// The default identities and provider take their team from the test API key, so that all the
// default credentials belong to one team.
const QString defaultTeam = QLatin1String(TestApiKey::team);
const QString defaultAppleID = QStringLiteral("jane@example.com");
const QString defaultPassword = QStringLiteral("abcd-efgh-ijkl-mnop");
// The code used when refuseUploads is plain true or an object without a "code".
const int contractsProductError = 1048;

// Collects the first type error of a scenario while it is read.
class Reader final {
public:
    // Empty means that nothing has gone wrong so far, which is the test fromJson() makes at the
    // end.
    QString error;

    // Later messages are dropped, so the user sees the first problem met. expected completes the
    // sentence: fail("call", "an integer") gives: scenario key "call" must be an integer. The
    // result is false in either case.
    bool fail(const QString &key, const char *expected)
    {
        if (error.isEmpty())
            error = QStringLiteral("scenario key \"%1\" must be %2").arg(key, QLatin1String(expected));
        return false;
    }

    // The rule shared by the read functions for single values: an absent key leaves target as it
    // was, which is how defaults survive, and a value of the wrong type records an error and
    // leaves target alone too. Null counts as a wrong type here.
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
        // toInt() gives 0 for a number that is not a whole number in the range of int, so
        // comparing it with the double finds these: 3.0 is accepted as 3, while 2.5 and 1e10 are
        // compared with 0 and refused.
        if (value.isDouble() && value.toDouble() == double(value.toInt()))
            target = value.toInt();
        else
            fail(key, "an integer");
    }

    // The values read through here are all numbers of seconds, so fractions and 0 are fine and
    // negative values are refused.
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

    // A string naming one of the choices (or null for the first choice).
    template <typename E>
    void readChoice(
        const QJsonObject &object, const QString &key, const QList<std::pair<QString, E>> &choices, E &target)
    {
        if (!object.contains(key))
            return;
        const QJsonValue value = object.value(key);
        // Null stands for the first entry, so the order of choices matters and the list must not
        // be empty.
        if (value.isNull()) {
            target = choices.first().second;
            return;
        }
        QStringList names;
        for (const auto &[name, choice] : choices) {
            // toString() is empty for a value that is not a string, so a number or a boolean
            // matches no name and ends in the error below.
            if (value.toString() == name) {
                target = choice;
                return;
            }
            names.append(QLatin1Char('"') + name + QLatin1Char('"'));
        }
        // By now names holds every choice, which gives for example: "none", "sha256", "cdhash" or
        // null. The temporary string behind qPrintable() lives until fail() has returned, and
        // fail() copies the text.
        fail(key, qPrintable(names.join(QStringLiteral(", ")) + QStringLiteral(" or null")));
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
        // Clearing comes first because the scenario's list replaces the default one and does not
        // add to it: "accounts": [] leaves no account at all.
        target.clear();
        for (const QJsonValue &element : object.value(key).toArray()) {
            if (!element.isObject()) {
                fail(key, "an array of objects");
                return;
            }
            // Starts afresh for each element, so a key missing from one element never picks up the
            // value of the element before it.
            T item;
            readOne(element.toObject(), item);
            target.append(item);
        }
    }

    // where is appended to the message to tell the place, as in: unknown scenario key "foo" in an
    // identity. It is empty at the top level. The callers here ignore the result, since the
    // recorded error is enough to have the scenario rejected.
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
    // Hashes are kept in upper case like the default ones, whatever case the scenario uses.
    identity.sha1 = identity.sha1.toUpper();
}

void readPasswordItem(Reader &reader, const QJsonObject &object, PasswordItem &item)
{
    reader.onlyKnownKeys(object, {"name", "account", "password"}, QStringLiteral(" in a password item"));
    reader.readString(object, QStringLiteral("name"), item.name);
    reader.readString(object, QStringLiteral("account"), item.account);
    reader.readString(object, QStringLiteral("password"), item.password);
}

// The key names are those of the service's own providers answer (see NotaryClient::providers),
// hence their different spelling.
void readProvider(Reader &reader, const QJsonObject &object, Provider &provider)
{
    reader.onlyKnownKeys(object, {"ProviderName", "ProviderShortname", "PublicID", "WWDRTeamID"},
        QStringLiteral(" in a team"));
    reader.readString(object, QStringLiteral("ProviderName"), provider.providerName);
    reader.readString(object, QStringLiteral("ProviderShortname"), provider.providerShortname);
    reader.readString(object, QStringLiteral("PublicID"), provider.publicID);
    reader.readString(object, QStringLiteral("WWDRTeamID"), provider.wwdrTeamID);
}

// The teams are a list inside a list element. They are read into the new account, not into the
// default account, whose place the list takes.
void readAccount(Reader &reader, const QJsonObject &object, Account &account)
{
    reader.onlyKnownKeys(object, {"appleID", "password", "teams"}, QStringLiteral(" in an account"));
    reader.readString(object, QStringLiteral("appleID"), account.appleID);
    reader.readString(object, QStringLiteral("password"), account.password);
    reader.readList(object, QStringLiteral("teams"), account.teams,
        [&](const QJsonObject &o, Provider &p) { readProvider(reader, o, p); });
}

void readApiKey(Reader &reader, const QJsonObject &object, ApiKey &key)
{
    reader.onlyKnownKeys(object, {"keyID", "issuerID", "team", "revoked"}, QStringLiteral(" in an API key"));
    reader.readString(object, QStringLiteral("keyID"), key.keyID);
    reader.readString(object, QStringLiteral("issuerID"), key.issuerID);
    reader.readString(object, QStringLiteral("team"), key.team);
    reader.readBool(object, QStringLiteral("revoked"), key.revoked);
    // Checked after the fields are read, so a missing value and an empty one are refused alike.
    // The message names the list, since the fault may lie in either field; a type error found in
    // the fields before this takes precedence.
    if (key.keyID.isEmpty() || key.issuerID.isEmpty())
        reader.fail(QStringLiteral("apiKeys"), "a list of keys with a keyID and an issuerID");
}

// Refuses a misspelt tool at load time; otherwise the rule would just never match a call. The
// comparison is exact, including case, and an empty name is refused as well.
void readToolName(Reader &reader, const QString &tool)
{
    if (!Scenario::toolNames().contains(tool))
        reader.fail(
            QStringLiteral("tool"), qPrintable(QStringLiteral("one of ") + Scenario::toolNames().join(", ")));
}

// The signals a tool may be ended by: those whose default action ends a process.
bool isEndingSignal(int number)
{
    // readToolFailure() spells out the numbers of this set in its error message, so the two have
    // to change together.
    static const QSet<int> endingSignals{SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGKILL,
        SIGSEGV, SIGPIPE, SIGALRM, SIGTERM};
    return endingSignals.contains(number);
}

void readToolFailure(Reader &reader, const QJsonObject &object, ToolFailure &failure)
{
    reader.onlyKnownKeys(object, {"tool", "pathPattern", "call", "status", "stderr", "stdout", "signal"},
        QStringLiteral(" in a tool failure"));
    reader.readString(object, QStringLiteral("tool"), failure.tool);
    reader.readString(object, QStringLiteral("pathPattern"), failure.pathPattern);
    reader.readInt(object, QStringLiteral("call"), failure.call);
    reader.readInt(object, QStringLiteral("status"), failure.status);
    reader.readString(object, QStringLiteral("stderr"), failure.standardError);
    reader.readString(object, QStringLiteral("stdout"), failure.standardOutput);
    reader.readInt(object, QStringLiteral("signal"), failure.signal);
    readToolName(reader, failure.tool);
    // Only a signal that was given is checked, so a rule that ends a tool with an exit status can
    // leave the key out.
    if (object.contains(QStringLiteral("signal")) && !isEndingSignal(failure.signal))
        reader.fail(
            QStringLiteral("signal"), "the number of a signal that ends a process (1-4, 6-9, 11, 13-15)");
}

void readToolHold(Reader &reader, const QJsonObject &object, ToolHold &hold)
{
    reader.onlyKnownKeys(
        object, {"tool", "pathPattern", "call", "releaseFile"}, QStringLiteral(" in a tool hold"));
    reader.readString(object, QStringLiteral("tool"), hold.tool);
    reader.readString(object, QStringLiteral("pathPattern"), hold.pathPattern);
    reader.readInt(object, QStringLiteral("call"), hold.call);
    reader.readString(object, QStringLiteral("releaseFile"), hold.releaseFile);
    readToolName(reader, hold.tool);
    // A relative path would depend on the working directory of the process that looks for the
    // file. An empty path fails this test too.
    if (!hold.releaseFile.startsWith(QLatin1Char('/')))
        reader.fail(QStringLiteral("releaseFile"), "an absolute path");
}

void readServiceFault(Reader &reader, const QJsonObject &object, ServiceFault &fault)
{
    reader.onlyKnownKeys(
        object, {"route", "count", "fault", "status", "stallSeconds"}, QStringLiteral(" in a service fault"));
    reader.readString(object, QStringLiteral("route"), fault.route);
    reader.readInt(object, QStringLiteral("count"), fault.count);
    reader.readChoice<ServiceFault::Kind>(object, QStringLiteral("fault"),
        {{QStringLiteral("status"), ServiceFault::Kind::Status},
            {QStringLiteral("close"), ServiceFault::Kind::Close},
            {QStringLiteral("stall"), ServiceFault::Kind::Stall}},
        fault.kind);
    reader.readInt(object, QStringLiteral("status"), fault.status);
    reader.readNumber(object, QStringLiteral("stallSeconds"), fault.stallSeconds);
    // Checked even when "route" is absent, so a fault has to end up with one of the known routes.
    if (!Scenario::serviceRoutes().contains(fault.route))
        reader.fail(QStringLiteral("route"),
            qPrintable(QStringLiteral("one of ") + Scenario::serviceRoutes().join(QStringLiteral(", "))));
    // The range applies to every kind of fault and also when the key is absent. The status a
    // ServiceFault starts with must therefore lie in it, or a "close" or "stall" fault without a
    // status would be refused.
    if (fault.status < 500 || fault.status > 599)
        reader.fail(QStringLiteral("status"), "a server error status (500-599)");
}

void readToolDelays(Reader &reader, const QJsonValue &value, Scenario &scenario)
{
    const QString key = QStringLiteral("toolDelays");
    if (!value.isObject()) {
        reader.fail(key, "an object of tool names and seconds");
        return;
    }
    const QJsonObject object = value.toObject();
    // The keys of this object are tool names themselves, so the tool list serves as the set of
    // known keys.
    reader.onlyKnownKeys(object, QSet<QString>(Scenario::toolNames().begin(), Scenario::toolNames().end()),
        QStringLiteral(" in toolDelays (a tool the simulator does not have)"));
    for (auto it = object.begin(); it != object.end(); ++it) {
        double seconds = 0;
        // The tool name is passed as the key, so an error reads: scenario key "ditto" must be a
        // number of at least 0.
        reader.readNumber(object, it.key(), seconds);
        scenario.toolDelays.insert(it.key(), seconds);
    }
}

// The two lists are replaced independently: a keychain that gives only "identities" keeps the
// default password item.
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
    // Empty for anything but a string, so a value such as true reaches the error at the end, while
    // null is accepted as "judge".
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

// The fields are optional: {"count": 2, "request": "info"} sets the count and the kind of request
// and leaves status and message as they were. Unlike forcedVerdict and refuseUploads, null is not
// accepted for the whole value.
void readFailNextQueries(Reader &reader, const QJsonValue &value, Scenario &scenario)
{
    if (!value.isObject()) {
        reader.fail(QStringLiteral("failNextQueries"), "an object");
        return;
    }
    const QJsonObject object = value.toObject();
    reader.onlyKnownKeys(
        object, {"count", "status", "message", "request"}, QStringLiteral(" in failNextQueries"));
    reader.readInt(object, QStringLiteral("count"), scenario.failNextQueriesCount);
    reader.readInt(object, QStringLiteral("status"), scenario.failNextQueriesStatus);
    reader.readString(object, QStringLiteral("message"), scenario.failNextQueriesMessage);
    reader.readChoice<QueryKind>(object, QStringLiteral("request"),
        {{"any", QueryKind::Any}, {"info", QueryKind::Info}, {"history", QueryKind::History},
            {"providers", QueryKind::Providers}},
        scenario.failNextQueriesKind);
}

void readRefuseUploads(Reader &reader, const QJsonValue &value, Scenario &scenario)
{
    // Null and false both mean that uploads are not refused.
    if (value.isNull() || value == QJsonValue(false)) {
        scenario.refuseUploads.reset();
        return;
    }
    // What plain true stands for. An object starts from the same values and can override either
    // one: {"message": "x"} keeps the code 1048.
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
    // Also reached after a wrong type was reported; the value has no effect then, because
    // fromJson() discards the scenario.
    scenario.refuseUploads = error;
}

void readDropDMG(Reader &reader, const QJsonObject &object, Scenario &scenario)
{
    double both = 0;
    // The common key has to be read before the two specific ones so that these can override it:
    // with dropdmgDelaySeconds 5 and dropdmgNamesDelaySeconds 1, names take 1 second and creating
    // takes 5.
    if (object.contains(QStringLiteral("dropdmgDelaySeconds"))) {
        reader.readNumber(object, QStringLiteral("dropdmgDelaySeconds"), both);
        scenario.dropdmgNamesDelaySeconds = scenario.dropdmgCreateDelaySeconds = both;
    }
    reader.readNumber(object, QStringLiteral("dropdmgNamesDelaySeconds"), scenario.dropdmgNamesDelaySeconds);
    reader.readNumber(
        object, QStringLiteral("dropdmgCreateDelaySeconds"), scenario.dropdmgCreateDelaySeconds);
    reader.readBool(object, QStringLiteral("dropdmgFailCreate"), scenario.dropdmgFailCreate);
    reader.readChoice<DropDMGResult>(object, QStringLiteral("dropdmgCreateResult"),
        {{"image", DropDMGResult::Image}, {"missing", DropDMGResult::MissingPath},
            {"folder", DropDMGResult::Folder}},
        scenario.dropdmgCreateResult);
}

void readNotaryLogAndHistory(Reader &reader, const QJsonObject &object, Scenario &scenario)
{
    reader.readChoice<AcceptedLogIssues>(object, QStringLiteral("acceptedLogIssues"),
        {{"judged", AcceptedLogIssues::AsJudged}, {"empty", AcceptedLogIssues::Empty},
            {"warnings", AcceptedLogIssues::Warnings}},
        scenario.acceptedLogIssues);
    reader.readInt(object, QStringLiteral("logFetchStatus"), scenario.logFetchStatus);
    // Tested whether or not the key is present, so the default has to be one of the three values
    // as well.
    if (!QList<int>{200, 404, 500}.contains(scenario.logFetchStatus))
        reader.fail(QStringLiteral("logFetchStatus"), "200, 404 or 500");
    reader.readNumber(object, QStringLiteral("logFetchDelaySeconds"), scenario.logFetchDelaySeconds);
    reader.readChoice<LogMismatch>(object, QStringLiteral("logMismatch"),
        {{"none", LogMismatch::None}, {"sha256", LogMismatch::Sha256}, {"cdhash", LogMismatch::Cdhash}},
        scenario.logMismatch);
    reader.readNumber(
        object, QStringLiteral("ticketPublishDelaySeconds"), scenario.ticketPublishDelaySeconds);
    reader.readInt(object, QStringLiteral("ticketMissingLookups"), scenario.ticketMissingLookups);
    // readInt() lets negative numbers through, so the lower bound needs its own test.
    if (scenario.ticketMissingLookups < 0)
        reader.fail(QStringLiteral("ticketMissingLookups"), "an integer of at least 0");
    reader.readChoice<HistoryPaging>(object, QStringLiteral("historyNextPage"),
        {{"normal", HistoryPaging::Normal}, {"repeat", HistoryPaging::Repeat}, {"skip", HistoryPaging::Skip}},
        scenario.historyPaging);
    reader.readChoice<StrayLine>(object, QStringLiteral("notarytoolStrayLine"),
        {{"none", StrayLine::None}, {"before", StrayLine::Before}, {"after", StrayLine::After}},
        scenario.notarytoolStrayLine);
    reader.readBool(object, QStringLiteral("historyEmpty"), scenario.historyEmpty);
    reader.readBool(object, QStringLiteral("historyEmptyLastPage"), scenario.historyEmptyLastPage);
}

void readRestFault(Reader &reader, const QJsonObject &object, RestFault &fault)
{
    reader.onlyKnownKeys(
        object, {"route", "count", "status", "retryAfterSeconds"}, QStringLiteral(" in a REST fault"));
    reader.readString(object, QStringLiteral("route"), fault.route);
    reader.readInt(object, QStringLiteral("count"), fault.count);
    reader.readInt(object, QStringLiteral("status"), fault.status);
    // The value is set only when the key is present, which keeps "no retry time given" apart from
    // a given 0.
    if (object.contains(QStringLiteral("retryAfterSeconds"))) {
        int seconds = 0;
        reader.readInt(object, QStringLiteral("retryAfterSeconds"), seconds);
        fault.retryAfterSeconds = seconds;
    }
    // These names belong to the REST faults alone; "serviceFaults" has its own list in
    // serviceRoutes(), and only "upload" is in both.
    if (!QStringList{"create", "submission", "logs", "list", "upload"}.contains(fault.route))
        reader.fail(QStringLiteral("route"), "create, submission, logs, list or upload");
    // Unlike a service fault, a REST fault may also be 429 (Too Many Requests), the status a retry
    // time commonly goes with.
    if (fault.status != 429 && (fault.status < 500 || fault.status > 599))
        reader.fail(QStringLiteral("status"), "429 or a 5xx status");
}

void readRestFaults(Reader &reader, const QJsonObject &object, Scenario &scenario)
{
    reader.readList(object, QStringLiteral("restFaults"), scenario.restFaults,
        [&](const QJsonObject &o, RestFault &f) { readRestFault(reader, o, f); });
    // As with retryAfterSeconds, the member is assigned only when the key is present, so an absent
    // key leaves the default in place.
    if (object.contains(QStringLiteral("tokenMaxAgeSeconds"))) {
        double seconds = 0;
        reader.readNumber(object, QStringLiteral("tokenMaxAgeSeconds"), seconds);
        scenario.tokenMaxAgeSeconds = seconds;
    }
    reader.readInt(object, QStringLiteral("freshSubmission404Count"), scenario.freshSubmission404Count);
    if (object.contains(QStringLiteral("uploadStallAfterBytes"))) {
        // Read as an int, so 2147483647 bytes is the largest value accepted.
        int bytes = 0;
        reader.readInt(object, QStringLiteral("uploadStallAfterBytes"), bytes);
        scenario.uploadStallAfterBytes = bytes;
    }
    reader.readInt(object, QStringLiteral("uploadStallCount"), scenario.uploadStallCount);
    reader.readBool(object, QStringLiteral("neverJudge"), scenario.neverJudge);
    reader.readBool(object, QStringLiteral("teamNotConfigured"), scenario.teamNotConfigured);
}

// A new top-level key needs an entry here as well as the code that reads it. Without the entry the
// key is refused as unknown; with the entry alone it is accepted and silently ignored.
const QSet<QString> &topLevelKeys()
{
    static const QSet<QString> keys{"keychain", "accounts", "altoolMajorVersion", "judgingDelaySeconds",
        "forcedVerdict", "infoStatus239Count", "historyPageSize", "failNextQueries", "refuseUploads",
        "serviceDown", "toolFailures", "toolDelays", "dropdmgDelaySeconds", "dropdmgNamesDelaySeconds",
        "dropdmgCreateDelaySeconds", "dropdmgFailCreate", "dropdmgCreateResult", "acceptedLogIssues",
        "logFetchStatus", "logFetchDelaySeconds", "staplerStaplesNothing", "historyNextPage", "historyEmpty",
        "historyEmptyLastPage", "apiKeys", "uploadCredentialsLifetimeSeconds", "logUrlLifetimeSeconds",
        "restFaults", "tokenMaxAgeSeconds", "freshSubmission404Count", "uploadStallAfterBytes",
        "uploadStallCount", "neverJudge", "teamNotConfigured", "logMismatch", "ticketPublishDelaySeconds",
        "ticketMissingLookups", "toolHolds", "serviceFaults", "notarytoolStrayLine"};
    return keys;
}

// An empty pattern matches every path. Otherwise the pattern has to match the whole path, and
// without flags '*' also crosses '/': "*.dmg" matches "/tmp/out/App.dmg", while "App.dmg" does
// not.
bool matchesPattern(const QString &pattern, const QString &path)
{
    if (pattern.isEmpty())
        return true;
    return fnmatch(pattern.toUtf8().constData(), path.toUtf8().constData(), 0) == 0;
}

} // namespace

// The default parts fit together and should be changed together: the password item holds the
// password of the default account, and the identities, that account's provider and the API key
// share one team. There is an identity for each purpose, since code signing and package signing do
// not see each other's.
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
    scenario.apiKeys = {{QLatin1String(TestApiKey::keyID), QLatin1String(TestApiKey::issuerID),
        QLatin1String(TestApiKey::team), false}};
    return scenario;
}

Result<Scenario> Scenario::fromJson(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A document that cannot be parsed is not an object either, so this one test covers both
    // broken JSON and JSON of another type.
    if (!document.isObject())
        return Result<Scenario>::failure(
            QStringLiteral("the scenario is not a JSON object: %1").arg(parseError.errorString()));
    const QJsonObject object = document.object();

    // Everything below writes over these defaults, so an empty object {} gives exactly the default
    // scenario.
    Scenario scenario = defaults();
    Reader reader;
    // Runs before any value is read, so a misspelt top-level key is reported ahead of errors in
    // the values.
    reader.onlyKnownKeys(object, topLevelKeys(), {});
    if (object.contains(QStringLiteral("keychain"))) {
        if (object.value(QStringLiteral("keychain")).isObject())
            readKeychain(reader, object.value(QStringLiteral("keychain")).toObject(), scenario);
        else
            reader.fail(QStringLiteral("keychain"), "an object");
    }
    reader.readList(object, QStringLiteral("accounts"), scenario.accounts,
        [&](const QJsonObject &o, Account &a) { readAccount(reader, o, a); });
    reader.readList(object, QStringLiteral("apiKeys"), scenario.apiKeys,
        [&](const QJsonObject &o, ApiKey &k) { readApiKey(reader, o, k); });
    reader.readNumber(object, QStringLiteral("uploadCredentialsLifetimeSeconds"),
        scenario.uploadCredentialsLifetimeSeconds);
    reader.readNumber(object, QStringLiteral("logUrlLifetimeSeconds"), scenario.logUrlLifetimeSeconds);
    reader.readInt(object, QStringLiteral("altoolMajorVersion"), scenario.altoolMajorVersion);
    reader.readNumber(object, QStringLiteral("judgingDelaySeconds"), scenario.judgingDelaySeconds);
    reader.readInt(object, QStringLiteral("historyPageSize"), scenario.historyPageSize);
    // Tests the resulting value, given or default, because a history page has to hold at least one
    // entry.
    if (scenario.historyPageSize < 1)
        reader.fail(QStringLiteral("historyPageSize"), "at least 1");
    // Passed on as a plain value, not as an object or a string, because null has a meaning of its
    // own here, as it does for refuseUploads.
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
    if (object.contains(QStringLiteral("toolDelays")))
        readToolDelays(reader, object.value(QStringLiteral("toolDelays")), scenario);
    reader.readList(object, QStringLiteral("toolHolds"), scenario.toolHolds,
        [&](const QJsonObject &o, ToolHold &h) { readToolHold(reader, o, h); });
    reader.readList(object, QStringLiteral("serviceFaults"), scenario.serviceFaults,
        [&](const QJsonObject &o, ServiceFault &f) { readServiceFault(reader, o, f); });
    reader.readBool(object, QStringLiteral("staplerStaplesNothing"), scenario.staplerStaplesNothing);
    // These three get the whole scenario object, since the keys they read sit at the top level and
    // not in an object of their own.
    readDropDMG(reader, object, scenario);
    readNotaryLogAndHistory(reader, object, scenario);
    readRestFaults(reader, object, scenario);

    // The only place where errors take effect. The scenario may be half filled in by then, so it
    // must not be handed out before this test.
    if (!reader.error.isEmpty())
        return Result<Scenario>::failure(reader.error);
    return scenario;
}

Result<Scenario> Scenario::load(const QString &path)
{
    QFile file(path);
    // No file at all is the normal case of a simulator without special settings; a file that
    // exists but cannot be read or understood is an error.
    if (!file.exists())
        return defaults();
    if (!file.open(QIODevice::ReadOnly))
        return Result<Scenario>::failure(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    Result<Scenario> scenario = fromJson(file.readAll());
    // Puts the path in front, since fromJson() knows only the bytes.
    if (!scenario)
        return Result<Scenario>::failure(QStringLiteral("%1: %2").arg(path, scenario.error()));
    return scenario;
}

Result<Scenario> Scenario::inForce()
{
    return load(SimEnvironment::scenarioPath());
}

// A scenario that cannot be used is silently replaced by the defaults here; a caller that has to
// report the problem needs inForce(). The file is read again on each call, so later edits are
// seen.
Scenario Scenario::current()
{
    Result<Scenario> scenario = inForce();
    return scenario ? std::move(scenario).value() : defaults();
}

QString Scenario::unusable(const QString &problem)
{
    return QStringLiteral("the simulator's scenario cannot be used: %1").arg(problem);
}

// Decides which tools a failure, hold or delay may name, and is listed in this order in the error
// message. A tool missing here cannot be given any of them.
const QStringList &Scenario::toolNames()
{
    static const QStringList names{"altool", "codesign", "productsign", "pkgutil", "spctl", "stapler",
        "security", "xattr", "ditto", "hdiutil", "file", "xcrun", "notarytool"};
    return names;
}

const QStringList &Scenario::serviceRoutes()
{
    static const QStringList routes{"upload", "info", "history", "providers", "log", "ticket"};
    return routes;
}

// Each tool has a counter of its own, such as "tool-codesign", kept outside the Scenario object,
// which is why this can be static. Every use advances the counter, so call it once per run of a
// tool.
int Scenario::countCall(const QString &tool)
{
    return SimEnvironment::incrementCounter(QStringLiteral("tool-") + tool);
}

namespace {

// The first rule of the list for this call of the tool.
template <typename Rule>
std::optional<Rule> ruleFor(const QList<Rule> &rules, const QString &tool, const QString &path, int call)
{
    // The order of the list decides, so a rule for one call has to stand before a general one.
    // With codesign rules for call 2 and then call 0, the second call gets the first rule and the
    // other calls get the second; the other way round, the rule for call 0 would hide the one for
    // call 2.
    for (const Rule &rule : rules) {
        if (rule.tool != tool || !matchesPattern(rule.pathPattern, path))
            continue;
        // Call 0 stands for every call. Tool, path and number must all fit: a rule for call 3 with
        // a pattern applies only if call number 3 is on a matching path.
        if (rule.call == 0 || rule.call == call)
            return rule;
    }
    return std::nullopt;
}

} // namespace

// Neither this nor holdFor() counts the call or uses up a rule, so one result of countCall() can
// be passed to both.
std::optional<ToolFailure> Scenario::failureFor(const QString &tool, const QString &path, int call) const
{
    return ruleFor(toolFailures, tool, path, call);
}

std::optional<ToolHold> Scenario::holdFor(const QString &tool, const QString &path, int call) const
{
    return ruleFor(toolHolds, tool, path, call);
}
