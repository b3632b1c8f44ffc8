/*
 * Adds a block to the end of some bytes and takes it off again. Only the last magic is looked at,
 * so stacked blocks come off in reverse order.
 */
#include "TrailerBlock.h"

#include <QtEndian>

#include <array>

namespace TrailerBlock {
namespace {
constexpr qsizetype MagicSize = 8;
constexpr qsizetype FooterSize = 16;
} // namespace

Split split(const QByteArray &bytes, QByteArrayView magic)
{
    Split result;
    result.content = bytes;
    if (bytes.size() < FooterSize || QByteArrayView(bytes).last(MagicSize) != magic)
        return result;
    const quint64 length = qFromLittleEndian<quint64>(bytes.constData() + bytes.size() - FooterSize);
    // Compared unsigned before the cast, so a huge length cannot turn negative. With 136 bytes and
    // a length of 20, the block starts at 136 - 16 - 20 = 100.
    if (length > quint64(bytes.size() - FooterSize))
        return result;
    const qsizetype start = bytes.size() - FooterSize - qsizetype(length);
    result.content = bytes.left(start);
    result.block = bytes.mid(start, qsizetype(length));
    result.found = true;
    return result;
}

QByteArray append(const QByteArray &content, const QByteArray &block, QByteArrayView magic)
{
    std::array<char, 8> length{};
    qToLittleEndian(quint64(block.size()), length.data());
    QByteArray out = content;
    out.reserve(content.size() + block.size() + FooterSize);
    out.append(block);
    out.append(length.data(), length.size());
    out.append(magic.data(), magic.size());
    return out;
}

} // namespace TrailerBlock
