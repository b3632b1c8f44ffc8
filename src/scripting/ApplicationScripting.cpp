/*
 * Answers script calls made on the application object: a table of named properties, largely backed
 * by stored settings, and a set of commands. A read runs a property's getter and gives a
 * ScriptAnswer; a write runs its setter, which converts and checks the value, hands it to stored()
 * and gives a ScriptRefusal that is empty on success. call() picks the command by member name, and
 * ScriptingProperties sends the part of the table that recordKeys() selects as one record.
 * Settings are read from and written to the context's Defaults each time, so nothing here holds a
 * copy of them. The scripting object lasts for one call, so work that finishes later must not hold
 * on to it.
 */
#include "scripting/ApplicationScripting.h"

#include "job/ApplicationContext.h"
#include "job/MainWinController.h"
#include "job/NotaryCredentialsTest.h"
#include "job/NotaryServices.h"
#include "job/ScriptErrors.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"
#include "scripting/DBusScriptCommand.h"
#include "scripting/DocumentPacer.h"
#include "scripting/DocumentScripting.h"
#include "scripting/FileArguments.h"
#include "scripting/JobCommands.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptCall.h"
#include "scripting/ScriptValues.h"
#include "scripting/ServiceChoice.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFileInfo>

#include <algorithm>

namespace {

using Property = ScriptProperty<ApplicationScripting>;

// A floor, not a default: setErrorRetryLimit raises smaller numbers to it.
constexpr qint64 lowestRetryLimit = 3;
// The result of TestNotaryCredentials when nothing was refused.
const QString credentialsAccepted = QStringLiteral("ok");

// Takes a const application because getters use it too; the store it returns can still be written,
// so setters share it.
Defaults &defaultsOf(const ApplicationScripting &app)
{
    return app.context().defaults();
}

// The single way settings are written here. An invalid QVariant means missing value and removes
// the key; a QVariant holding an empty string is valid, so it is stored as an empty text and the
// key stays.
ScriptRefusal stored(Defaults &defaults, const QString &key, const QVariant &value)
{
    const Result<void> done = value.isValid() ? defaults.setValue(key, value) : defaults.remove(key);
    if (done)
        return std::nullopt;
    // The store's own error text is passed on to the script, under the title for unknown failures.
    return ScriptError{ScriptErrors::unknownFailureTitle, done.error(), std::nullopt};
}

// A boolean setting, read and stored as it is.
Property booleanSetting(const QString &name, const QString &key)
{
    // Both lambdas capture the key by value, because they live on in the static property table
    // long after this function's arguments are gone.
    return {name,
        [key](const ApplicationScripting &app) { return ScriptAnswer(defaultsOf(app).boolValue(key)); },
        [key](ApplicationScripting &app, const QVariant &value) -> ScriptRefusal {
            // A value that does not convert is refused before anything is written, so the old
            // setting stays.
            const std::optional<bool> on = ScriptValues::toBoolean(value);
            if (!on)
                return ScriptError::wrongArgument();
            return stored(defaultsOf(app), key, *on);
        }};
}

// A text setting: empty reads as missing value; missing value removes the key; any text is kept.
Property textSetting(const QString &name, const QString &key)
{
    return {name,
        [key](const ApplicationScripting &app) {
            return ScriptAnswer(ScriptValues::textOrMissing(defaultsOf(app).stringValue(key)));
        },
        [key](ApplicationScripting &app, const QVariant &value) -> ScriptRefusal {
            const ScriptValues::OptionalText text = ScriptValues::toOptionalText(value);
            if (!text.acceptable)
                return ScriptError::wrongArgument();
            // Both branches must be a QVariant: a text, even an empty one, is stored, while the
            // invalid QVariant() makes stored() remove the key.
            return stored(defaultsOf(app), key, text.text ? QVariant(*text.text) : QVariant());
        }};
}

// Keeps a retired name in the table, so that reading or writing it gives this particular error
// instead of an unknown property. recordKeys() leaves such names out of the record.
Property noLongerSupported(const QString &name)
{
    return {name,
        [](const ApplicationScripting &) { return ScriptAnswer(ScriptError::noLongerSupported(), false); },
        [](ApplicationScripting &, const QVariant &) -> ScriptRefusal {
            return ScriptError::noLongerSupported();
        }};
}

// The null setter is what marks a property as read-only. Code that writes through a property table
// has to test for it before calling, as makeDocument does with the document's table.
Property readOnly(const QString &name, const std::function<QVariant(const ApplicationScripting &)> &get)
{
    return {name, [get](const ApplicationScripting &app) { return ScriptAnswer(get(app)); }, nullptr};
}

// Keeps the order of the list it is given, so scripts see documents and windows in the order the
// context reports them.
ObjectPathList documentPaths(const QList<MainWinController *> &documents, bool asWindows)
{
    ObjectPathList paths;
    for (const MainWinController *document : documents)
        paths.append(QDBusObjectPath(
            asWindows ? ObjectPaths::windowPath(*document) : ObjectPaths::documentPath(*document)));
    return paths;
}

ScriptAnswer pollingDelay(const ApplicationScripting &app)
{
    return ScriptAnswer(defaultsOf(app).realValue(SettingsKeys::pollingDelay));
}

// Refused unless the application is ready. A number out of range is not an error: it is moved to
// the nearer bound, so an infinite delay becomes the maximum.
ScriptRefusal setPollingDelay(ApplicationScripting &app, const QVariant &value)
{
    if (ScriptRefusal busy = app.checkStatusIsReady())
        return busy;
    const std::optional<double> seconds = ScriptValues::toReal(value);
    // NaN has to be caught here: its comparisons are all false, so std::clamp would return it
    // unchanged and it would be stored.
    if (!seconds || std::isnan(*seconds))
        return ScriptError::wrongArgument();
    const double clamped =
        std::clamp(*seconds, SettingsKeys::minimumPollingDelay, SettingsKeys::maximumPollingDelay);
    return stored(defaultsOf(app), SettingsKeys::pollingDelay, clamped);
}

// Refused unless the application is ready. Numbers below the floor are raised without an error and
// there is no upper bound: 1 is stored as 3, while 10 stays 10.
ScriptRefusal setErrorRetryLimit(ApplicationScripting &app, const QVariant &value)
{
    if (ScriptRefusal busy = app.checkStatusIsReady())
        return busy;
    const std::optional<qint64> limit = ScriptValues::toInteger(value);
    if (!limit)
        return ScriptError::wrongArgument();
    return stored(
        defaultsOf(app), SettingsKeys::prefRetryLimitFor239Failure, std::max(*limit, lowestRetryLimit));
}

// Missing value clears the choice; any other text must be one of the identities the context lists,
// the same list that AEDeveloperIdentities answers.
ScriptRefusal setActiveIdentity(ApplicationScripting &app, const QVariant &value)
{
    const ScriptValues::OptionalText text = ScriptValues::toOptionalText(value);
    if (!text.acceptable)
        return ScriptError::wrongArgument();
    // Handled ahead of the lookup, since clearing needs no matching identity.
    if (!text.text)
        return stored(defaultsOf(app), SettingsKeys::lastUsedIdentity, QVariant());
    if (!app.context().identities().contains(*text.text))
        return ScriptError::wrongArgument();
    return stored(defaultsOf(app), SettingsKeys::lastUsedIdentity, *text.text);
}

ScriptAnswer dropDMGConfig(const ApplicationScripting &app)
{
    // An empty name is answered as it is; only an absent one is missing value.
    const QVariant name = defaultsOf(app).value(SettingsKeys::dropDMGConfigName);
    // Answers a list of one name or of none: a stored empty name gives a list holding one empty
    // text, an absent key gives an empty list. It asks for the QVariant because a plain string
    // could not tell these two apart.
    return ScriptAnswer(name.isValid() ? QStringList{name.toString()} : QStringList());
}

// The name is stored as given, without a check that such a configuration exists; missing value
// removes the key.
ScriptRefusal setDropDMGConfig(ApplicationScripting &app, const QVariant &value)
{
    const ScriptValues::OptionalText text = ScriptValues::toOptionalText(value);
    if (!text.acceptable)
        return ScriptError::wrongArgument();
    return stored(
        defaultsOf(app), SettingsKeys::dropDMGConfigName, text.text ? QVariant(*text.text) : QVariant());
}

ScriptAnswer notaryService(const ApplicationScripting &app)
{
    return ScriptAnswer(NotaryServices::rowOf(NotaryServices::configured(defaultsOf(app))).name);
}

ScriptRefusal setNotaryService(ApplicationScripting &app, const QVariant &value)
{
    const std::variant<NotaryService, ScriptError> service = ServiceChoice::named(value);
    if (const auto *error = std::get_if<ScriptError>(&service))
        return *error;
    // Stores the name from the service's table row, not the script's own text, so the setting
    // holds the same spelling that notaryService answers.
    return stored(defaultsOf(app), SettingsKeys::notaryService,
        NotaryServices::rowOf(std::get<NotaryService>(service)).name);
}

// The key file is kept as a path, read at each use; its content never passes here.
ScriptAnswer apiKeyFile(const ApplicationScripting &app)
{
    return ScriptAnswer(ScriptValues::textOrMissing(defaultsOf(app).stringValue(SettingsKeys::apiKeyFile)));
}

// Stores the path that the reference resolves to, not the text as the script gave it, so reading
// the property back can give a different text.
ScriptRefusal setAPIKeyFile(ApplicationScripting &app, const QVariant &value)
{
    const ScriptValues::OptionalText text = ScriptValues::toOptionalText(value);
    if (!text.acceptable)
        return ScriptError::wrongArgument();
    // Missing value is dealt with before the file check, so the setting can be cleared even when
    // the file is gone.
    if (!text.text)
        return stored(defaultsOf(app), SettingsKeys::apiKeyFile, QVariant());
    const std::optional<QString> path = FileArguments::fileReference(*text.text);
    // A folder is refused as well as a path that does not exist. This tests the moment of setting
    // only; the file may be moved or deleted later. The message quotes the script's text, which is
    // what its author will recognise.
    if (!path || !QFileInfo(*path).isFile())
        return ScriptError::wrongArgument(QStringLiteral("No such key file: %1").arg(*text.text));
    return stored(defaultsOf(app), SettingsKeys::apiKeyFile, *path);
}

} // namespace

