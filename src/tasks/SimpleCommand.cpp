/*
 * Runs one tool to its end and returns its decoded standard output, with ToolLaunch preparing the
 * launch and ChildProcess carrying it out.
 */
#include "tasks/SimpleCommand.h"

#include "tasks/ToolLaunch.h"

#include <QStringDecoder>
#include <QTextStream>

std::optional<QString> runCommandSimple(const QString &toolPath, const QStringList &arguments)
{
    ChildProcess::Launch launch = ToolLaunch::launchFor(toolPath, arguments);
    launch.errorStream = ChildProcess::ErrorStream::Inherited;

    QByteArray output;
    QByteArray unused;
    ChildProcess tool(output, unused);
    if (const int error = tool.start(launch); error != 0) {
        QTextStream(stderr) << ToolLaunch::launchErrorText(launch.executable, error) << '\n';
        return std::nullopt;
    }
    tool.collect();
    tool.reap();

    if (output.isEmpty())
        return std::nullopt;
    // Stateless decoding makes a multi-byte character cut off at the end count as an error instead
    // of being held back for a further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(output);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}
