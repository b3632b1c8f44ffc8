// notarytool's replies (--output-format json) to submit, info, history, log and store-credentials,
// read as the notarytool client reads a run of it: the first byte is the exit status, the rest
// standard output, a NUL, then standard error. Each reply is read twice, under the exit status
// given and under 0, since the JSON alone says what came back.

#include "FuzzInput.h"
#include "job/NotarytoolReplies.h"
#include "job/SubmissionTexts.h"

#include <QJsonDocument>

namespace {

// Statuses worth telling apart: success, notarytool's error status, a cancelled run, a crash.
qint64 statusOf(quint8 choice)
{
    static constexpr qint64 known[] = {0, 1, TavoTaskResponse::cancelledStatus, 134};
    constexpr quint8 knownCount = sizeof(known) / sizeof(known[0]);
    return choice < knownCount ? known[choice] : qint64(choice);
}

template <typename T> bool hasMessage(const NotaryResult<T> &result)
{
    return result.ok() || !result.error().message.isEmpty();
}

// The same reply under the exit status given and under 0: both read, or neither, and alike.
template <typename T, typename Same>
void requireJudgedByJson(const NotaryResult<T> &given, const NotaryResult<T> &succeeded, Same same)
{
    require(given.ok() == succeeded.ok());
    require(!given.ok() || same(*given, *succeeded));
    require(hasMessage(given) && hasMessage(succeeded));
}

void readObject(const QByteArray &output)
{
    const std::optional<QJsonObject> object = NotarytoolReplies::jsonObjectIn(output);
    // Output that is one object and nothing else is that object.
    QJsonParseError error{};
    const QJsonDocument whole = QJsonDocument::fromJson(output, &error);
    if (error.error == QJsonParseError::NoError && whole.isObject())
        require(object && *object == whole.object());
}

void readSubmit(const TavoTaskResponse &response, const TavoTaskResponse &succeeded)
{
    const NotaryResult<UploadReceipt> given = NotarytoolReplies::submitFrom(response);
    require(!given.ok() || !given->submissionID.isEmpty());
    requireJudgedByJson(
        given, NotarytoolReplies::submitFrom(succeeded), [](const UploadReceipt &a, const UploadReceipt &b) {
            return a.submissionID == b.submissionID && a.message == b.message;
        });
}

void readInfo(const TavoTaskResponse &response, const TavoTaskResponse &succeeded)
{
    const NotaryResult<SubmissionStatus> given = NotarytoolReplies::infoFrom(response);
    if (given.ok()) {
        // A verdict is the one the JSON names.
        const std::optional<QJsonObject> object = NotarytoolReplies::jsonObjectIn(response.outputData);
        require(object.has_value());
        const std::optional<SubmissionStatus::State> named =
            SubmissionTexts::stateNamed(object->value(QStringLiteral("status")).toString());
        require(named && *named == given->state);
    }
    requireJudgedByJson(given, NotarytoolReplies::infoFrom(succeeded),
        [](const SubmissionStatus &a, const SubmissionStatus &b) {
            return a.state == b.state && a.text == b.text;
        });
}

void readHistory(const TavoTaskResponse &response, const TavoTaskResponse &succeeded)
{
    const NotaryResult<QList<HistoryEntry>> given = NotarytoolReplies::historyFrom(response);
    if (given.ok()) {
        for (const HistoryEntry &entry : *given)
            require(!entry.submissionID.isEmpty());
    }
    requireJudgedByJson(given, NotarytoolReplies::historyFrom(succeeded),
        [](const QList<HistoryEntry> &a, const QList<HistoryEntry> &b) {
            if (a.size() != b.size())
                return false;
            for (qsizetype index = 0; index < a.size(); ++index) {
                if (a[index].submissionID != b[index].submissionID || a[index].status != b[index].status)
                    return false;
            }
            return true;
        });
}

void readLog(const TavoTaskResponse &response, const TavoTaskResponse &succeeded)
{
    const NotaryResult<QByteArray> given = NotarytoolReplies::logFrom(response);
    if (given.ok()) {
        // The log handed on is JSON again, with its job id.
        const QJsonDocument log = QJsonDocument::fromJson(*given);
        require(log.isObject() && log.object().value(QStringLiteral("jobId")).isString());
    }
    requireJudgedByJson(given, NotarytoolReplies::logFrom(succeeded),
        [](const QByteArray &a, const QByteArray &b) { return a == b; });
}

void readFailure(const TavoTaskResponse &response)
{
    const NotaryError error = NotarytoolReplies::errorFrom(response, QStringLiteral("fetching info"));
    require(!error.message.isEmpty() && error.code == response.status);
    const std::optional<NotaryError> stored = NotarytoolReplies::storeCredentialsFrom(response);
    require(stored.has_value() == (response.status != 0));
    require(!stored || !stored->message.isEmpty());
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
    TavoTaskResponse succeeded = response;
    succeeded.status = 0;

    readObject(response.outputData);
    readSubmit(response, succeeded);
    readInfo(response, succeeded);
    readHistory(response, succeeded);
    readLog(response, succeeded);
    readFailure(response);
    return 0;
}
