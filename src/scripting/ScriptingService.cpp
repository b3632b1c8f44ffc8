/*
 * Serves the application, its documents and their windows as one virtual D-Bus object tree. Calls
 * enter through handleMessage, which holds them while the application is launching and otherwise
 * passes them to answer; that checks the caller, the object and the signature before handing over
 * to the property or method handlers. Objects are looked up from the path on each call, so no
 * document has to be registered by itself. In the other direction, document and status changes go
 * out as PropertiesChanged signals through announce, but only while the tree is registered.
 */
#include "scripting/ScriptingService.h"

#include "job/ApplicationContext.h"
#include "job/MainWinController.h"
#include "job/ScriptErrors.h"
#include "scripting/ApplicationScripting.h"
#include "scripting/DocumentScripting.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptCall.h"
#include "scripting/ScriptValues.h"
#include "scripting/WindowScripting.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QRegularExpression>

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString peerInterface = QStringLiteral("org.freedesktop.DBus.Peer");
const QString accessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString unknownObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString unknownInterface = QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
const QString unknownProperty = QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty");
const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

// The interface elements of an interface file in the resources.
QString interfaceXml(const QString &interface)
{
    QFile file(QStringLiteral(":/scripting/%1.xml").arg(interface));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    // Only the part from the first opening tag to the last closing tag is kept, because
    // introspect's answer is placed inside a node element that Qt writes; an XML header or an
    // outer node would break it.
    const qsizetype first = text.indexOf(QStringLiteral("<interface"));
    const qsizetype last = text.lastIndexOf(QStringLiteral("</interface>"));
    if (first < 0 || last < first)
        return {};
    // The length has to include the closing tag: sizeof counts its 12 characters and the
    // terminating null, hence the minus one.
    return text.mid(first, last - first + qsizetype(sizeof("</interface>") - 1)) + u'\n';
}

// The names are relative to the node being introspected, so "documents" below the application
// stands for the full documents path.
QString childNodes(const QStringList &names)
{
    QString xml;
    for (const QString &name : names)
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(name);
    return xml;
}

// The signature each method takes.
QString expectedSignature(const QString &member)
{
    // Handlers read arguments by position and rely on this check having passed. A new method that
    // takes arguments must be added here, or answer refuses it with InvalidArgs; a method that is
    // not listed is expected to take none.
    static const QHash<QString, QString> signatures = {
        {QStringLiteral("SubmitForNotarizing"), QStringLiteral("sa{sv}")},
        {QStringLiteral("StapleOnly"), QStringLiteral("sa{sv}")},
        {QStringLiteral("ResumeSubmission"), QStringLiteral("sa{sv}")},
        {QStringLiteral("SignOnly"), QStringLiteral("sa{sv}")},
        {QStringLiteral("PrepareForNotarizing"), QStringLiteral("sa{sv}")},
        {QStringLiteral("FetchHistory"), QStringLiteral("a{sv}")},
        {QStringLiteral("MakeDocument"), QStringLiteral("a{sv}")},
        {QStringLiteral("OpenFiles"), QStringLiteral("as")},
        {QStringLiteral("Get"), QStringLiteral("ss")},
        {QStringLiteral("Set"), QStringLiteral("ssv")},
        {QStringLiteral("GetAll"), QStringLiteral("s")},
    };
    return signatures.value(member);
}

template <typename Object> QVariantMap allValues(const PropertyTable<Object> &table, const Object &object)
{
    QVariantMap values;
    for (const QString &name : table.names()) {
        // A property whose getter refuses is left out, so one refusal does not fail the whole
        // GetAll.
        const ScriptAnswer answer = table.find(name)->get(object);
        if (!answer.error)
            values.insert(name, answer.value);
    }
    return values;
}

