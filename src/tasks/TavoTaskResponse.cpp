#include "tasks/TavoTaskResponse.h"

#include <QStringDecoder>

namespace {
// UTF-8 when valid, else ASCII (bytes above 127 become U+FFFD); absent when empty.
std::optional<QString> decode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    text.clear();
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        text.append(code < 128 ? QChar(char16_t(code)) : QChar(QChar::ReplacementCharacter));
    }
    return text;
}

QString orNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("(null)");
}
} // namespace

std::optional<QString> TavoTaskResponse::outputString() const
{
    return decode(outputData);
}

std::optional<QString> TavoTaskResponse::errorString() const
{
    return decode(errorData);
}

std::optional<QString> TavoTaskResponse::outputOrErrorString() const
{
    return outputData.isEmpty() ? errorString() : outputString();
}

QString TavoTaskResponse::fileLogString() const
{
    return QStringLiteral("Result for %1 %2\nTermination status: %3\nStandardOut: %4\nStandardError: %5")
        .arg(path, args.join(QLatin1Char(' ')), QString::number(status), orNull(outputString()),
            orNull(errorString()));
}
