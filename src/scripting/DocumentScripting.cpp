/*
 * Exposes one job window's document to scripts: reads and writes of its controls as properties,
 * and method calls that run jobs in it. A static table pairs each property name with a getter and,
 * where it can be set, a setter that answers an empty ScriptRefusal when the value was taken. The
 * setters defined here convert and check the incoming value before writing, so a refused value
 * leaves the control as it was. Method calls are chosen by name: jobs and preparing go to
 * JobCommands with callbacks for readiness and target, while the log commands and closing are
 * handled here.
 */
#include "scripting/DocumentScripting.h"

#include "job/ApplicationContext.h"
#include "job/JobRefusals.h"
#include "job/JobWindow.h"
#include "job/MainWinController.h"
#include "job/ScriptErrors.h"
#include "job/SettingsKeys.h"
#include "job/WindowValues.h"
#include "platform/Defaults.h"
#include "scripting/ApplicationScripting.h"
#include "scripting/DBusScriptCommand.h"
#include "scripting/FileArguments.h"
#include "scripting/JobCommands.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptCall.h"
#include "scripting/ScriptValues.h"
#include "scripting/WindowScripting.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {

using Property = ScriptProperty<DocumentScripting>;

// Compared as whole text with the popup's title and items, so it must match the popup's wording
// exactly; otherwise the placeholder would be reported, and accepted, as an identity.
const QString noIdentitiesTitle = QStringLiteral("No Developer ID identities found");

ScriptAnswer fileOrMissing(const QUrl &url)
{
    return ScriptAnswer(url.isEmpty() ? QStringList() : QStringList{url.toLocalFile()});
}

Property readOnly(const QString &name, std::function<ScriptAnswer(const DocumentScripting &)> get)
{
    return {name, std::move(get), nullptr};
}

// A box of the window, set only while the document is ready.
Property box(const QString &name, Box role)
{
    // The role is captured by value because the lambdas live in the static table, long after this
    // call has returned.
    return {name,
        [role](const DocumentScripting &doc) { return ScriptAnswer(doc.document().values().box(role)); },
        [role](DocumentScripting &doc, const QVariant &value) -> ScriptRefusal {
            // Readiness is tested before the value, so a busy document answers with the status
            // error even when the value has the wrong type.
            if (ScriptRefusal busy = doc.checkStatusIsReady())
                return busy;
            const std::optional<bool> on = ScriptValues::toBoolean(value);
            if (!on)
                return ScriptError::wrongArgument();
            doc.document().values().setBox(role, *on);
            return std::nullopt;
        }};
}

// A text field, set only while ready; missing value empties it, an empty field reads as missing.
Property field(const QString &name, TextRole role)
{
    return {name,
        [role](const DocumentScripting &doc) {
            return ScriptAnswer(ScriptValues::textOrMissing(doc.document().values().text(role)));
        },
        [role](DocumentScripting &doc, const QVariant &value) -> ScriptRefusal {
            if (ScriptRefusal busy = doc.checkStatusIsReady())
                return busy;
            const ScriptValues::OptionalText text = ScriptValues::toOptionalText(value);
            // Two cases have to be kept apart: an unacceptable value is refused, while an
            // acceptable one without text is the missing value and is written as an empty string
            // below.
            if (!text.acceptable)
                return ScriptError::wrongArgument();
            doc.document().values().setText(role, text.text.value_or(QString()));
            return std::nullopt;
        }};
}

// A box of the window, stored with no check.
Property flag(const QString &name, Box role)
{
    // Unlike box(), this leaves out the readiness test, so a script can change the control while a
    // job runs. A value that is no boolean is still refused.
    return {name,
        [role](const DocumentScripting &doc) { return ScriptAnswer(doc.document().values().box(role)); },
        [role](DocumentScripting &doc, const QVariant &value) -> ScriptRefusal {
            const std::optional<bool> on = ScriptValues::toBoolean(value);
            if (!on)
                return ScriptError::wrongArgument();
            doc.document().values().setBox(role, *on);
            return std::nullopt;
        }};
}

