#pragma once

#include "scripting/ScriptError.h"

#include <QString>
#include <QVariantMap>

// The options a command takes in its a{sv}, each of one type. A key the command does not take,
// or a value of another type, is refused with 6 naming the key, so a typo never runs the job
// another way than the script meant.
namespace JobOptions {

// Who the command is sent to: only the application's job commands, which open a document of
// their own, take "closingDocument".
enum class Receiver { Application, Document };

// The key that asks the application to close the job's document once the command is answered.
inline const QString closingDocument = QStringLiteral("closingDocument");

struct Checked {
    QVariantMap options; // the values as the job reads them (an unsigned integer as a qint64)
    ScriptRefusal refusal;
};

// The options of method member ("SubmitForNotarizing", ...), checked against what it takes.
Checked check(const QString &member, Receiver receiver, const QVariantMap &given);

} // namespace JobOptions