ApplicationScripting::ApplicationScripting(ApplicationContext &context, const ApplicationHost &host)
    : m_context(context)
    , m_host(host)
{
}

// Built once, on the first call, and shared by all objects of this class. Entries must therefore
// capture nothing from one object; getters and setters receive the application as an argument.
const PropertyTable<ApplicationScripting> &ApplicationScripting::properties()
{
    // clang-format off
    static const PropertyTable<ApplicationScripting> table({
        readOnly(QStringLiteral("name"), [](const ApplicationScripting &) { return QCoreApplication::applicationName(); }),
        readOnly(QStringLiteral("version"), [](const ApplicationScripting &) { return QCoreApplication::applicationVersion(); }),
        readOnly(QStringLiteral("isActive"), [](const ApplicationScripting &app) { return app.host().isActive && app.host().isActive(); }),
        readOnly(QStringLiteral("AEAppStatus"), [](const ApplicationScripting &app) { return app.host().statusString(); }),
        {QStringLiteral("AEPollingDelay"), pollingDelay, setPollingDelay},
        {QStringLiteral("AELogClearing"),
            [](const ApplicationScripting &app) { return ScriptAnswer(!defaultsOf(app).boolValue(SettingsKeys::dontClearLogEachTime)); },
            [](ApplicationScripting &app, const QVariant &value) -> ScriptRefusal {
                const std::optional<bool> on = ScriptValues::toBoolean(value);
                if (!on)
                    return ScriptError::wrongArgument();
                // Stored negated, because the key says not to clear the log while the property
                // says to clear it: a script's true is stored as false, and the getter turns it
                // back into true.
                return stored(defaultsOf(app), SettingsKeys::dontClearLogEachTime, !*on);
            }},
        {QStringLiteral("AEErrorRetryLimit"),
            [](const ApplicationScripting &app) { return ScriptAnswer(defaultsOf(app).integerValue(SettingsKeys::prefRetryLimitFor239Failure)); },
            setErrorRetryLimit},
        readOnly(QStringLiteral("AEDeveloperIdentities"), [](const ApplicationScripting &app) { return app.context().identities(); }),
        {QStringLiteral("AEActiveIdentity"),
            [](const ApplicationScripting &app) { return ScriptAnswer(ScriptValues::textOrMissing(defaultsOf(app).stringValue(SettingsKeys::lastUsedIdentity))); },
            setActiveIdentity},
        textSetting(QStringLiteral("AEAppleID"), SettingsKeys::appleIDValue),
        textSetting(QStringLiteral("AEAppPassword"), SettingsKeys::appPassValue),
        textSetting(QStringLiteral("AEProviderName"), SettingsKeys::providerNameValue),
        booleanSetting(QStringLiteral("AESkipEnclosures"), SettingsKeys::dontSignEnclosures),
        booleanSetting(QStringLiteral("AEAllowEvents"), SettingsKeys::allowAppleEvents),
        booleanSetting(QStringLiteral("AEAllowCalendars"), SettingsKeys::allowCalendars),
        booleanSetting(QStringLiteral("AEAllowAudio"), SettingsKeys::allowAudio),
        booleanSetting(QStringLiteral("AEAllowCamera"), SettingsKeys::allowCamera),
        booleanSetting(QStringLiteral("AEAllowLocation"), SettingsKeys::allowLocation),
        booleanSetting(QStringLiteral("AEAllowPhotos"), SettingsKeys::allowPhotos),
        booleanSetting(QStringLiteral("AEAllowAddressBook"), SettingsKeys::allowAddressBook),
        booleanSetting(QStringLiteral("AEAllowFrameworks"), SettingsKeys::allowFrameworks),
        booleanSetting(QStringLiteral("AEAllowJITCode"), SettingsKeys::allowJITCode),
        booleanSetting(QStringLiteral("AEAllowUnsignedExecMem"), SettingsKeys::allowUnsignedExecMem),
        booleanSetting(QStringLiteral("AEAllowDYLDEnvVars"), SettingsKeys::allowDYLDEnvVariables),
        booleanSetting(QStringLiteral("AEDisableMemProtection"), SettingsKeys::disableMemProtection),
        booleanSetting(QStringLiteral("AEIsDebugTool"), SettingsKeys::isDebuggingTool),
        booleanSetting(QStringLiteral("AECreateDMG"), SettingsKeys::createDiskImage),
        booleanSetting(QStringLiteral("AEUseDropDMG"), SettingsKeys::useDropDMGForImages),
        {QStringLiteral("AEDropDMGConfig"), dropDMGConfig, setDropDMGConfig},
        {QStringLiteral("AENotaryService"), notaryService, setNotaryService},
        textSetting(QStringLiteral("AEAPIIssuerID"), SettingsKeys::apiIssuerID),
        textSetting(QStringLiteral("AEAPIKeyID"), SettingsKeys::apiKeyID),
        {QStringLiteral("AEAPIKeyFile"), apiKeyFile, setAPIKeyFile},
        textSetting(QStringLiteral("AENotarytoolProfile"), SettingsKeys::notarytoolProfile),
        noLongerSupported(QStringLiteral("AERememberAppleID")),
        noLongerSupported(QStringLiteral("AERememberAppPassword")),
        noLongerSupported(QStringLiteral("AERememberProviderName")),
        readOnly(QStringLiteral("Documents"), [](const ApplicationScripting &app) { return QVariant::fromValue(documentPaths(app.context().documents().orderedPseudoDocuments(), false)); }),
        readOnly(QStringLiteral("Windows"), [](const ApplicationScripting &app) { return QVariant::fromValue(documentPaths(app.context().documents().orderedWindowControllers(), true)); }),
    });
    // clang-format on
    return table;
}

