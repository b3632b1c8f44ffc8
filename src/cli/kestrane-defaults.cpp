// kestrane-defaults: reads and changes Kestrane's settings file the way macOS's defaults command
// does for a domain, so that settings without a window or script property can be changed.

#include "cli/DefaultsInput.h"
#include "job/SettingsKeys.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <algorithm>

namespace {

using DefaultsInput::asPropertyList;
using DefaultsInput::valueText;

// Exit codes of the tool. A usage error, an unknown key and a failed write all end as 1; only the
// text on standard error tells them apart.
constexpr int success = 0;
constexpr int failure = 1;

const QString usage = QStringLiteral("Usage: kestrane-defaults keys\n"
                                     "       kestrane-defaults read [KEY]\n"
                                     "       kestrane-defaults write KEY [-bool|-int|-float|-string] VALUE\n"
                                     "       kestrane-defaults delete KEY\n"
                                     "Settings live in %1.\n");

// Returns the failure code so that a caller can report the message and leave in one statement.
int fail(const QString &message)
{
    QTextStream(stderr) << message << '\n';
    return failure;
}

void print(const QString &text)
{
    QTextStream out(stdout);
    out << text;
    // A newline is added only where the text does not end with one; an empty value still prints an
    // empty line.
    if (!text.endsWith(u'\n'))
        out << '\n';
}

QString missingPairMessage(const QString &key)
{
    // Both places are filled in one call, so a key that itself contains %1 or %2 is shown as
    // typed.
    return QStringLiteral("The domain/default pair of (%1, %2) does not exist")
        .arg(Defaults::domainName, key);
}

int readAll(const Defaults &defaults)
{
    const PropertyList values = defaults.userValues();
    if (values.size() == 0)
        return fail(QStringLiteral("Domain %1 does not exist: nothing is set yet, so every key has its "
                                   "default (kestrane-defaults keys lists them)")
                        .arg(Defaults::domainName));
    print(QString::fromUtf8(values.toOpenStep()));
    return success;
}

// An unset key the application reads prints its default, and says so on standard error, so a
// script reading standard output gets the value the application uses.
int readKey(const Defaults &defaults, const QString &key)
{
    const PropertyList value = defaults.userValues().value(key);
    if (!value.isNone()) {
        print(valueText(value));
        return success;
    }
    // Reached only when nothing is stored under the key. A key the catalogue does not know has no
    // default to fall back on and fails; a known one still exits with 0.
    const SettingsKeys::Setting *setting = SettingsKeys::settingFor(key);
    if (!setting)
        return fail(missingPairMessage(key));
    print(valueText(asPropertyList(setting->defaultValue)));
    QTextStream(stderr) << QStringLiteral("%1 is not set: this is its default\n").arg(key);
    return success;
}

QString defaultText(const SettingsKeys::Setting &setting)
{
    const QString text = valueText(asPropertyList(setting.defaultValue));
    // The quotes make an empty string default visible in its column.
    return setting.type == SettingsKeys::SettingType::String ? u'"' + text + u'"' : text;
}

// Every key with its type, default and meaning, in columns.
int listKeys()
{
    const QList<SettingsKeys::Setting> &settings = SettingsKeys::catalogue();
    const QStringList header{QStringLiteral("KEY"), QStringLiteral("TYPE"), QStringLiteral("DEFAULT")};
    QList<QStringList> rows{header};
    for (const SettingsKeys::Setting &setting : settings)
        rows.append({setting.key, SettingsKeys::typeName(setting.type), defaultText(setting)});
    // Each column is as wide as its longest cell, heading included, plus two blanks: were the
    // longest type name 6 characters, TYPE and the names below it would be padded to 8.
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList &row : rows) {
        for (qsizetype column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row.at(column).size());
    }
    QTextStream out(stdout);
    for (qsizetype index = 0; index < rows.size(); ++index) {
        for (qsizetype column = 0; column < header.size(); ++column)
            out << rows.at(index).at(column).leftJustified(widths[column] + 2);
        // Row 0 is the heading, so row n belongs to settings.at(n - 1). The meaning comes last and
        // needs no padding, which is why it is left out of the rows and their widths.
        out << (index == 0 ? QStringLiteral("MEANING") : settings.at(index - 1).meaning) << '\n';
    }
    return success;
}

int write(Defaults &defaults, const QStringList &arguments)
{
    // arguments: KEY VALUE, or KEY FLAG VALUE
    if (arguments.size() < 2 || arguments.size() > 3)
        return fail(usage.arg(defaults.filePath()));
    const QString &key = arguments.at(0);
    // A value that cannot be read ends the command before setValue() is reached. KEY is not
    // checked against the catalogue here.
    const Result<QVariant> value = DefaultsInput::valueToWrite(arguments);
    if (!value)
        return fail(value.error());
    if (const Result<void> written = defaults.setValue(key, value.value()); !written)
        return fail(QStringLiteral("Could not write %1: %2").arg(key, written.error()));
    return success;
}

int deleteKey(Defaults &defaults, const QString &key)
{
    // Asked first, so that deleting a key that is not set is reported as a failure.
    if (!defaults.contains(key))
        return fail(missingPairMessage(key));
    if (const Result<void> removed = defaults.remove(key); !removed)
        return fail(QStringLiteral("Could not delete %1: %2").arg(key, removed.error()));
    return success;
}

int run(const QStringList &arguments)
{
    Defaults &defaults = Defaults::standard();
    // value(0) gives an empty string when there are no arguments, which matches no command and
    // ends at the usage text. So do surplus arguments to keys, read and delete; write() counts its
    // own.
    const QString command = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    if (command == QLatin1String("keys") && rest.isEmpty())
        return listKeys();
    if (command == QLatin1String("read") && rest.isEmpty())
        return readAll(defaults);
    if (command == QLatin1String("read") && rest.size() == 1)
        return readKey(defaults, rest.at(0));
    if (command == QLatin1String("write"))
        return write(defaults, rest);
    if (command == QLatin1String("delete") && rest.size() == 1)
        return deleteKey(defaults, rest.at(0));
    return fail(usage.arg(defaults.filePath()));
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object must exist before arguments() is called; mid(1) drops the program's
    // name.
    const QCoreApplication application(argc, argv);
    return run(QCoreApplication::arguments().mid(1));
}
