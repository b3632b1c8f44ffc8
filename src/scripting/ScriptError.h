#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <optional>

// A script error as a value: the number scripts test, its text and the offending object (the
// error's 'from' text). fromDBus/errorReply are the one place where it meets D-Bus.
struct ScriptError {
    int number = 0;
    QString text;
    std::optional<QString> offendingObject;

    static ScriptError wrongArgument(const QString &text = {});
    static ScriptError readOnly();
    static ScriptError busy(const QString &text);
    static ScriptError noLongerSupported();
    static ScriptError processCancelled(const QString &text);

    // "org.kestrane.Kestrane.Error.E1199"; the read-only refusal has the standard D-Bus name.
    QString dbusName() const;
    // The error reply to a call: the text as message, the offending object as a second string.
    QDBusMessage errorReply(const QDBusMessage &call) const;
    // The script error an error reply carries; absent for a reply that is not one of ours.
    static std::optional<ScriptError> fromDBus(const QDBusMessage &reply);
};

// An error reply whose first argument is the text, also when the text is empty.
QDBusMessage errorReplyWithText(const QDBusMessage &call, const QString &name, const QString &text);

// A getter's answer: a value, or an error (a refusing getter may still carry a value).
struct ScriptAnswer {
    QVariant value;
    std::optional<ScriptError> error;

    ScriptAnswer(QVariant answered = {})
        : value(std::move(answered))
    {
    }
    ScriptAnswer(ScriptError refusal, QVariant answered = {})
        : value(std::move(answered))
        , error(std::move(refusal))
    {
    }
};

// A setter's or handler's refusal; nullopt when it went through.
using ScriptRefusal = std::optional<ScriptError>;