// Filters the property table once and keeps the result. Of 39 properties, ten go: three retired
// ones, Documents, Windows and five for the notary service, which leaves 29. A property added to
// the table joins the record unless the filter names it. The prefix test is case-sensitive, so
// "AEAPI" drops AEAPIKeyID but keeps AEAppleID and AEAppStatus.
const QStringList &ApplicationScripting::recordKeys()
{
    static const QStringList keys = [] {
        QStringList names = properties().names();
        // The record keeps its 29 keys: the notary service's properties are read one by one.
        names.removeIf([](const QString &name) {
            return name.startsWith(QStringLiteral("AERemember")) || name == QStringLiteral("Documents")
                || name == QStringLiteral("Windows") || name == QStringLiteral("AENotaryService")
                || name == QStringLiteral("AENotarytoolProfile") || name.startsWith(QStringLiteral("AEAPI"));
        });
        return names;
    }();
    return keys;
}

// Ready means that the status word equals readyStatus exactly; any other word counts as busy and
// is quoted in the error. The host must supply statusString, which is called without a test.
ScriptRefusal ApplicationScripting::checkStatusIsReady() const
{
    const QString status = m_host.statusString();
    if (status == MainWinController::readyStatus)
        return std::nullopt;
    return ScriptError::busy(ScriptErrors::applicationBusyText(status));
}

