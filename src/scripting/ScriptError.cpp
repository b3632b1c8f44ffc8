#include "scripting/ScriptError.h"

#include "job/FailureTitles.h"
#include "job/ScriptErrors.h"

namespace {
const QString errorPrefix = QStringLiteral("org.kestrane.Kestrane.Error.E");
const QString readOnlyName = QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly");
} // namespace

ScriptError ScriptError::wrongArgument(const QString &text)
{
    return {ScriptErrors::wrongArgument, text, std::nullopt};
}

ScriptError ScriptError::readOnly()
{
    return {ScriptErrors::propertyReadOnly, QString(), std::nullopt};
}

ScriptError ScriptError::busy(const QString &text)
{
    return {ScriptErrors::busy, text, std::nullopt};
}

ScriptError ScriptError::noLongerSupported()
{
    return {ScriptErrors::noLongerSupported, ScriptErrors::noLongerSupportedText(), std::nullopt};
}

ScriptError ScriptError::processCancelled(const QString &text)
{
    return {FailureTitles::processCancelled.errorNumber,
        QStringLiteral("%1: %2").arg(FailureTitles::processCancelled.title(), text), std::nullopt};
}

QString ScriptError::dbusName() const
{
    if (number == ScriptErrors::propertyReadOnly)
        return readOnlyName;
    // An element of an error name may not start with a digit, nor hold a minus sign.
    return errorPrefix + (number < 0 ? QStringLiteral("_") : QString()) + QString::number(qAbs(number));
}

QDBusMessage ScriptError::errorReply(const QDBusMessage &call) const
{
    QDBusMessage reply = errorReplyWithText(call, dbusName(), text);
    if (offendingObject)
        reply << *offendingObject;
    return reply;
}

QDBusMessage errorReplyWithText(const QDBusMessage &call, const QString &name, const QString &text)
{
    // Qt sends the message text only when it is not empty; an error without a body hides its name
    // in gdbus and busctl, and would move the offending object into the text's place. So the
    // text always travels as the first argument, empty or not.
    QDBusMessage reply = call.createErrorReply(name, QString());
    reply << text;
    return reply;
}

std::optional<ScriptError> ScriptError::fromDBus(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage)
        return std::nullopt;
    const QString name = reply.errorName();
    ScriptError error;
    if (name == readOnlyName) {
        error.number = ScriptErrors::propertyReadOnly;
    } else if (name.startsWith(errorPrefix)) {
        QString digits = name.mid(errorPrefix.size());
        const bool negative = digits.startsWith(u'_');
        bool ok = false;
        const int number = digits.mid(negative ? 1 : 0).toInt(&ok);
        if (!ok)
            return std::nullopt;
        error.number = negative ? -number : number;
    } else {
        return std::nullopt;
    }
    const QVariantList arguments = reply.arguments();
    error.text = arguments.value(0).toString();
    if (arguments.size() > 1)
        error.offendingObject = arguments.at(1).toString();
    return error;
}
