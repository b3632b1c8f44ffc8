#pragma once

#include "scripting/JobOptions.h"
#include "scripting/ScriptError.h"

#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class DBusScriptCommand;
class DocumentPacer;
class MainWinController;
class ScriptCall;

// The four job commands a script sends to the application or to a document.
enum class ScriptedJob { Submit, StapleOnly, SignOnly, FetchHistory, Resume };

namespace JobCommands {

// The job a method names ("SubmitForNotarizing", ...); absent for every other method.
std::optional<ScriptedJob> jobNamed(const QString &member);

// A job command, to the application or a document: the file argument and the options (6) are
// checked before readiness (1199); only then is the document found. The application opens a new
// one through pacer, on a later turn of the main loop (the call held meanwhile); a document's
// command (pacer none) starts in that document at once.
void handle(ScriptedJob job, ScriptCall &call, JobOptions::Receiver receiver,
    const std::function<ScriptRefusal()> &checkReady, const std::function<MainWinController *()> &document,
    DocumentPacer *pacer = nullptr);

// Prepare for notarizing: the same checks, then the window shows the item and waits for the
// user; the identity is used only when it is one of offered. Answers at once.
void prepare(ScriptCall &call, JobOptions::Receiver receiver,
    const std::function<ScriptRefusal()> &checkReady, const std::function<MainWinController *()> &document,
    const std::function<QStringList()> &offered);

// The identity a script names: the "Developer ID Application: " prefix dropped, kept only when
// offered.
std::optional<QString> chosenIdentity(const QVariant &given, const QStringList &offered);

// The checked item of a job command's "at" (absent for history, which takes none); refused with 6.
struct CheckedItem {
    std::optional<QUrl> item;
    ScriptRefusal refusal;
};
CheckedItem checkItem(ScriptedJob job, const QVariant &at);

// Hands the held command to the document and starts the job on the next turn of the main loop:
// dialogs suppressed unless "showingDialogs" (always for history), and the document marked busy
// at once, so a second command sent right behind this one is refused. With "closingDocument" the
// document closes once the command is answered.
void start(ScriptedJob job, MainWinController &document, const std::shared_ptr<DBusScriptCommand> &command,
    const QVariantMap &options);

// The job's entry point for a scripted run (defined beside the workflows' forwards).
void runEntryPoint(ScriptedJob job, MainWinController &document, const QVariantMap &arguments);

} // namespace JobCommands
