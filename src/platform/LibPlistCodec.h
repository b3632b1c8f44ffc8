#pragma once

#include "platform/PropertyList.h"
#include "platform/Result.h"

#include <QByteArray>

// XML and binary property lists through libplist, converted to and from PropertyList values.
namespace LibPlistCodec {

// The input passes PlistInputGuard first; libplist tells XML from binary by the "bplist00" magic.
Result<PropertyList> read(const QByteArray &bytes);
QByteArray write(const PropertyList &value, PropertyList::Format format);

} // namespace LibPlistCodec
