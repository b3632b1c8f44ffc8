#pragma once

#include <QByteArray>
#include <QByteArrayView>

// A block of data appended to a file or a Mach-O slice: the data, its length as a 64-bit
// little-endian number and an 8-byte magic. Readers that go by offsets (Mach-O loaders, xar)
// ignore such trailing bytes; the simulator peels them off from the end.
namespace TrailerBlock {

inline constexpr QByteArrayView SignatureMagic{"KSIMSIG1"};
inline constexpr QByteArrayView TicketMagic{"KSIMTKT1"};

struct Split {
    QByteArray content; // the bytes before the block (all of them when there is none)
    QByteArray block; // empty when there is none
    bool found = false;
};

Split split(const QByteArray &bytes, QByteArrayView magic);
QByteArray append(const QByteArray &content, const QByteArray &block, QByteArrayView magic);

} // namespace TrailerBlock
