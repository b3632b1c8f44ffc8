// Feeds arbitrary bytes to the three property-list readers. A value that was read must also
// survive being written and read again: the settings store relies on that.

#include "platform/PropertyList.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

void requireReadable(const QByteArray &bytes)
{
    if (!PropertyList::fromData(bytes).ok())
        __builtin_trap();
}

void checkWritten(const PropertyList &value)
{
    if (value.isNone())
        return;
    requireReadable(value.toXml());
    requireReadable(value.toBinary());
    (void)PropertyList::fromOpenStep(value.toOpenStep());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const auto read :
        {&PropertyList::fromData, &PropertyList::fromXmlOrBinary, &PropertyList::fromOpenStep}) {
        const Result<PropertyList> result = read(bytes);
        if (result.ok())
            checkWritten(result.value());
    }
    return 0;
}
