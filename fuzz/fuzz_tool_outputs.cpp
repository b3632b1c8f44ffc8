// What the tools print, as the job reads it: hdiutil's attach report, spctl's assessments,
// codesign's display, file's verdict, stapler's failures, security's identity listing and altool's
// version banner. The
// first byte is the exit status; the rest is standard output, a NUL, then standard error.

#include "FuzzInput.h"
#include "job/SignableScanner.h"
#include "job/SigningIdentities.h"
#include "job/Stapling.h"
#include "job/VerdictCheck.h"
#include "tasks/AltoolCommands.h"
#include "tasks/HdiutilCommands.h"
#include "tasks/SpctlCommands.h"

namespace {

// Statuses the job tells apart, and a few others.
qint64 statusOf(quint8 choice)
{
    static constexpr qint64 known[] = {
        0, 1, 3, 65, 239, TavoTaskResponse::cancelledStatus, TavoTaskResponse::launchFailedStatus, -1};
    constexpr quint8 knownCount = sizeof(known) / sizeof(known[0]);
    return choice < knownCount ? known[choice] : qint64(choice);
}

void readAsTools(const TavoTaskResponse &response)
{
    const std::optional<QString> mountPoint = HdiutilCommands::mountPoint(response);
    // A volume's name may end in a space or a line break: only the line's own end is taken off.
    require(!mountPoint || !mountPoint->isEmpty());
    (void)SpctlCommands::packageKeepsSignature(response);
    (void)SpctlCommands::stapleCheckResult(response);
    (void)SpctlCommands::hasAcceptedLine(response.outputOrErrorString().value_or(QString()));
    const QString cdhash = VerdictCheck::cdhashFrom(response.outputString().value_or(QString()));
    require(cdhash == cdhash.toLower());
    (void)SignableScanner::isMachOVerdict(QStringLiteral("/item"), response);
    (void)Stapling::ticketNotPublished(response);
    (void)Stapling::staplerFailureMessage(response);
    const SigningIdentityLists identities = parseSigningIdentities(response.outputString());
    require(!identities.identities.isEmpty());
    (void)AltoolCommands::majorVersion(response);
    (void)AltoolCommands::keychainItemMissing(response);
    (void)response.fileLogString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    TavoTaskResponse response;
    response.status = statusOf(input.takeByte());
    const QList<QByteArray> streams = input.parts(2);
    response.outputData = streams.first();
    if (streams.size() == 2)
        response.errorData = streams.last();
    readAsTools(response);
    return 0;
}
