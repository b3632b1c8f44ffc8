// The simulated altool: the notary service's command-line client.
#include "AltoolArguments.h"
#include "AltoolSession.h"
#include "Diagnostics.h"
#include "Scenario.h"

#include <QCoreApplication>

#include <cstdio>

namespace {
const int usageStatus = 1;
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const Scenario scenario = Scenario::current();
    QString error;
    const std::optional<AltoolArguments> arguments =
        AltoolArguments::parse(application.arguments().mid(1), &error);
    if (const std::optional<ToolFailure> failure =
            scenario.failureFor(QStringLiteral("altool"), arguments ? arguments->file : QString())) {
        fputs(failure->standardError.toUtf8().constData(), stderr);
        return failure->status;
    }
    if (!arguments) {
        Diagnostics::printLine(QStringLiteral("altool"),
            QStringLiteral("*** Error: %1 Run altool -h for its usage.").arg(error));
        return usageStatus;
    }
    return AltoolSession(*arguments, scenario).run();
}
