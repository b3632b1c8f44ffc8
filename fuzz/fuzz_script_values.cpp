// D-Bus values a script sends, read as the scripting objects read them: every conversion of
// ScriptValues, file references, a command's a{sv} options and their check. The values travel
// a real peer connection, so they arrive as QtDBus demarshals a script's message.

#include "DBusValues.h"
#include "PeerBus.h"
#include "scripting/FileArguments.h"
#include "scripting/JobOptions.h"
#include "scripting/ScriptCall.h"
#include "scripting/ScriptValues.h"

#include <QCoreApplication>

namespace {

const QStringList members{QStringLiteral("SubmitForNotarizing"), QStringLiteral("StapleOnly"),
    QStringLiteral("SignOnly"), QStringLiteral("ResumeSubmission"), QStringLiteral("FetchHistory"),
    QStringLiteral("PrepareForNotarizing"), QStringLiteral("Quit")};

void convert(const QVariant &value, int depth = 0)
{
    using namespace ScriptValues;
    (void)toOptionalText(value);
    (void)isNumber(value);
    (void)toBoolean(value);
    (void)toReal(value);
    const std::optional<qint64> whole = toInteger(value);
    const std::optional<qint64> unsignedWhole = toUnsignedInteger(value);
    require(!unsignedWhole || (whole == unsignedWhole && *unsignedWhole >= 0));
    (void)toTextList(value);
    (void)toObjectPaths(value);
    (void)toRect(value);
    (void)FileArguments::fileReference(value);
    if (depth < 2) {
        for (const auto &[key, entry] : orderedEntries(value))
            convert(entry, depth + 1);
    }
}

// On the answering end: the call's arguments read every way, then the call answered as a
// handler leaves it.
void readCall(const QDBusMessage &message, const QDBusConnection &connection)
{
    const ScriptCall call(message, connection);
    for (const QVariant &argument : message.arguments())
        convert(argument);
    for (int index = 0; index < message.arguments().size(); ++index) {
        const QVariantMap options = call.options(index);
        for (const QString &member : members) {
            for (const auto receiver : {JobOptions::Receiver::Application, JobOptions::Receiver::Document})
                (void)JobOptions::check(member, receiver, options);
        }
    }
}

PeerBus &peerBus()
{
    static PeerBus bus(readCall);
    return bus;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    DBusValues::registerTypes();
    (void)peerBus();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const QVariantList arguments = DBusValues::valuesFrom(input, 4);
    const QDBusMessage reply = peerBus().call(QStringLiteral("SubmitForNotarizing"), arguments);
    // Every call is answered; a message QtDBus refused to send is answered by QtDBus itself.
    require(reply.type() == QDBusMessage::ReplyMessage
        || (reply.type() == QDBusMessage::ErrorMessage
            && reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply")));
    return 0;
}