// Returns true once the member is recognised, even if the command was then refused or will be
// answered later. False means that no reply was made, and the caller has to answer.
bool ApplicationScripting::call(ScriptCall &call)
{
    const QString member = call.member();
    // Holds this object, so it may be used only while the object lives; newDocument below holds
    // the context instead.
    const auto checkReady = [this] { return checkStatusIsReady(); };
    // Each job command opens a window of its own, once its checks have passed; these scripting
    // objects are made for each call, the context stays.
    const auto newDocument = [context = &m_context] { return context->documents().addedDocument(); };
    // Job names are tried first, so a member that jobNamed() knows never reaches the comparisons
    // below.
    if (const std::optional<ScriptedJob> job = JobCommands::jobNamed(member))
        JobCommands::handle(*job, call, JobOptions::Receiver::Application, checkReady, newDocument,
            &DocumentPacer::of(m_context));
    else if (member == QLatin1String("PrepareForNotarizing"))
        JobCommands::prepare(call, JobOptions::Receiver::Application, checkReady, newDocument,
            [this] { return m_context.identities(); });
    else if (member == QLatin1String("MakeDocument"))
        makeDocument(call);
    else if (member == QLatin1String("ScriptingProperties"))
        scriptingProperties(call);
    else if (member == QLatin1String("OpenFiles"))
        openFiles(call);
    else if (member == QLatin1String("TestNotaryCredentials"))
        testNotaryCredentials(call);
    else if (member == QLatin1String("Quit")) {
        // The reply goes first, because the application may no longer be there to send it once
        // quit has run.
        call.reply();
        if (m_host.quit)
            m_host.quit();
    } else
        return false;
    return true;
}

