#pragma once

#include "MachO.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QList>

// The signature blocks of a Mach-O file's slices (see Signature.h).
namespace MachOSignature {

struct SliceCode {
    MachO::Slice slice;
    QByteArray content; // the slice without its signature block
    QByteArray record; // empty when the slice is unsigned
};

struct File {
    MachO::Layout layout;
    QList<SliceCode> slices;
};

Result<File> parse(const QByteArray &bytes);
Result<File> read(const QString &path);

// The file again, with every slice's content followed by the given record (an empty record
// leaves the slice unsigned).
QByteArray assemble(const File &file, const QList<QByteArray> &records);

} // namespace MachOSignature