// Get, Set and GetAll for one object class.
template <typename Object>
void handlePropertyCall(ScriptCall &call, const PropertyTable<Object> &table, Object &object,
    const std::function<void(const QString &, const QVariant &)> &changed)
{
    const QString member = call.member();
    if (member == QLatin1String("GetAll"))
        return call.reply(allValues(table, object));
    // Argument 0 is the interface name, already checked by handleProperties; the property name
    // follows it, and for Set the new value is argument 2.
    const QString name = call.argument(1).toString();
    const ScriptProperty<Object> *property = table.find(name);
    if (!property)
        return call.failWith(unknownProperty, QStringLiteral("No such property: %1").arg(name));
    if (member == QLatin1String("Get")) {
        const ScriptAnswer answer = property->get(object);
        if (answer.error)
            return call.fail(*answer.error);
        // Get must return a D-Bus variant ("v"), so the value is wrapped; the map GetAll returns
        // is already sent as a{sv}.
        return call.reply(QVariant::fromValue(QDBusVariant(answer.value)));
    }
    if (!property->set)
        return call.fail(ScriptError::readOnly());
    // Read before the setter runs, since afterwards there is nothing left to compare the new value
    // with.
    const QVariant before = property->get(object).value;
    if (const ScriptRefusal refusal = property->set(object, call.argument(2)))
        return call.fail(*refusal);
    // The script gets its reply before the change is announced. The value is then read back from
    // the getter rather than taken from the argument, so the signal carries what the object now
    // reports, and setting a property to the value it already had announces nothing.
    call.reply();
    const ScriptAnswer after = property->get(object);
    if (!after.error && after.value != before)
        changed(name, after.value);
}

} // namespace

// What a path leads to. The document is set for both Document and Window, as a window is reached
// through its document, and is null for the other kinds. Folder is a parent path that can be
// introspected but not called.
struct ScriptingService::Target {
    enum class Kind { None, Application, Document, Window, Folder };
    Kind kind = Kind::None;
    MainWinController *document = nullptr;
};

ScriptingService::ScriptingService(ApplicationContext &context, ApplicationHost host,
    const QDBusConnection &bus, uid_t ownerUid, QObject *parent)
    : QDBusVirtualObject(parent)
    , m_context(context)
    , m_host(std::move(host))
    , m_bus(bus)
    , m_ownerUid(ownerUid)
{
    ScriptValues::registerTypes();
    // Each change of the window list both announces the new lists and starts watching documents
    // not seen before.
    connect(&m_context, &ApplicationContext::windowListChanged, this, &ScriptingService::watchDocuments);
    // Queued: whatever the end of the launch sets (the jobs' values, "ready") is in place first.
    connect(&m_context, &ApplicationContext::launchingChanged, this, &ScriptingService::answerHeldCalls,
        Qt::QueuedConnection);
}

ScriptingService::~ScriptingService()
{
    // A script must never wait for ever on an application that is gone.
    for (const HeldCall &held : std::as_const(m_held)) {
        // Each held message is wrapped in a call again only to refuse it as busy; this runs before
        // the objects are unregistered.
        ScriptCall call(held.message, held.connection);
        call.fail(ScriptError::busy(ScriptErrors::applicationBusyText(m_host.statusString())));
    }
    unregisterObjects();
}

bool ScriptingService::registerObjects()
{
    if (!m_bus.isConnected())
        return false;
    // SubPath routes every path below the application's to this object as well, which is what lets
    // documents and windows come and go without registrations of their own.
    m_registered = m_bus.registerVirtualObject(ObjectPaths::application, this, QDBusConnection::SubPath);
    return m_registered;
}

void ScriptingService::unregisterObjects()
{
    // Only a tree that was registered is removed, and clearing the flag makes a second call do
    // nothing and silences announce.
    if (m_registered)
        m_bus.unregisterObject(ObjectPaths::application, QDBusConnection::UnregisterTree);
    m_registered = false;
}

// Finds the object behind a path among the current documents; an unknown path gives Kind::None.
// The result holds a bare document pointer, so it is used within the call being answered and not
// stored.
ScriptingService::Target ScriptingService::resolve(const QString &path) const
{
    using Kind = Target::Kind;
    if (path == ObjectPaths::application)
        return {Kind::Application, nullptr};
    if (path == ObjectPaths::documents || path == ObjectPaths::windows)
        return {Kind::Folder, nullptr};
    const bool isDocument = path.startsWith(ObjectPaths::documents + u'/');
    const bool isWindow = path.startsWith(ObjectPaths::windows + u'/');
    if (!isDocument && !isWindow)
        return {};
    const QString id = path.mid(path.lastIndexOf(u'/') + 1);
    for (MainWinController *document : m_context.documents().orderedPseudoDocuments()) {
        // The replacement of characters in objectID cannot be undone, so the documents' IDs are
        // converted and compared instead of turning the path back into a uniqueID.
        if (ObjectPaths::objectID(document->uniqueID()) != id)
            continue;
        // A document without a window still has its document path, but its window path leads
        // nowhere.
        if (isWindow && !m_context.documents().hasWindow(document))
            return {};
        return {isDocument ? Kind::Document : Kind::Window, document};
    }
    return {};
}