// Adds a document, then sets the given properties on it through the document's own table. The
// first entry refused ends the call with its error; those before it have already been applied.
void ApplicationScripting::makeDocument(ScriptCall &call)
{
    MainWinController *document = m_context.documents().addedDocument();
    // No document could be added, which is reported as the application being busy, with its
    // present status word.
    if (!document)
        return call.fail(ScriptError::busy(ScriptErrors::applicationBusyText(m_host.statusString())));
    DocumentScripting scripting(m_context, *document);
    // Entries are applied in the order the script wrote them, which matters when one setter
    // depends on what another has set.
    for (const auto &[name, value] : ScriptValues::orderedEntries(call.argument(0))) {
        const ScriptProperty<DocumentScripting> *property = DocumentScripting::properties().find(name);
        if (!property)
            return call.fail(ScriptError::wrongArgument(QStringLiteral("No such property: %1").arg(name)));
        // A null setter means read-only. The explicit ScriptRefusal gives both branches of the
        // conditional the same type.
        const ScriptRefusal refusal =
            property->set ? property->set(scripting, value) : ScriptRefusal(ScriptError::readOnly());
        if (refusal)
            return call.fail(*refusal);
    }
    // The answer is the object path of the new document, which the script uses to address it from
    // then on.
    call.reply(QVariant::fromValue(QDBusObjectPath(ObjectPaths::documentPath(*document))));
}

void ApplicationScripting::scriptingProperties(ScriptCall &call)
{
    // Marshalled by hand: a dictionary keeps its entries in the order they are written.
    QDBusArgument record;
    // Values are wrapped in QDBusVariant because a D-Bus map has one value type, while the
    // properties are booleans, numbers, texts and lists.
    record.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    for (const QString &key : recordKeys()) {
        record.beginMapEntry();
        // The result of find() needs no test, as the keys come from the same table. Only the
        // answer's value is written, so a property whose getter gives an error has to be kept out
        // by recordKeys().
        record << key << QDBusVariant(properties().find(key)->get(*this).value);
        record.endMapEntry();
    }
    record.endMap();
    call.reply(QVariant::fromValue(record));
}

// Takes a list of texts and passes it to the host as it is; paths are not checked here.
void ApplicationScripting::openFiles(ScriptCall &call)
{
    const std::optional<QStringList> paths = ScriptValues::toTextList(call.argument(0));
    if (!paths)
        return call.fail(ScriptError::wrongArgument());
    // Answered before the host opens anything, so the script does not wait for it, and the outcome
    // of opening is not part of the reply.
    call.reply();
    if (m_host.openFiles)
        m_host.openFiles(*paths);
}

// The test ends after this function has returned, so the call is suspended here and answered from
// the callback.
void ApplicationScripting::testNotaryCredentials(ScriptCall &call)
{
    // Checked before suspending, while the call can still be failed directly.
    if (const ScriptRefusal busy = checkStatusIsReady())
        return call.fail(*busy);
    // The callback's copy of this pointer keeps the command alive until the result arrives. It
    // captures the command alone and not this object, which may be gone by then.
    std::shared_ptr<DBusScriptCommand> command = call.suspend({});
    NotaryCredentialsTest::run(m_context, NotaryCredentialsTest::inputsFromSettings(m_context), &m_context,
        [command](const std::optional<NotaryCredentialsTest::Refusal> &refusal) {
            if (refusal) {
                // Number and text are set before resuming, so that they are in place when the
                // answer is made.
                command->setScriptErrorNumber(refusal->title.errorNumber);
                command->setScriptErrorString(refusal->text);
            }
            // A refusal resumes with no result, leaving the error set above to speak for it;
            // success resumes with "ok".
            command->resumeExecutionWithResult(
                refusal ? std::nullopt : std::optional<QVariant>(credentialsAccepted));
        });
}