ScriptRefusal setPathsToSkip(DocumentScripting &doc, const QVariant &value)
{
    if (ScriptRefusal busy = doc.checkStatusIsReady())
        return busy;
    const std::optional<QStringList> paths = ScriptValues::toTextList(value);
    // Only an absent result is refused; a list that converts to no entries is a value like any
    // other and is passed on.
    if (!paths)
        return ScriptError::wrongArgument();
    doc.document().setSkipPaths(*paths);
    return std::nullopt;
}

ScriptAnswer activeIdentity(const DocumentScripting &doc)
{
    // The placeholder title reads as an empty list, just as an empty title does, so a script never
    // takes it for the name of an identity.
    const QString title = doc.document().values().text(TextRole::identitiesPopupTitle);
    return ScriptAnswer(
        title == noIdentitiesTitle ? QStringList() : ScriptValues::textOrMissing(title).toStringList());
}

ScriptRefusal setActiveIdentity(DocumentScripting &doc, const QVariant &value)
{
    if (ScriptRefusal busy = doc.checkStatusIsReady())
        return busy;
    const ScriptValues::OptionalText text = ScriptValues::toOptionalText(value);
    const QStringList titles = doc.document().values().list(ListRole::identitiesPopupItems);
    // The title must be one the popup offers, compared exactly and with case. The missing value is
    // refused here, unlike in the text fields, and a popup holding just the placeholder refuses
    // everything, the placeholder's own text included.
    if (!text.acceptable || !text.text || titles == QStringList{noIdentitiesTitle}
        || !titles.contains(*text.text))
        return ScriptError::wrongArgument();
    doc.document().values().setText(TextRole::identitiesPopupTitle, *text.text);
    return std::nullopt;
}

ScriptRefusal setExtraEntitlements(DocumentScripting &doc, const QVariant &value)
{
    // Without text there is no path and the value is refused below, so the missing value can't be
    // used to clear the file.
    const std::optional<QString> path = ScriptValues::toOptionalText(value).text;
    const std::optional<QString> file = path ? FileArguments::fileReference(*path) : std::nullopt;
    // The suffix is what follows the last dot, compared in lower case: "My.Rights.PLIST" passes,
    // "rights.plist.txt" doesn't.
    if (!file || QFileInfo(*file).suffix().toLower() != QStringLiteral("plist"))
        return ScriptError::wrongArgument();
    // As confirming the open panel does, without the panel's ending: the flags of a job that
    // is running stay as they are.
    doc.document().setExtraEntitlementsURL(QUrl::fromLocalFile(*file));
    // Setting the file also switches its box on, so a script needs no second property for that.
    doc.document().values().setBox(Box::extraEntitlementsButton, true);
    return std::nullopt;
}

ScriptRefusal setUseDropDMG(DocumentScripting &doc, const QVariant &value)
{
    const std::optional<bool> on = ScriptValues::toBoolean(value);
    if (!on)
        return ScriptError::wrongArgument();
    // Only switching on depends on DropDMG being there; false is accepted either way. The refusal
    // also turns the stored default off, but leaves this window's box alone.
    if (*on && !doc.context().hasDropDMG()) {
        doc.context().defaults().setValue(SettingsKeys::useDropDMGForImages, false);
        return ScriptError{
            ScriptErrors::dropDMGNotInstalled, ScriptErrors::dropDMGNotInstalledText(), std::nullopt};
    }
    doc.document().values().setBox(Box::useDropDMG, *on);
    return std::nullopt;
}

ScriptRefusal setDropDMGConfig(DocumentScripting &doc, const QVariant &value)
{
    const std::optional<QString> name = ScriptValues::toOptionalText(value).text;
    // A value without text, an absent DropDMG and an unknown name all get the same error. The
    // order matters: the configuration names are asked for only once DropDMG is known to be there.
    if (!name || !doc.context().hasDropDMG() || !doc.context().dropDMGConfigNames().contains(*name))
        return ScriptError{ScriptErrors::noSuchDropDMGConfiguration,
            ScriptErrors::noSuchDropDMGConfigurationText(), std::nullopt};
    doc.document().values().setText(TextRole::dropDMGConfigsPopupTitle, *name);
    return std::nullopt;
}

