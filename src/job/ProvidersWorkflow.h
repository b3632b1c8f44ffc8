#pragma once

#include "job/NotaryClient.h"

#include <QList>
#include <QString>

#include <memory>

class JobContext;
class Operation;

// Choosing the provider short name from the teams the notary client lists for the account, in the
// provider sheet, and the help sheets of the credential fields.
class ProvidersWorkflow final {
public:
    static void doListProviderShortnames(JobContext &job);
    static void listProviderShortnames(JobContext &job);
    static void doAppPassHelp(JobContext &job);
    static void doTeamProviderHelp(JobContext &job);

    // What the sheet shows for the client's answer: a message (title and text) or the chooser.
    struct SheetContent {
        QString title; // empty: the chooser
        QString text;
        QList<Provider> providers;
        bool emptiesProviderField = false; // a single team needs no short name
    };
    static SheetContent sheetContentFor(const NotaryResult<QList<Provider>> &answer);

private:
    using Shown = std::shared_ptr<QList<Provider>>;
    static void present(JobContext &job, const NotaryResult<QList<Provider>> &answer, const Shown &shown);
    static void endProviderSheet(JobContext &job, const std::shared_ptr<Operation> &operation,
        const Shown &shown, int returnCode, int selectedEntry);
};