// Qt adds the standard interfaces (Properties, Introspectable, Peer) to whatever this answers.
QString ScriptingService::introspect(const QString &path) const
{
    using Kind = Target::Kind;
    const Target target = resolve(path);
    switch (target.kind) {
    case Kind::Application:
        return interfaceXml(ObjectPaths::applicationInterface)
            + childNodes({QStringLiteral("documents"), QStringLiteral("windows")});
    case Kind::Document:
        return interfaceXml(ObjectPaths::documentInterface);
    case Kind::Window:
        return interfaceXml(ObjectPaths::windowInterface);
    case Kind::Folder: {
        const bool windows = path == ObjectPaths::windows;
        QStringList ids;
        // The same window test as in resolve, so the windows folder lists no path that resolve
        // would then reject.
        for (const MainWinController *document : m_context.documents().orderedPseudoDocuments()) {
            if (!windows || m_context.documents().hasWindow(document))
                ids.append(ObjectPaths::objectID(document->uniqueID()));
        }
        return childNodes(ids);
    }
    case Kind::None:
        break;
    }
    return {};
}

// Compares the user ID behind the sender's bus name with the owner's. The bus is asked once per
// sender and the answer kept, which avoids a round trip on every call; this works because a bus
// does not give a unique name to a second connection.
bool ScriptingService::callerAllowed(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QString sender = message.service();
    if (sender.isEmpty())
        return false;
    auto known = m_callerUids.constFind(sender);
    if (known == m_callerUids.constEnd()) {
        const QDBusReply<uint> uid = connection.interface()->serviceUid(sender);
        // A failed lookup refuses this call but is not remembered, so the sender's next call asks
        // the bus again.
        if (!uid.isValid())
            return false;
        known = m_callerUids.insert(sender, uid_t(uid.value()));
    }
    return *known == m_ownerUid;
}

// Returning false leaves the message to Qt, true means it is dealt with here, even if it is only
// put on hold. Property calls are handled here too, as their values come from the property tables.
bool ScriptingService::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString interface = message.interface();
    // Introspection and ping are the bus's own, answered for anyone.
    if (interface == introspectableInterface || interface == peerInterface)
        return false;
    // Later calls wait behind the held ones, so every call is answered in the order it came.
    if (m_context.isLaunching() || !m_held.isEmpty()) {
        // The connection is kept with the message, since both are needed to check the caller and
        // reply later.
        m_held.append({message, connection});
        return true;
    }
    answer(message, connection);
    return true;
}

void ScriptingService::answerHeldCalls()
{
    // The launch state is tested again before each call, so if it turns back to launching the rest
    // stay held, in order.
    while (!m_held.isEmpty() && !m_context.isLaunching()) {
        const HeldCall held = m_held.takeFirst();
        answer(held.message, held.connection);
    }
}

void ScriptingService::answer(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QString interface = message.interface();
    // Lives until the end of this method, so a path on which a handler neither answers nor
    // suspends still produces a reply.
    ScriptCall call(message, connection);
    // Checked before the path and the signature, so a refused caller gets the same error whatever
    // it asked for.
    if (!callerAllowed(message, connection)) {
        call.failWith(
            accessDenied, QStringLiteral("Only the user who owns the session may command Kestrane."));
        return;
    }
    const Target target = resolve(message.path());
    if (target.kind == Target::Kind::None || target.kind == Target::Kind::Folder) {
        call.failWith(unknownObject, QStringLiteral("No such object: %1").arg(message.path()));
        return;
    }
    const QString expected = expectedSignature(message.member());
    // For example, StapleOnly sent with a lone text has the signature "s" instead of "sa{sv}" and
    // is answered with "StapleOnly takes (sa{sv})".
    if (message.signature() != expected && !(expected.isEmpty() && message.signature().isEmpty())) {
        call.failWith(invalidArgs, QStringLiteral("%1 takes (%2)").arg(message.member(), expected));
        return;
    }
    if (interface == propertiesInterface)
        handleProperties(call, target);
    else
        dispatch(call, target);
}

