/*
 * Reads and builds Mach-O images held in byte arrays. Parsing starts at the magic number and then
 * takes either the thin path, which yields one slice for the whole file, or the universal path,
 * which walks a table and checks each slice's range before looking inside it. Building goes the
 * other way: Writer collects load commands, buildThin puts a header before them and pads to fixed
 * offsets, and assembleUniversal puts a table before finished slices. Both directions depend on
 * the universal table being big-endian while the headers inside the slices are little-endian.
 */
#include "MachO.h"

#include <QFile>
#include <QtEndian>

#include <array>

namespace MachO {
namespace {

constexpr quint32 MagicThin64 = 0xfeedfacf;
constexpr quint32 MagicThin32 = 0xfeedface;
constexpr quint32 MagicFat = 0xcafebabe;
constexpr quint32 MagicFat64 = 0xcafebabf;
// Java class files share the fat magic; their version number is far above any arch count.
constexpr quint32 MaxFatArchitectures = 30;
constexpr int HeaderSize64 = 32;
constexpr int FatHeaderSize = 8;
constexpr int FatArchSize = 20;
constexpr int FatArch64Size = 32;

constexpr quint32 CpuArchAbi64 = 0x01000000;
constexpr quint32 CpuTypeX86 = 7;
constexpr quint32 CpuTypeArm = 12;
constexpr quint32 CpuSubtypeX86_64All = 3;
constexpr quint32 CpuSubtypeArm64All = 0;
constexpr quint32 CpuSubtypeArm64E = 2;
constexpr quint32 CpuSubtypeMask = 0x00ffffff;

constexpr quint32 PageSize = 0x4000;
// A power of two: 1 << 14 is 16384, the same as PageSize, so slices start on page boundaries.
constexpr quint32 UniversalAlignmentShift = 14;

// Load commands.
constexpr quint32 LcSegment64 = 0x19;
constexpr quint32 LcSymtab = 0x2;
constexpr quint32 LcDysymtab = 0xb;
constexpr quint32 LcLoadDylib = 0xc;
constexpr quint32 LcIdDylib = 0xd;
constexpr quint32 LcLoadDylinker = 0xe;
constexpr quint32 LcUuid = 0x1b;
constexpr quint32 LcBuildVersion = 0x32;
constexpr quint32 LcMain = 0x80000028;

constexpr quint32 MhNoUndefs = 0x1;
constexpr quint32 MhDyldLink = 0x4;
constexpr quint32 MhTwoLevel = 0x80;
constexpr quint32 MhPie = 0x200000;
constexpr quint32 MhNoReexportedDylibs = 0x100000;

constexpr quint32 PlatformMacOS = 1;
constexpr quint32 MinimumOS = 0x000b0000; // 11.0
constexpr quint32 SdkVersion = 0x000e0000; // 14.0
// __PAGEZERO covers the 4 GiB below this address, so an executable's __TEXT begins right above it.
constexpr quint64 ExecutableBase = 0x100000000ULL;
constexpr quint32 StackSize = 0;

// None of the three readers checks bounds: the caller must know that the whole value lies within
// b.
quint32 readBig32(const QByteArray &b, qint64 at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}
quint64 readBig64(const QByteArray &b, qint64 at)
{
    return qFromBigEndian<quint64>(b.constData() + at);
}
quint32 readLittle32(const QByteArray &b, qint64 at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// Little-endian writer for load commands.
class Writer {
public:
    void u32(quint32 v)
    {
        std::array<char, 4> raw{};
        qToLittleEndian(v, raw.data());
        m_bytes.append(raw.data(), raw.size());
    }
    void u64(quint64 v)
    {
        std::array<char, 8> raw{};
        qToLittleEndian(v, raw.data());
        m_bytes.append(raw.data(), raw.size());
    }
    void name16(const char *name)
    {
        // Names fill exactly 16 bytes. The resize pads a short name with zeros and would cut a
        // longer one.
        QByteArray n(name);
        n.resize(16, '\0');
        m_bytes.append(n);
    }
    void padded(const QByteArray &text, int size)
    {
        QByteArray t = text;
        // The resize cuts as well as pads, so size must leave room for the text and its
        // terminating zero; paddedCommandSize provides for both.
        t.resize(size, '\0');
        m_bytes.append(t);
    }
    void append(const QByteArray &b) { m_bytes.append(b); }
    QByteArray bytes() const { return m_bytes; }
    int size() const { return int(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

struct Segment {
    const char *name;
    quint64 vmaddr;
    quint64 vmsize;
    quint64 fileoff;
    quint64 filesize;
    quint32 prot;
};

// Writes the 72-byte segment command only. Its size field already counts 80 bytes for each
// section, so the caller must write that many section records directly after it.
void segment(Writer &w, const Segment &s, int sections)
{
    w.u32(LcSegment64);
    w.u32(quint32(72 + 80 * sections));
    w.name16(s.name);
    w.u64(s.vmaddr);
    w.u64(s.vmsize);
    w.u64(s.fileoff);
    w.u64(s.filesize);
    // Maximum and initial protection, kept equal.
    w.u32(s.prot);
    w.u32(s.prot);
    w.u32(quint32(sections));
    w.u32(0);
}

void textSection(Writer &w, quint64 addr, quint64 size, quint32 offset)
{
    constexpr quint32 PureInstructions = 0x80000400;
    // 2^4 = 16 bytes, which agrees with buildThin rounding the code's place down to a multiple of
    // 16.
    constexpr quint32 AlignmentShift = 4;
    w.name16("__text");
    w.name16("__TEXT");
    w.u64(addr);
    w.u64(size);
    w.u32(offset);
    w.u32(AlignmentShift);
    w.u32(0);
    w.u32(0);
    w.u32(PureInstructions);
    w.u32(0);
    w.u32(0);
    w.u32(0);
}

// Adds one byte for the terminating zero and rounds up to a multiple of 8, as 64-bit load commands
// need. For "/usr/lib/dyld" with 12 fixed bytes: 12 + 13 + 1 = 26, which becomes 32.
int paddedCommandSize(int fixed, const QByteArray &text)
{
    return (fixed + int(text.size()) + 1 + 7) / 8 * 8;
}

void dylibCommand(Writer &w, quint32 command, const QByteArray &name)
{
    constexpr int Fixed = 24;
    const int size = paddedCommandSize(Fixed, name);
    constexpr quint32 Timestamp = 2;
    constexpr quint32 CurrentVersion = 0x10000;
    w.u32(command);
    w.u32(quint32(size));
    // The name's offset from the start of the command; the text follows the fixed fields directly.
    w.u32(Fixed);
    w.u32(Timestamp);
    w.u32(CurrentVersion);
    w.u32(CurrentVersion);
    w.padded(name, size - Fixed);
}

QByteArray codeBytes(const QString &architecture)
{
    // A return from main: "xor eax,eax; ret" or "mov w0,#0; ret".
    if (architecture == QLatin1String("arm64"))
        return QByteArray::fromHex("00008052c0035fd6");
    return QByteArray::fromHex("31c0c3");
}

// Uses neither time nor randomness, so building the same fixture twice gives identical bytes.
QByteArray uuidFor(const QString &architecture, FileType type, const QString &installName)
{
    const QByteArray seed = architecture.toUtf8() + char('0' + int(type)) + installName.toUtf8();
    QByteArray uuid = seed.leftJustified(16, '\x5a', true);
    for (int i = 0; i < seed.size(); ++i)
        uuid[i % 16] = char(uuid[i % 16] ^ seed[i]);
    return uuid;
}

// A name other than exactly "arm64" is built as x86_64. cpuSubtypeOf and codeBytes make the same
// choice, which keeps the header and the code in agreement.
quint32 cpuTypeOf(const QString &architecture)
{
    return CpuArchAbi64 | (architecture == QLatin1String("arm64") ? CpuTypeArm : CpuTypeX86);
}

quint32 cpuSubtypeOf(const QString &architecture)
{
    return architecture == QLatin1String("arm64") ? CpuSubtypeArm64All : CpuSubtypeX86_64All;
}

quint32 fileTypeValue(FileType type)
{
    switch (type) {
    case FileType::Executable:
        return 2;
    case FileType::DynamicLibrary:
        return 6;
    case FileType::Bundle:
        return 8;
    }
    return 2;
}

// Reads the table of a universal file; wide selects the variant with 64-bit offsets and sizes. One
// bad entry fails the whole file, so a returned layout has no partly checked slices.
Result<Layout> parseFat(const QByteArray &bytes, bool wide)
{
    if (bytes.size() < FatHeaderSize)
        return Result<Layout>::failure(QStringLiteral("truncated universal header"));
    const quint32 count = readBig32(bytes, 4);
    const int entrySize = wide ? FatArch64Size : FatArchSize;
    // The table must fit completely before its entries are read: two 20-byte entries need 8 + 40 =
    // 48 bytes. The product is computed in 64 bits.
    if (count == 0 || count > MaxFatArchitectures || bytes.size() < FatHeaderSize + qint64(count) * entrySize)
        return Result<Layout>::failure(QStringLiteral("not a universal binary"));
    Layout layout;
    layout.universal = true;
    for (quint32 i = 0; i < count; ++i) {
        const qint64 at = FatHeaderSize + qint64(i) * entrySize;
        Slice slice;
        slice.cpuType = readBig32(bytes, at);
        slice.cpuSubtype = readBig32(bytes, at + 4);
        // An unsigned 64-bit value too large for qint64 turns negative here, and the range check
        // below rejects it.
        slice.offset = qint64(wide ? readBig64(bytes, at + 8) : readBig32(bytes, at + 8));
        slice.size = qint64(wide ? readBig64(bytes, at + 16) : readBig32(bytes, at + 12));
        slice.alignment = readBig32(bytes, at + (wide ? 24 : 16));
        // Subtracting the size, instead of adding it to the offset, cannot overflow. A size larger
        // than the file makes the right side negative, which a non-negative offset always exceeds.
        if (slice.offset < 0 || slice.size < HeaderSize64 || slice.offset > bytes.size() - slice.size)
            return Result<Layout>::failure(QStringLiteral("truncated architecture slice"));
        const QByteArray head = bytes.mid(slice.offset, HeaderSize64);
        if (readLittle32(head, 0) != MagicThin64 && readLittle32(head, 0) != MagicThin32)
            return Result<Layout>::failure(QStringLiteral("architecture slice is not Mach-O"));
        slice.fileType = readLittle32(head, 12);
        // The name comes from the table's CPU fields; the slice's own header supplies just the
        // magic and the file type.
        slice.architecture = architectureName(slice.cpuType, slice.cpuSubtype);
        layout.slices.append(slice);
    }
    return layout;
}

} // namespace

bool hasMachOMagic(const QByteArray &head)
{
    // Eight bytes cover the magic and, for a universal file, the architecture count.
    if (head.size() < 8)
        return false;
    const quint32 little = readLittle32(head, 0);
    if (little == MagicThin64 || little == MagicThin32)
        return true;
    const quint32 big = readBig32(head, 0);
    // A Java 8 class file has 52 in the place of the count, which is above 30, so it is refused.
    return (big == MagicFat || big == MagicFat64) && readBig32(head, 4) > 0
        && readBig32(head, 4) <= MaxFatArchitectures;
}

bool isMachOFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return hasMachOMagic(file.read(8));
}

Result<Layout> parse(const QByteArray &bytes)
{
    if (!hasMachOMagic(bytes))
        return Result<Layout>::failure(QStringLiteral("not a Mach-O file"));
    const quint32 big = readBig32(bytes, 0);
    // The magic check has passed, so whatever is not universal from here on is a thin file.
    if (big == MagicFat || big == MagicFat64)
        return parseFat(bytes, big == MagicFat64);
    if (bytes.size() < HeaderSize64)
        return Result<Layout>::failure(QStringLiteral("truncated Mach-O header"));
    Slice slice;
    slice.cpuType = readLittle32(bytes, 4);
    slice.cpuSubtype = readLittle32(bytes, 8);
    slice.fileType = readLittle32(bytes, 12);
    // The single slice spans the whole file; its offset and alignment stay 0.
    slice.size = bytes.size();
    slice.architecture = architectureName(slice.cpuType, slice.cpuSubtype);
    Layout layout;
    layout.slices.append(slice);
    return layout;
}

QString architectureName(quint32 cpuType, quint32 cpuSubtype)
{
    // The top byte holds capability flags, which would hide the real subtype: 0x80000002 becomes 2
    // and is named "arm64e".
    const quint32 subtype = cpuSubtype & CpuSubtypeMask;
    if (cpuType == (CpuArchAbi64 | CpuTypeX86))
        return QStringLiteral("x86_64");
    if (cpuType == (CpuArchAbi64 | CpuTypeArm))
        return subtype == CpuSubtypeArm64E ? QStringLiteral("arm64e") : QStringLiteral("arm64");
    if (cpuType == CpuTypeX86)
        return QStringLiteral("i386");
    // The number is decimal, so the 32-bit ARM type gives "cpu-12".
    return QStringLiteral("cpu-%1").arg(cpuType);
}

// The image is one page with the header, load commands and code, followed by 16 bytes of
// __LINKEDIT: 16384 + 16 = 16400 bytes. Offsets written into the commands must match the padding
// done at the end.
QByteArray buildThin(const QString &architecture, FileType type, const QString &installName)
{
    const bool executable = type == FileType::Executable;
    const QByteArray code = codeBytes(architecture);
    const quint64 base = executable ? ExecutableBase : 0;
    // The explicit length is needed because the text starts with a zero byte, the empty name at
    // index 0 of a string table.
    const QByteArray strings = QByteArray("\0_main\0", 7).leftJustified(16, '\0');

    // The load commands go first, then the code at the end of the first page, then __LINKEDIT.
    auto commands = [&](quint32 textOffset) {
        Writer w;
        if (executable)
            segment(w, {"__PAGEZERO", 0, ExecutableBase, 0, 0, 0}, 0);
        // File offset 0 makes __TEXT include the header and load commands. Protection 5 is read
        // and execute.
        segment(w, {"__TEXT", base, PageSize, 0, PageSize, 5}, 1);
        textSection(w, base + textOffset, quint64(code.size()), textOffset);
        segment(w, {"__LINKEDIT", base + PageSize, PageSize, PageSize, quint64(strings.size()), 1}, 0);
        if (type == FileType::DynamicLibrary)
            dylibCommand(w, LcIdDylib,
                installName.isEmpty() ? QByteArray("@rpath/libsample.dylib") : installName.toUtf8());
        // No symbols are listed, so the symbol table and the string table share the same offset,
        // the start of __LINKEDIT.
        w.u32(LcSymtab);
        w.u32(24);
        w.u32(PageSize);
        w.u32(0);
        w.u32(PageSize);
        w.u32(quint32(strings.size()));
        w.u32(LcDysymtab);
        w.u32(80);
        // 8 bytes written above plus 72 zeros make up the declared 80: no dynamic symbols of any
        // sort.
        w.padded(QByteArray(), 72);
        if (executable) {
            const QByteArray dyld("/usr/lib/dyld");
            const int size = paddedCommandSize(12, dyld);
            w.u32(LcLoadDylinker);
            w.u32(quint32(size));
            w.u32(12);
            w.padded(dyld, size - 12);
        }
        w.u32(LcUuid);
        w.u32(24);
        w.append(uuidFor(architecture, type, installName));
        w.u32(LcBuildVersion);
        w.u32(24);
        w.u32(PlatformMacOS);
        w.u32(MinimumOS);
        w.u32(SdkVersion);
        w.u32(0);
        if (executable) {
            w.u32(LcMain);
            w.u32(24);
            // The entry point is a file offset, not an address, so base is not added.
            w.u64(textOffset);
            w.u64(StackSize);
        }
        dylibCommand(w, LcLoadDylib, QByteArray("/usr/lib/libSystem.B.dylib"));
        return w;
    };
    // Rounds the code size up to 16 and counts back from the page end. Both 3 bytes (x86_64) and 8
    // bytes (arm64) take 16, giving 16368.
    const quint32 textOffset = PageSize - quint32(code.size() + 15) / 16 * 16;
    const Writer loadCommands = commands(textOffset);
    const int commandCount = executable ? 11 : (type == FileType::DynamicLibrary ? 9 : 8);

    Writer header;
    header.u32(MagicThin64);
    header.u32(cpuTypeOf(architecture));
    header.u32(cpuSubtypeOf(architecture));
    header.u32(fileTypeValue(type));
    header.u32(quint32(commandCount));
    header.u32(quint32(loadCommands.size()));
    header.u32(executable ? (MhNoUndefs | MhDyldLink | MhTwoLevel | MhPie)
                          : (MhNoUndefs | MhDyldLink | MhTwoLevel | MhNoReexportedDylibs));
    header.u32(0);

    QByteArray image = header.bytes() + loadCommands.bytes();
    // This resize would also cut, so the header and load commands, including a long install name,
    // must end before textOffset.
    image.resize(textOffset, '\0');
    image.append(code);
    image.resize(PageSize, '\0');
    image.append(strings);
    return image;
}

// The two lists run in parallel by index. Only the CPU fields of a slice are used; offsets and
// sizes come from sliceBytes, so slices may have grown or shrunk since they were parsed.
QByteArray assembleUniversal(const QList<Slice> &slices, const QList<QByteArray> &sliceBytes)
{
    const quint32 alignment = 1u << UniversalAlignmentShift;
    QByteArray out;
    std::array<char, 4> raw{};
    auto big32 = [&](quint32 v) {
        qToBigEndian(v, raw.data());
        out.append(raw.data(), raw.size());
    };
    big32(MagicFat);
    big32(quint32(slices.size()));
    qint64 offset = alignment;
    QList<qint64> offsets;
    for (qsizetype i = 0; i < slices.size(); ++i) {
        offsets.append(offset);
        big32(slices[i].cpuType);
        big32(slices[i].cpuSubtype);
        // This table variant has 32-bit fields, so offsets and sizes must stay below 4 GiB.
        big32(quint32(offset));
        big32(quint32(sliceBytes[i].size()));
        big32(UniversalAlignmentShift);
        // Rounds the end of this slice up to the next boundary: 16384 + 16400 = 32784 becomes
        // 49152.
        offset = (offset + sliceBytes[i].size() + alignment - 1) / alignment * alignment;
    }
    for (qsizetype i = 0; i < slices.size(); ++i) {
        // Zero-fills the gap up to the offset already recorded in the table.
        out.resize(offsets[i], '\0');
        out.append(sliceBytes[i]);
    }
    return out;
}

// A single architecture still gets a universal header with one entry. An empty list gives a count
// of 0, which hasMachOMagic does not accept.
QByteArray buildUniversal(const QStringList &architectures, FileType type, const QString &installName)
{
    QList<Slice> slices;
    QList<QByteArray> bytes;
    for (const QString &architecture : architectures) {
        Slice slice;
        slice.cpuType = cpuTypeOf(architecture);
        slice.cpuSubtype = cpuSubtypeOf(architecture);
        slices.append(slice);
        bytes.append(buildThin(architecture, type, installName));
    }
    return assembleUniversal(slices, bytes);
}

} // namespace MachO
