#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One finished run of a program: exit status (-1 when it did not finish normally) and output.
struct ToolRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// A program built into $KESTRANE_BUILD_DIR/simulator/bin.
QString simulatorProgram(const QString &name);

ToolRun runProgram(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
    const QString &workingDirectory = {}, const QByteArray &standardInput = {});
