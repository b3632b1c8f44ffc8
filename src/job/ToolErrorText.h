#pragma once

#include "tasks/TavoTaskResponse.h"

#include <QString>

// "Error N WHAT: STDERR", or "Error N WHAT." when the tool wrote nothing to standard error;
// what is the phrase after the number ("in ditto", "fetching info"). The standard error is quoted
// without its closing line break.
inline QString toolErrorText(const QString &what, const TavoTaskResponse &response)
{
    const QString error = response.errorString().value_or(QString()).trimmed();
    if (error.isEmpty())
        return QStringLiteral("Error %1 %2.").arg(response.status).arg(what);
    return QStringLiteral("Error %1 %2: %3").arg(response.status).arg(what, error);
}
