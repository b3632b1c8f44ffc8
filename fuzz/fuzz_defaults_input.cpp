// kestrane-defaults' arguments for "write" (KEY [FLAG] VALUE, NUL-separated here) and the value
// as "read" prints it and the settings file keeps it.

#include "FuzzInput.h"
#include "cli/DefaultsInput.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList arguments;
    // Arguments reach the tool through the locale's decoding, as QCoreApplication::arguments has it.
    for (const QByteArray &part : FuzzInput(data, size).parts(3))
        arguments.append(QString::fromLocal8Bit(part));
    if (arguments.size() < 2)
        arguments.append(QString());

    (void)DefaultsInput::isTypeFlag(arguments.constFirst());
    const Result<QVariant> value = DefaultsInput::valueToWrite(arguments);
    if (!value.ok()) {
        require(!value.error().isEmpty());
        return 0;
    }
    const PropertyList stored = DefaultsInput::asPropertyList(value.value());
    (void)DefaultsInput::valueText(stored);
    // The settings file is XML: what is stored must read back.
    PropertyList settings = PropertyList::dictionary();
    settings.insert(arguments.constFirst(), stored);
    require(PropertyList::fromXmlOrBinary(settings.toXml()).ok());
    return 0;
}
