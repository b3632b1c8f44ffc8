#pragma once

#include "platform/PropertyList.h"

#include <QByteArray>

// Writes a value in the old-style text format, indented by four spaces per level, the way
// macOS's defaults command lists a domain. Booleans become 1 and 0, numbers their text, dates a
// quoted "yyyy-MM-dd HH:mm:ss +0000"; OpenStepReader reads the result back as strings.
namespace OpenStepWriter {

QByteArray write(const PropertyList &value);

} // namespace OpenStepWriter
