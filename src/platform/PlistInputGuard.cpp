/*
 * Screens the bytes of XML and binary property lists without building any values, and answers with
 * a reason for refusal or an empty text. The XML side scans for '<' and keeps a running count of
 * open containers, skipping over comments, declarations and CDATA but counting what is in them.
 * The binary side reads the trailer, then the object offsets, then walks the object graph from the
 * top object; each stage relies on bounds established by the one before. Both sides check the
 * input size first.
 */
#include "platform/PlistInputGuard.h"

#include <QList>

#include <algorithm>
#include <cstring>

namespace PlistInputGuard {

namespace {

// ---- XML -------------------------------------------------------------------------------------

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
        || c == ':' || c == '.';
}

// 'at' is the first byte of the name, after "<" or "</". The match ignores case and needs the name
// to end there: "<dict>" and "<DICT a" count, "<dictionary>" does not.
bool hasContainerNameAt(const QByteArray &bytes, qsizetype at)
{
    for (const char *name : {"array", "dict"}) {
        const qsizetype length = qsizetype(std::strlen(name));
        if (at + length > bytes.size())
            continue;
        if (qstrnicmp(bytes.constData() + at, name, length) != 0)
            continue;
        // A name cut off by the end of the input still counts as a container.
        if (at + length == bytes.size() || !isNameCharacter(bytes.at(at + length)))
            return true;
    }
    return false;
}

// Openings inside comments, declarations and CDATA count too: whatever libplist makes of those
// regions, the estimate of the depth never falls below the real one.
int containerOpeningsIn(const QByteArray &bytes, qsizetype from, qsizetype to)
{
    int count = 0;
    for (qsizetype at = bytes.indexOf('<', from); at >= 0 && at < to; at = bytes.indexOf('<', at + 1)) {
        if (hasContainerNameAt(bytes, at + 1))
            ++count;
    }
    return count;
}

// The end (one past) of a region that starts at 'at' with opener and ends with closer.
qsizetype regionEnd(const QByteArray &bytes, qsizetype at, const char *closer)
{
    // A region that is never closed runs to the end of the input.
    const qsizetype found = bytes.indexOf(closer, at);
    return found < 0 ? bytes.size() : found + qsizetype(std::strlen(closer));
}

// Gives -1 when the '<' at 'at' starts an ordinary tag. The order of the tests matters: "<!--" and
// "<![CDATA[" also start with "<!", and that last case would end them at the first '>'.
qsizetype specialRegionEnd(const QByteArray &bytes, qsizetype at)
{
    // A view on the caller's bytes, not a copy; copying the remainder at each '<' would make the
    // scan quadratic.
    const QByteArray rest = QByteArray::fromRawData(bytes.constData() + at, bytes.size() - at);
    // The search starts after the four opening characters, so the dashes of "<!-->" cannot serve
    // as its closer as well.
    if (rest.startsWith("<!--"))
        return regionEnd(bytes, at + 4, "-->");
    if (rest.startsWith("<![CDATA["))
        return regionEnd(bytes, at + 9, "]]>");
    if (rest.startsWith("<?"))
        return regionEnd(bytes, at + 2, "?>");
    if (rest.startsWith("<!"))
        return regionEnd(bytes, at + 2, ">");
    return -1;
}

// Looks at the byte before the next '>': "<array/>" and "<array />" qualify. With no '>' left the
// answer is false, and the tag counts as an opening.
bool isSelfClosing(const QByteArray &bytes, qsizetype tagStart)
{
    const qsizetype close = bytes.indexOf('>', tagStart);
    return close > tagStart && bytes.at(close - 1) == '/';
}

// A character reference (&#0; &#x00;) that stands for NUL or for no character at all: libplist
// aborts on a key holding one, and XML allows neither.
bool hasNulReference(const QByteArray &bytes)
{
    constexpr quint64 highestCharacter = 0x10FFFF;
    for (qsizetype at = bytes.indexOf("&#"); at >= 0; at = bytes.indexOf("&#", at + 2)) {
        qsizetype digit = at + 2;
        const bool hex = digit < bytes.size() && (bytes.at(digit) == 'x' || bytes.at(digit) == 'X');
        if (hex)
            ++digit;
        quint64 value = 0;
        for (; digit < bytes.size(); ++digit) {
            const char c = bytes.at(digit);
            const int d = (c >= '0' && c <= '9') ? c - '0'
                : hex && (c >= 'a' && c <= 'f')  ? c - 'a' + 10
                : hex && (c >= 'A' && c <= 'F')  ? c - 'A' + 10
                                                 : -1;
            if (d < 0)
                break;
            // Held at one above the highest character, so a long run of digits cannot wrap around
            // to a valid value. Leading zeros do no harm: "&#x0041;" gives 0x41.
            value = std::min(value * (hex ? 16 : 10) + quint64(d), highestCharacter + 1);
        }
        // A reference without digits, such as "&#;", leaves the value at 0 and is refused too.
        if (value == 0 || value > highestCharacter)
            return true;
    }
    return false;
}

// ---- binary ----------------------------------------------------------------------------------

constexpr qsizetype headerSize = 8;
constexpr qsizetype trailerSize = 32;

// The fields taken from the last 32 bytes. Sizes are in bytes per entry; topObject is an index
// into the offset table, while offsetTableOffset is a position in the input.
struct Trailer {
    int offsetSize = 0;
    int referenceSize = 0;
    quint64 objectCount = 0;
    quint64 topObject = 0;
    quint64 offsetTableOffset = 0;
};

// Takes at most 8 bytes, or the upper ones would be shifted out, and does no bounds check of its
// own. The bytes 0x01 0x2C give 300. The quint8 cast keeps bytes from 0x80 up from being
// sign-extended.
quint64 readBigEndian(const QByteArray &bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

class BinaryChecker {
public:
    // Keeps a reference, so the bytes must outlive the checker.
    explicit BinaryChecker(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    // The order is fixed: the offsets are read with the trailer's sizes, and the walk indexes the
    // offsets without checking the top object again.
    QString check()
    {
        if (const QString error = readTrailer(); !error.isEmpty())
            return error;
        if (const QString error = readOffsets(); !error.isEmpty())
            return error;
        return walk();
    }

private:
    QString readTrailer()
    {
        if (m_bytes.size() < headerSize + trailerSize)
            return QStringLiteral("the binary property list is truncated");
        const qsizetype at = m_bytes.size() - trailerSize;
        m_trailer.offsetSize = quint8(m_bytes.at(at + 6));
        m_trailer.referenceSize = quint8(m_bytes.at(at + 7));
        m_trailer.objectCount = readBigEndian(m_bytes, at + 8, 8);
        m_trailer.topObject = readBigEndian(m_bytes, at + 16, 8);
        m_trailer.offsetTableOffset = readBigEndian(m_bytes, at + 24, 8);
        const auto validSize = [](int size) { return size >= 1 && size <= 8; };
        if (!validSize(m_trailer.offsetSize) || !validSize(m_trailer.referenceSize))
            return QStringLiteral("the binary property list has invalid field sizes");
        const quint64 tableEnd = quint64(m_bytes.size() - trailerSize);
        // The table must lie between the header and the trailer. Its start is compared with
        // tableEnd before the subtraction, which therefore cannot wrap, and dividing avoids
        // overflow in count times size. In a 100-byte input tableEnd is 68; a table at 60 with
        // 2-byte offsets has room for 4 objects.
        if (m_trailer.objectCount == 0 || m_trailer.topObject >= m_trailer.objectCount
            || m_trailer.offsetTableOffset < quint64(headerSize) || m_trailer.offsetTableOffset > tableEnd
            || m_trailer.objectCount
                > (tableEnd - m_trailer.offsetTableOffset) / quint64(m_trailer.offsetSize))
            return QStringLiteral("the binary property list has an invalid object table");
        return {};
    }

    QString readOffsets()
    {
        const auto count = qsizetype(m_trailer.objectCount);
        // The count was bounded by the table's size in bytes, so a forged trailer cannot ask for
        // more entries than the input could hold.
        m_offsets.resize(count);
        for (qsizetype i = 0; i < count; ++i) {
            const qsizetype at = qsizetype(m_trailer.offsetTableOffset) + i * m_trailer.offsetSize;
            const quint64 offset = readBigEndian(m_bytes, at, m_trailer.offsetSize);
            // An object has to start after the header and before the offset table, so its marker
            // byte can be read without a further check.
            if (offset < quint64(headerSize) || offset >= m_trailer.offsetTableOffset)
                return QStringLiteral("the binary property list has an object outside its data");
            m_offsets[i] = quint32(offset);
        }
        return {};
    }

    // Where the references of a container object start and how many there are; none for scalars.
    struct References {
        qsizetype at = 0;
        qsizetype count = 0;
        bool dictionary = false; // keys first, then values
    };

    // The length that follows an object's marker at *at (the low nibble, or an integer object
    // after it when that is 0xF); *at moves past it. False when it does not fit.
    bool readLength(quint8 marker, qsizetype *at, quint64 *length) const
    {
        *length = marker & 0x0F;
        if (*length != 0x0F)
            return true;
        if (*at >= m_bytes.size())
            return false;
        const quint8 intMarker = quint8(m_bytes.at(*at));
        if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3)
            return false;
        // The low nibble is a power of two, giving 1, 2, 4 or 8 bytes. For the bytes AF 10 14,
        // marker AF defers to the integer object 10, whose size is 1, and the length is 0x14, or
        // 20.
        const int size = 1 << (intMarker & 0x0F);
        if (*at + 1 + size > m_bytes.size())
            return false;
        *length = readBigEndian(m_bytes, *at + 1, size);
        *at += 1 + size;
        return true;
    }

    // False when the references do not fit in the data.
    bool referencesOf(qsizetype object, References *references) const
    {
        *references = {};
        qsizetype at = m_offsets.at(object);
        const quint8 marker = quint8(m_bytes.at(at));
        const int kind = marker >> 4;
        // Arrays (0xA), sets (0xC) and dictionaries (0xD) hold references. Other objects keep the
        // empty result and become leaves of the walk.
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return true;
        ++at;
        quint64 count = 0;
        if (!readLength(marker, &at, &count))
            return false;
        const bool dictionary = kind == 0xD;
        const quint64 available = quint64(m_trailer.offsetTableOffset) - quint64(at);
        // A dictionary entry takes two references, a key and a value, so the count of 3 entries
        // becomes 6 references.
        const quint64 perEntry = quint64(m_trailer.referenceSize) * (dictionary ? 2 : 1);
        if (count > available / perEntry)
            return false;
        *references = {at, qsizetype(count * (dictionary ? 2 : 1)), dictionary};
        return true;
    }

    // libplist aborts on a dictionary key with a NUL character in it (an assertion on the key's
    // length), so such keys are refused here. Keys of other types libplist refuses itself.
    bool keyIsSafe(qsizetype object) const
    {
        qsizetype at = m_offsets.at(object);
        const quint8 marker = quint8(m_bytes.at(at));
        const int kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6)
            return true;
        ++at;
        quint64 length = 0;
        if (!readLength(marker, &at, &length))
            return false;
        // The length counts characters for 0x5 (ASCII) but 16-bit units for 0x6 (UTF-16), where
        // just a unit with both bytes zero is a NUL.
        const int unitSize = kind == 0x6 ? 2 : 1;
        if (length > (quint64(m_trailer.offsetTableOffset) - quint64(at)) / quint64(unitSize))
            return false;
        for (quint64 i = 0; i < length; ++i) {
            if (readBigEndian(m_bytes, at + qsizetype(i) * unitSize, unitSize) == 0)
                return false;
        }
        return true;
    }

    bool keysAreSafe(const References &references) const
    {
        // Keys fill the first half of the references. A key that names no object is passed over
        // here, because the walk reports it as a missing object.
        for (qsizetype i = 0; references.dictionary && i < references.count / 2; ++i) {
            const qsizetype key = referenceAt(references, i);
            if (key >= 0 && !keyIsSafe(key))
                return false;
        }
        return true;
    }

    // The object a reference names, or -1 when there is none.
    qsizetype referenceAt(const References &references, qsizetype index) const
    {
        const quint64 child =
            readBigEndian(m_bytes, references.at + index * m_trailer.referenceSize, m_trailer.referenceSize);
        return child < m_trailer.objectCount ? qsizetype(child) : -1;
    }

    // Depth and size of the tree libplist would build, without building it: a post-order walk
    // with every object's results remembered.
    QString walk()
    {
        // Open marks objects on the current path; meeting one again means a cycle. Meeting a Done
        // object again is ordinary sharing.
        enum State : quint8 { Unvisited, Open, Done };
        // One container or leaf in progress. 'next' is the reference to look at, and 'nodes'
        // starts at 1 for the object itself.
        struct Frame {
            qsizetype object;
            References references;
            qsizetype next = 0;
            qint64 nodes = 1;
            int deepest = 0;
        };
        const qsizetype count = m_offsets.size();
        QList<quint8> state(count, Unvisited);
        // Compact per-object records: the object table may hold millions of entries.
        QList<qint32> nodes(count, 0);
        QList<quint16> depth(count, 0);
        // An explicit stack instead of recursion, so nesting in the input does not use up the call
        // stack.
        QList<Frame> stack;

        // Validates an object before it is marked and pushed, so each frame on the stack has
        // references that passed these tests.
        const auto open = [&](qsizetype object) -> QString {
            Frame frame{object, {}, 0, 1, 0};
            if (!referencesOf(object, &frame.references))
                return QStringLiteral("the binary property list has an invalid container");
            if (!keysAreSafe(frame.references))
                return QStringLiteral("the binary property list has an invalid dictionary key");
            if (stack.size() >= maximumDepth)
                return QStringLiteral("the binary property list is nested too deeply");
            state[object] = Open;
            stack.append(frame);
            return {};
        };
        const auto finishChild = [&](Frame &frame, qsizetype child) {
            // A shared child adds its full count at each use, as it would in the expanded tree. An
            // array naming one string twice has 3 nodes, an array naming that array twice has 7;
            // after 20 such levels 21 objects exceed the limit of 1048576. The cap also keeps the
            // total within the qint32 records.
            frame.nodes = std::min(frame.nodes + nodes.at(child), maximumNodes + 1);
            frame.deepest = std::max(frame.deepest, int(depth.at(child)));
        };

        if (const QString error = open(qsizetype(m_trailer.topObject)); !error.isEmpty())
            return error;
        while (!stack.isEmpty()) {
            Frame &frame = stack.last();
            if (frame.next < frame.references.count) {
                const qsizetype child = referenceAt(frame.references, frame.next);
                if (child < 0)
                    return QStringLiteral("the binary property list refers to a missing object");
                if (state.at(child) == Open)
                    return QStringLiteral("the binary property list contains itself");
                if (state.at(child) == Unvisited) {
                    if (const QString error = open(child); !error.isEmpty())
                        return error;
                    // 'next' stays where it is, so the same reference is looked up again and then
                    // found Done. The append in open() may have moved the stack's storage, so
                    // 'frame' must not be used after it.
                    continue; // frame is revisited once the child is done
                }
                ++frame.next;
                finishChild(frame, child);
                if (frame.nodes > maximumNodes)
                    return QStringLiteral("the binary property list expands to too many values");
                continue;
            }
            // Reached when the references are used up, at once for a leaf. The results are stored
            // before the frame goes, for the parent now on top and for later users of the object.
            nodes[frame.object] = qint32(frame.nodes);
            depth[frame.object] = quint16(frame.deepest + 1);
            state[frame.object] = Done;
            stack.removeLast();
        }
        return {};
    }

    const QByteArray &m_bytes;
    Trailer m_trailer;
    QList<quint32> m_offsets; // inputs are far smaller than 4 GiB
};

} // namespace

