/*
 * Puts many documents to work at once through the scripting interface and clears them away again,
 * with ScriptingFixture carrying the calls.
 */
#include "ScriptedLoad.h"

#include "ScriptingFixture.h"

#include <QDBusPendingCall>
#include <QTest>

namespace ScriptedLoad {

QStringList callForAll(const ScriptingFixture &app, const QString &member, const QStringList &items)
{
    QList<QDBusPendingCall> pending;
    // Every call is sent before the first answer is awaited; waiting inside this loop would run
    // the items one after another.
    for (const QString &item : items)
        pending.append(app.send(QStringLiteral("/org/kestrane/Kestrane"),
            QStringLiteral("org.kestrane.Kestrane.Application"), member, {item, QVariantMap()}));
    QStringList answers;
    for (const QDBusPendingCall &call : pending) {
        const QDBusMessage reply = ScriptingFixture::answerOf(call);
        answers.append(reply.type() == QDBusMessage::ReplyMessage
                ? reply.arguments().value(0).toString()
                : QStringLiteral("error: ") + reply.errorMessage());
    }
    return answers;
}

bool closeAll(const ScriptingFixture &app)
{
    // The loop walks the list fetched at its start, so closing documents does not disturb it.
    for (const QString &document : app.documents())
        app.call(document, QStringLiteral("org.kestrane.Kestrane.Document"), QStringLiteral("Close"));
    return QTest::qWaitFor([&app] { return app.documents().isEmpty(); }, 60000);
}

} // namespace ScriptedLoad
