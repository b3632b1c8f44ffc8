/*
 * Checks the options of a script command against a table of the keys it takes and the kind of
 * value each needs. check builds the list for the command and its receiver, then looks up and
 * converts the given entries one at a time. The first entry that fails ends the check with a
 * refusal and no options, so a caller never gets a half-filled map. Options left out are not an
 * error and are not filled in with defaults.
 */
#include "scripting/JobOptions.h"

#include "scripting/ScriptValues.h"

#include <QHash>

namespace JobOptions {

namespace {

enum class Kind { Boolean, UnsignedInteger, Text };

struct Option {
    QString key;
    Kind kind;
};

const Option showingDialogs{QStringLiteral("showingDialogs"), Kind::Boolean};
const Option closing{closingDocument, Kind::Boolean};

// What each command takes; the application's job commands also take closingDocument.
QList<Option> optionsOf(const QString &member, Receiver receiver)
{
    static const QHash<QString, QList<Option>> taken = {
        {QStringLiteral("SubmitForNotarizing"),
            {showingDialogs, {QStringLiteral("skippingStapling"), Kind::Boolean}}},
        {QStringLiteral("StapleOnly"), {showingDialogs}},
        {QStringLiteral("SignOnly"), {showingDialogs}},
        {QStringLiteral("ResumeSubmission"), {showingDialogs}},
        {QStringLiteral("FetchHistory"),
            {{QStringLiteral("pageToFetch"), Kind::UnsignedInteger},
                {QStringLiteral("xmlOutput"), Kind::Boolean}}},
        {QStringLiteral("PrepareForNotarizing"), {{QStringLiteral("signingIdentity"), Kind::Text}}},
    };
    // This is a copy, so appending closing below leaves the shared static table as it is. A member
    // missing from the table starts with an empty list.
    QList<Option> options = taken.value(member);
    const bool opensDocument = member != QLatin1String("PrepareForNotarizing");
    if (receiver == Receiver::Application && opensDocument)
        options.append(closing);
    return options;
}

// Returns the value in the type the job reads, or nothing when it does not fit the kind. Text must
// already be a string; a number is not turned into one.
std::optional<QVariant> converted(Kind kind, const QVariant &value)
{
    switch (kind) {
    case Kind::Boolean:
        if (const std::optional<bool> on = ScriptValues::toBoolean(value))
            return *on;
        break;
    case Kind::UnsignedInteger:
        if (const std::optional<qint64> number = ScriptValues::toUnsignedInteger(value))
            return qlonglong(*number);
        break;
    case Kind::Text:
        if (value.metaType() == QMetaType::fromType<QString>())
            return value;
        break;
    }
    return std::nullopt;
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Boolean:
        return QStringLiteral("a boolean");
    case Kind::UnsignedInteger:
        return QStringLiteral("an unsigned integer");
    case Kind::Text:
        break;
    }
    return QStringLiteral("a text");
}

} // namespace

Checked check(const QString &member, Receiver receiver, const QVariantMap &given)
{
    const QList<Option> taken = optionsOf(member, receiver);
    Checked checked;
    // A QVariantMap is walked in key order, so of several bad entries the one with the lowest key
    // is reported, not the one the script wrote first.
    for (auto entry = given.cbegin(); entry != given.cend(); ++entry) {
        const auto option = std::find_if(
            taken.cbegin(), taken.cend(), [&entry](const Option &each) { return each.key == entry.key(); });
        // Keys are compared exactly, case included. StapleOnly with pageToFetch ends here with "No
        // such option: pageToFetch", although FetchHistory takes that key.
        if (option == taken.cend())
            return {{}, ScriptError::wrongArgument(QStringLiteral("No such option: %1").arg(entry.key()))};
        // The value stored is the converted one, not the one received. A signingIdentity of 5
        // fails here with "Option signingIdentity takes a text".
        const std::optional<QVariant> value = converted(option->kind, entry.value());
        if (!value)
            return {{},
                ScriptError::wrongArgument(
                    QStringLiteral("Option %1 takes %2").arg(entry.key(), kindName(option->kind)))};
        checked.options.insert(entry.key(), *value);
    }
    return checked;
}

} // namespace JobOptions
