#pragma once

#include "FuzzInput.h"

#include <QVariant>
#include <QVariantList>

// D-Bus values of every shape a script can send, made from fuzz bytes: each basic type, texts,
// paths and signatures, variants, arrays, maps and structures, nested a few levels deep. Only
// values a bus would carry are made (texts without NUL, valid paths and signatures), since the
// bus refuses any other message before it reaches Kestrane.
namespace DBusValues {

// Registers the container types made here, and Kestrane's own.
void registerTypes();

QVariant valueFrom(FuzzInput &input, int depth = 0);
// Values until the input runs out, at most maxCount.
QVariantList valuesFrom(FuzzInput &input, qsizetype maxCount);

} // namespace DBusValues