QString checkXml(const QByteArray &bytes)
{
    if (bytes.size() > maximumInputSize)
        return QStringLiteral("the property list is too large");
    // The raw byte and its written-out reference are both refused, wherever they occur, comments
    // included.
    if (bytes.contains('\0') || hasNulReference(bytes))
        return QStringLiteral("the property list contains a NUL character");
    int depth = 0;
    for (qsizetype at = bytes.indexOf('<'); at >= 0; at = bytes.indexOf('<', at + 1)) {
        if (const qsizetype end = specialRegionEnd(bytes, at); end >= 0) {
            depth += containerOpeningsIn(bytes, at + 1, end);
            // The loop resumes at at + 1, which is exactly the region's end, so tags inside the
            // region are not looked at a second time.
            at = end - 1;
        } else if (at + 1 < bytes.size() && bytes.at(at + 1) == '/') {
            // Stopping at zero keeps surplus closing tags from offsetting containers opened later.
            if (hasContainerNameAt(bytes, at + 2))
                depth = std::max(0, depth - 1);
        } else if (hasContainerNameAt(bytes, at + 1) && !isSelfClosing(bytes, at)) {
            ++depth;
        }
        if (depth > maximumDepth)
            return QStringLiteral("the property list is nested too deeply");
    }
    return {};
}

QString checkBinary(const QByteArray &bytes)
{
    // Comes before the checker because it bounds the size of the offset table and lets each offset
    // fit in the 32 bits kept for it.
    if (bytes.size() > maximumInputSize)
        return QStringLiteral("the property list is too large");
    return BinaryChecker(bytes).check();
}

} // namespace PlistInputGuard
