#pragma once

#include <QString>
#include <QStringList>

class ScriptingFixture;

namespace ScriptedLoad {

// Calls the application's MEMBER (SubmitForNotarizing, SignOnly, ...) for every item at once, each
// in a document of its own, and answers the replies in the items' order: the path answered, or
// "error: TEXT".
QStringList callForAll(const ScriptingFixture &app, const QString &member, const QStringList &items);

// Closes every document through its Close command and waits until none is left.
bool closeAll(const ScriptingFixture &app);

} // namespace ScriptedLoad