void ScriptingService::handleProperties(ScriptCall &call, const Target &target)
{
    // The member is checked first because handlePropertyCall treats whatever is neither GetAll nor
    // Get as a Set.
    const QString member = call.member();
    if (member != QLatin1String("Get") && member != QLatin1String("Set") && member != QLatin1String("GetAll"))
        return call.failWith(unknownMethod, QStringLiteral("No such method: %1").arg(member));
    const QString path = call.message().path();
    const QString interface = call.argument(0).toString();
    // Builds the callback for a successful Set: it keeps the path and interface by value and
    // announces the one property that changed.
    auto changedOn = [this, path](const QString &interfaceName) {
        return [this, path, interfaceName](const QString &name, const QVariant &value) {
            announce(path, interfaceName, {{name, value}});
        };
    };
    switch (target.kind) {
    case Target::Kind::Application: {
        // The scripting wrappers are made anew for each call around the shared context and the
        // document. An empty interface argument is accepted, as the path alone already tells which
        // table is meant.
        ApplicationScripting app(m_context, m_host);
        if (!interface.isEmpty() && interface != ObjectPaths::applicationInterface)
            return call.failWith(unknownInterface, interface);
        return handlePropertyCall(
            call, ApplicationScripting::properties(), app, changedOn(ObjectPaths::applicationInterface));
    }
    case Target::Kind::Document: {
        DocumentScripting document(m_context, *target.document);
        if (!interface.isEmpty() && interface != ObjectPaths::documentInterface)
            return call.failWith(unknownInterface, interface);
        return handlePropertyCall(
            call, DocumentScripting::properties(), document, changedOn(ObjectPaths::documentInterface));
    }
    case Target::Kind::Window: {
        WindowScripting window(m_context, *target.document);
        if (!interface.isEmpty() && interface != ObjectPaths::windowInterface)
            return call.failWith(unknownInterface, interface);
        return handlePropertyCall(
            call, WindowScripting::properties(), window, changedOn(ObjectPaths::windowInterface));
    }
    case Target::Kind::None:
    case Target::Kind::Folder:
        break;
    }
}

void ScriptingService::dispatch(ScriptCall &call, const Target &target)
{
    // D-Bus lets a caller omit the interface, so an empty one is accepted; one that belongs to
    // another object class leaves known false and ends as an unknown method.
    const QString interface = call.message().interface();
    bool known = false;
    switch (target.kind) {
    case Target::Kind::Application:
        if (interface.isEmpty() || interface == ObjectPaths::applicationInterface)
            known = ApplicationScripting(m_context, m_host).call(call);
        break;
    case Target::Kind::Document:
        if (interface.isEmpty() || interface == ObjectPaths::documentInterface)
            known = DocumentScripting(m_context, *target.document).call(call);
        break;
    // Windows have properties but no methods, so every method call to one is refused below.
    case Target::Kind::Window:
    case Target::Kind::None:
    case Target::Kind::Folder:
        break;
    }
    if (!known)
        call.failWith(unknownMethod, QStringLiteral("No such method: %1.%2").arg(interface, call.member()));
}

void ScriptingService::watchDocuments()
{
    ApplicationScripting app(m_context, m_host);
    // Both names must stay in the application's property table, because the result of find is used
    // without a null check.
    announce(ObjectPaths::application, ObjectPaths::applicationInterface,
        {{QStringLiteral("Documents"),
             ApplicationScripting::properties().find(QStringLiteral("Documents"))->get(app).value},
            {QStringLiteral("Windows"),
                ApplicationScripting::properties().find(QStringLiteral("Windows"))->get(app).value}});
    for (MainWinController *document : m_context.documents().orderedPseudoDocuments()) {
        // This runs on every change of the window list; without the set, a document would be
        // connected again each time and each status change announced several times.
        if (m_watched.contains(document))
            continue;
        m_watched.insert(document);
        connect(document, &MainWinController::statusStringChanged, this,
            [this, document] { announceDocumentStatus(document); });
        // Forgetting the pointer matters because a later document may be created at the same
        // address and would otherwise be taken for one already watched.
        connect(document, &QObject::destroyed, this, [this, document] { m_watched.remove(document); });
    }
}

void ScriptingService::announceDocumentStatus(MainWinController *document)
{
    // The path is worked out at the time of the signal from the document's uniqueID, the same way
    // resolve matches it.
    announce(ObjectPaths::documentPath(*document), ObjectPaths::documentInterface,
        {{QStringLiteral("AEDocStatus"), document->statusString()}});
}

void ScriptingService::applicationStatusChanged()
{
    announce(ObjectPaths::application, ObjectPaths::applicationInterface,
        {{QStringLiteral("AEAppStatus"), m_host.statusString()}});
}

void ScriptingService::announce(const QString &path, const QString &interface, const QVariantMap &changed)
{
    // Status and window changes may occur before registration or after it ends; they are dropped,
    // not queued.
    if (!m_registered)
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(path, propertiesInterface, QStringLiteral("PropertiesChanged"));
    // PropertiesChanged carries the interface, the new values and a list of names whose values
    // were merely invalidated; that list is empty because the values themselves are sent.
    signal << interface << changed << QStringList();
    m_bus.send(signal);
}
