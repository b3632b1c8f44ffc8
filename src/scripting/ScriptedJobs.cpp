#include "job/MainWinController.h"
#include "scripting/JobCommands.h"

#include <algorithm>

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
    case ScriptedJob::FetchHistory:
        document.fetchHistory(
            std::max<qint64>(arguments.value(QStringLiteral("pageToFetch")).toLongLong(), 0),
            arguments.value(QStringLiteral("xmlOutput")).toBool());
        break;
    }
}
