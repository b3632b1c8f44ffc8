// altool's replies to an upload (XML) and to a status query (text), and its error texts.

#include "FuzzInput.h"
#include "job/AltoolReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzInput(data, size).rest();

    const AltoolReplies::UploadReply upload = AltoolReplies::uploadReply(bytes);
    require(!upload.requestUUID || !upload.requestUUID->isEmpty());

    const QString reply = toolText(bytes);
    const QString state = AltoolReplies::requestState(reply);
    require(state == AltoolReplies::noResult || state == state.trimmed().toLower());
    for (const auto line :
        {&AltoolReplies::logFileURL, &AltoolReplies::statusCodeLine, &AltoolReplies::statusMessageLine}) {
        const std::optional<QString> text = line(reply);
        require(!text || (*text == text->trimmed() && !text->contains(QLatin1Char('\r'))));
    }
    (void)AltoolReplies::withoutDiagnosticPrefix(reply);
    return 0;
}
