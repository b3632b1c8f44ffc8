/*
 * Runs a program to its end and collects its exit status and output, leaving the status at -1 when
 * it crashed, could not start or ran past the time limit.
 */
#include "ToolRun.h"

#include <QProcess>

namespace {
constexpr int RunTimeoutMs = 120 * 1000;
}

QString simulatorProgram(const QString &name)
{
    return qEnvironmentVariable("KESTRANE_BUILD_DIR") + QStringLiteral("/simulator/bin/") + name;
}

ToolRun runProgram(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment, const QString &workingDirectory, const QByteArray &standardInput)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    // Closing the channel after the text gives the program its end of input.
    if (!standardInput.isEmpty()) {
        process.write(standardInput);
        process.closeWriteChannel();
    }
    ToolRun run;
    // Also taken when the program could not start; err then holds QProcess's text, not the
    // program's.
    if (!process.waitForFinished(RunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = process.errorString().toUtf8();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    return run;
}