QString displayName(const MainWinController &document)
{
    // A document can be without a window; the applet name field then stands in, so displayName and
    // description still have an answer.
    const JobWindow *window = document.window();
    return window ? window->title() : document.values().text(TextRole::appletNameField);
}

} // namespace

// Only references are kept, so the context and the document must both outlive this object.
DocumentScripting::DocumentScripting(ApplicationContext &context, MainWinController &document)
    : m_context(context)
    , m_document(document)
{
}

// The table is built on the first call and shared by every document. Its lambdas therefore take
// the document as a parameter and must not capture one.
const PropertyTable<DocumentScripting> &DocumentScripting::properties()
{
    // clang-format off
    static const PropertyTable<DocumentScripting> table({
        readOnly(QStringLiteral("uniqueID"), [](const DocumentScripting &doc) { return ScriptAnswer(doc.document().uniqueID()); }),
        readOnly(QStringLiteral("displayName"), [](const DocumentScripting &doc) { return ScriptAnswer(displayName(doc.document())); }),
        readOnly(QStringLiteral("description"), [](const DocumentScripting &doc) { return ScriptAnswer(QStringLiteral("MainWinController '%1'").arg(displayName(doc.document()))); }),
        readOnly(QStringLiteral("AEAppletFile"), [](const DocumentScripting &doc) { return fileOrMissing(doc.document().appletURL()); }),
        readOnly(QStringLiteral("AEDocStatus"), [](const DocumentScripting &doc) { return ScriptAnswer(doc.document().statusString()); }),
        box(QStringLiteral("AESkipEnclosures"), Box::dontSignEnclosuresCheckbox),
        {QStringLiteral("AEPathsToSkip"), [](const DocumentScripting &doc) { return ScriptAnswer(doc.document().skipPaths()); }, setPathsToSkip},
        {QStringLiteral("AELogClearing"), [](const DocumentScripting &doc) { return ScriptAnswer(!doc.document().values().box(Box::dontClearCheckbox)); },
            [](DocumentScripting &doc, const QVariant &value) -> ScriptRefusal {
                const std::optional<bool> on = ScriptValues::toBoolean(value);
                if (!on)
                    return ScriptError::wrongArgument();
                // The property is the opposite of the box: AELogClearing true stores false in
                // dontClearCheckbox, and the getter negates it again. Change one side only
                // together with the other.
                doc.document().values().setBox(Box::dontClearCheckbox, !*on);
                return std::nullopt;
            }},
        {QStringLiteral("AEIsTabbed"),
            [](const DocumentScripting &doc) { return WindowScripting(doc.context(), doc.document()).isTabbed(); },
            [](DocumentScripting &doc, const QVariant &value) { return WindowScripting(doc.context(), doc.document()).setIsTabbed(value); }},
        readOnly(QStringLiteral("AEWindowTab"), [](const DocumentScripting &doc) { return WindowScripting(doc.context(), doc.document()).parentWindow(); }),
        {QStringLiteral("AEActiveIdentity"), activeIdentity, setActiveIdentity},
        field(QStringLiteral("AEAppleID"), TextRole::appleIDField),
        field(QStringLiteral("AEAppPassword"), TextRole::appPassField),
        field(QStringLiteral("AEProviderName"), TextRole::providerNameField),
        box(QStringLiteral("AEAllowEvents"), Box::eventsCheckbox),
        box(QStringLiteral("AEAllowCalendars"), Box::calendarsCheckbox),
        box(QStringLiteral("AEAllowAudio"), Box::audioCheckbox),
        box(QStringLiteral("AEAllowCamera"), Box::cameraCheckbox),
        box(QStringLiteral("AEAllowLocation"), Box::locationCheckbox),
        box(QStringLiteral("AEAllowPhotos"), Box::photosCheckbox),
        box(QStringLiteral("AEAllowAddressBook"), Box::addressBookCheckbox),
        box(QStringLiteral("AEAllowFrameworks"), Box::disableLibCheckbox),
        box(QStringLiteral("AEAllowJITCode"), Box::allowJITCheckbox),
        box(QStringLiteral("AEAllowUnsignedExecMem"), Box::allowUnsignedExecMemCheckbox),
        box(QStringLiteral("AEAllowDYLDEnvVars"), Box::allowDYLDEnvCheckbox),
        box(QStringLiteral("AEDisableMemProtection"), Box::disableMemProtectionCheckbox),
        box(QStringLiteral("AEIsDebugTool"), Box::isDebugToolCheckbox),
        {QStringLiteral("AEExtraEntitlements"), [](const DocumentScripting &doc) { return fileOrMissing(doc.document().extraEntitlementsURL()); },
            setExtraEntitlements},
        flag(QStringLiteral("AECreateDMG"), Box::useDiskImage),
        {QStringLiteral("AEUseDropDMG"), [](const DocumentScripting &doc) { return ScriptAnswer(doc.document().values().box(Box::useDropDMG)); }, setUseDropDMG},
        {QStringLiteral("AEDropDMGConfig"), [](const DocumentScripting &doc) { return ScriptAnswer(QStringList{doc.document().values().text(TextRole::dropDMGConfigsPopupTitle)}); },
            setDropDMGConfig},
    });
    // clang-format on
    return table;
}

