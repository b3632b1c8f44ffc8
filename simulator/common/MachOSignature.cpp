/*
 * Takes a Mach-O file apart into slices, each split into its content and its signature block, and
 * puts it together again with other blocks. The split lets a caller replace records without
 * touching the code, because assemble appends them to the bare content.
 */
#include "MachOSignature.h"

#include "TrailerBlock.h"

#include <QFile>

namespace MachOSignature {

Result<File> parse(const QByteArray &bytes)
{
    auto layout = MachO::parse(bytes);
    if (!layout)
        return Result<File>::failure(layout.error());
    File file;
    file.layout = layout.value();
    for (const MachO::Slice &slice : file.layout.slices) {
        const TrailerBlock::Split split =
            TrailerBlock::split(bytes.mid(slice.offset, slice.size), TrailerBlock::SignatureMagic);
        file.slices.append(SliceCode{slice, split.content, split.block});
    }
    return file;
}

Result<File> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<File>::failure(file.errorString());
    return parse(file.readAll());
}

QByteArray assemble(const File &file, const QList<QByteArray> &records)
{
    QList<QByteArray> sliceBytes;
    QList<MachO::Slice> slices;
    for (qsizetype i = 0; i < file.slices.size(); ++i) {
        const SliceCode &code = file.slices[i];
        // A list shorter than the slices yields empty records, leaving the remaining slices
        // unsigned.
        const QByteArray record = records.value(i);
        sliceBytes.append(record.isEmpty()
                ? code.content
                : TrailerBlock::append(code.content, record, TrailerBlock::SignatureMagic));
        slices.append(code.slice);
    }
    // A thin file has no table, so its one slice is the whole result.
    if (!file.layout.universal)
        return sliceBytes.value(0);
    return MachO::assembleUniversal(slices, sliceBytes);
}

} // namespace MachOSignature
