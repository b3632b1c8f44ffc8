// altool's replies to a credentials check, an upload (XML) and a status query (text), read as
// the altool client reads a run of it: the first byte is the exit status, the rest standard
// output, a NUL, then standard error.

#include "FuzzInput.h"
#include "job/AltoolNotaryClient.h"
#include "job/AltoolReplies.h"

namespace {

// Statuses the client tells apart ("not found yet" is 239), and a few others.
qint64 statusOf(quint8 choice)
{
    static constexpr qint64 known[] = {0, 1, 239, TavoTaskResponse::cancelledStatus, 176};
    constexpr quint8 knownCount = sizeof(known) / sizeof(known[0]);
    return choice < knownCount ? known[choice] : qint64(choice);
}

void readReplyLines(const QString &reply)
{
    const QString state = AltoolReplies::requestState(reply);
    require(state == AltoolReplies::noResult || state == state.trimmed().toLower());
    for (const auto line :
        {&AltoolReplies::logFileURL, &AltoolReplies::statusCodeLine, &AltoolReplies::statusMessageLine}) {
        const std::optional<QString> text = line(reply);
        require(!text || (*text == text->trimmed() && !text->contains(QLatin1Char('\r'))));
    }
    (void)AltoolReplies::withoutDiagnosticPrefix(reply);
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

    const AltoolReplies::UploadReply upload = AltoolReplies::uploadReply(response.outputData);
    require(!upload.requestUUID || !upload.requestUUID->isEmpty());
    readReplyLines(toolText(response.outputData));

    (void)AltoolNotaryClient::credentialsCheckFrom(response);
    const NotaryResult<UploadReceipt> receipt = AltoolNotaryClient::uploadFrom(response);
    require(!receipt.ok() || !receipt->submissionID.isEmpty());
    const NotaryResult<SubmissionStatus> status = AltoolNotaryClient::statusFrom(response);
    // A reply that cannot be read is an error to retry, never a verdict.
    require(status.ok() || !status.error().message.isEmpty());
    return 0;
}
