#include "job/MainWinController.h"
#include "scripting/JobCommands.h"

// The job's scripted entry points, in one place.
void JobCommands::runEntryPoint(ScriptedJob job, MainWinController &document, const QVariantMap &arguments)
{
    const QUrl item = arguments.value(QStringLiteral("at")).toUrl();
    switch (job) {
    case ScriptedJob::Submit:
        document.scriptedSubmit(item);
        break;
    case ScriptedJob::StapleOnly:
        document.scriptedStapleOnly(item);
        break;
    case ScriptedJob::SignOnly:
        document.scriptedSignOnly(item);
        break;
    case ScriptedJob::Resume:
        document.scriptedResume(item.toString());
        break;
    case ScriptedJob::FetchHistory:
        // The options were checked: the page is a number of at least 0 (absent: 0).
        document.fetchHistory(arguments.value(QStringLiteral("pageToFetch")).toLongLong(),
            arguments.value(QStringLiteral("xmlOutput")).toBool());
        break;
    }
}