ScriptRefusal DocumentScripting::checkStatusIsReady() const
{
    // The job side's refusal is carried over as a script error with its own number and text; no
    // refusal means the status is ready. The setters above and the job commands below share this
    // one test.
    if (const std::optional<JobRefusal> busy = JobRefusals::unlessReady(m_document))
        return ScriptError{busy->errorNumber, busy->text, std::nullopt};
    return std::nullopt;
}

bool DocumentScripting::call(ScriptCall &call)
{
    const QString member = call.member();
    // Both callbacks capture this object, so a callee must use them during the call: one kept for
    // a later turn would dangle once this object is gone.
    const auto checkReady = [this] { return checkStatusIsReady(); };
    const auto thisDocument = [this] { return &m_document; };
    if (const std::optional<ScriptedJob> job = JobCommands::jobNamed(member))
        JobCommands::handle(*job, call, JobOptions::Receiver::Document, checkReady, thisDocument);
    else if (member == QLatin1String("PrepareForNotarizing"))
        JobCommands::prepare(call, JobOptions::Receiver::Document, checkReady, thisDocument,
            [this] { return m_document.values().list(ListRole::identitiesPopupItems); });
    else if (member == QLatin1String("FetchLog"))
        fetchLog(call);
    else if (member == QLatin1String("ClearLog"))
        clearLog(call);
    else if (member == QLatin1String("Close")) {
        // The reply goes out before the document is closed, and nothing after the closing touches
        // m_document, which may no longer exist by then.
        call.reply();
        m_context.documents().closeDocument(&m_document);
    } else
        return false;
    // True says that the method name was known, not that the command succeeded; a refused call has
    // already been answered through the call itself.
    return true;
}

// Both answer on their own reply, on the next turn of the main loop, and leave the job's held
// command alone.
void DocumentScripting::fetchLog(ScriptCall &call)
{
    // The timer is bound to the document and captures the command, not this object, which may be
    // gone by the next turn. If the document goes first, the timer never fires; once the last
    // reference to the command is released, its destructor answers the script.
    std::shared_ptr<DBusScriptCommand> command = call.suspend({});
    QTimer::singleShot(0, &m_document, [command, document = QPointer(&m_document)] {
        command->resumeExecutionWithResult(
            document ? std::optional<QVariant>(document->contentsOfLog()) : std::nullopt);
    });
}

void DocumentScripting::clearLog(ScriptCall &call)
{
    std::shared_ptr<DBusScriptCommand> command = call.suspend({}, false);
    QTimer::singleShot(0, &m_document, [command, document = QPointer(&m_document)] {
        if (document)
            document->doClearStatus();
        // The answer is sent after the clearing, so a script that waits for it knows the clearing
        // has been carried out.
        command->resumeExecutionWithResult(std::nullopt);
    });
}
