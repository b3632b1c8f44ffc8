#include "tasks/ToolLaunch.h"

#include "platform/SystemRoot.h"

#include <QFile>

#include <system_error>

namespace ToolLaunch {

ChildProcess::Launch launchFor(const QString &path, const QStringList &args)
{
    ChildProcess::Launch launch;
    launch.executable = QFile::encodeName(SystemRoot::resolve(path));
    launch.arguments.reserve(args.size() + 1);
    launch.arguments.append(QFile::encodeName(path));
    for (const QString &arg : args)
        launch.arguments.append(arg.toUtf8());
    return launch;
}

QString launchErrorText(const QByteArray &executable, int error)
{
    return QStringLiteral("The tool at %1 could not be launched: %2")
        .arg(QFile::decodeName(executable), QString::fromLocal8Bit(std::generic_category().message(error)));
}

} // namespace ToolLaunch
