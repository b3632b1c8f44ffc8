#pragma once

#include "job/ScriptCommand.h"

// A script command that keeps what the job answered.
class RecordingScriptCommand final : public ScriptCommand {
public:
    void suspendExecution() override { suspended = true; }
    void setScriptErrorNumber(int number) override { errorNumber = number; }
    void setScriptErrorString(const QString &text) override { errorString = text; }
    void setScriptErrorOffendingObjectDescriptor(const QString &text) override { offendingObject = text; }
    void resumeExecutionWithResult(const std::optional<QVariant> &value) override
    {
        ++resumed;
        result = value;
    }

    bool suspended = false;
    int errorNumber = 0;
    QString errorString;
    QString offendingObject;
    int resumed = 0;
    std::optional<QVariant> result;
};
