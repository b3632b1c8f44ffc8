/*
 * Implements a typed property-list value and its conversion from and to bytes and files. The type
 * tag decides which field counts, and a getter asked for a type the value does not have returns an
 * empty or zero result instead of failing. A dictionary keeps its entries in a list, in insertion
 * order, beside an index from key to list position; insert() and remove() must keep the two in
 * step. Reading detects the format from the first bytes and passes them to the matching reader,
 * and writing encodes the whole value before the file is touched.
 */
#include "platform/PropertyList.h"

#include "platform/AtomicFile.h"
#include "platform/LibPlistCodec.h"
#include "platform/OpenStepReader.h"
#include "platform/OpenStepWriter.h"
#include "platform/PlistInputGuard.h"

#include <QFile>

#include <cctype>
#include <cmath>
#include <limits>

namespace {

// items() returns a reference, so values that are not arrays need an empty list that outlives the
// call.
const QList<PropertyList> noItems;

// An old-style list may also begin with "<", as hex data does, so only openings that cannot be hex
// digits count as XML. A UTF-8 byte order mark and white space are skipped first: for two spaces
// and "<?xml", at ends as 2.
bool looksLikeXml(const QByteArray &bytes)
{
    qsizetype at = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // The cast is needed because isspace is undefined for negative values, which bytes from 0x80
    // up give where char is signed.
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes.at(at))))
        ++at;
    const QByteArray start = bytes.mid(at, 6);
    return start.startsWith("<?xml") || start.startsWith("<!") || start.startsWith("<plist");
}

} // namespace

PropertyList::PropertyList(bool value)
    : m_type(Type::Boolean)
    , m_bool(value)
{
}

// Without this overload an int argument would be ambiguous between bool, qint64 and double.
PropertyList::PropertyList(int value)
    : m_type(Type::Integer)
    , m_integer(value)
{
}

PropertyList::PropertyList(qint64 value)
    : m_type(Type::Integer)
    , m_integer(value)
{
}

PropertyList::PropertyList(double value)
    : m_type(Type::Real)
    , m_real(value)
{
}

PropertyList::PropertyList(const QString &value)
    : m_type(Type::String)
    , m_string(value)
{
}

PropertyList::PropertyList(const QByteArray &data)
    : m_type(Type::Data)
    , m_data(data)
{
}

PropertyList::PropertyList(const QDateTime &date)
    : m_type(Type::Date)
    , m_date(date)
{
}

PropertyList::PropertyList(const QList<PropertyList> &array)
    : m_type(Type::Array)
    , m_items(array)
{
}

// Start a dictionary here and not from a default-constructed value, because insert() ignores every
// other type.
PropertyList PropertyList::dictionary()
{
    PropertyList value;
    value.m_type = Type::Dictionary;
    return value;
}

PropertyList PropertyList::array()
{
    PropertyList value;
    value.m_type = Type::Array;
    return value;
}

bool PropertyList::toBool() const
{
    return m_type == Type::Boolean && m_bool;
}

qint64 PropertyList::toInteger() const
{
    if (m_type == Type::Integer)
        return m_integer;
    // NaN fails every comparison below and would reach the cast, which is undefined for it.
    if (m_type != Type::Real || std::isnan(m_real))
        return 0;
    // Converting an out-of-range real is undefined: saturate instead.
    constexpr double limit = 9223372036854775807.0; // 2^63
    // 2^63 is itself one more than the largest qint64, hence >= and not >.
    if (m_real >= limit)
        return std::numeric_limits<qint64>::max();
    if (m_real <= -limit)
        return std::numeric_limits<qint64>::min();
    // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    return qint64(m_real);
}

double PropertyList::toReal() const
{
    if (m_type == Type::Real)
        return m_real;
    // Integers beyond 2^53 may be rounded here, as a double cannot hold all of them.
    return m_type == Type::Integer ? double(m_integer) : 0.0;
}

QString PropertyList::toString() const
{
    return m_type == Type::String ? m_string : QString();
}

QByteArray PropertyList::toData() const
{
    return m_type == Type::Data ? m_data : QByteArray();
}

QDateTime PropertyList::toDate() const
{
    return m_type == Type::Date ? m_date : QDateTime();
}

const QList<PropertyList> &PropertyList::items() const
{
    return m_type == Type::Array ? m_items : noItems;
}

qsizetype PropertyList::size() const
{
    if (m_type == Type::Array)
        return m_items.size();
    return m_type == Type::Dictionary ? m_entries.size() : 0;
}

void PropertyList::append(const PropertyList &value)
{
    if (m_type == Type::Array)
        m_items.append(value);
}

QStringList PropertyList::keys() const
{
    QStringList keys;
    keys.reserve(m_entries.size());
    for (const auto &entry : m_entries)
        keys.append(entry.first);
    return keys;
}

bool PropertyList::contains(const QString &key) const
{
    return m_entryIndex.contains(key);
}

// A missing key and a stored empty value look the same in the result; contains() tells them apart.
PropertyList PropertyList::value(const QString &key) const
{
    const auto found = m_entryIndex.constFind(key);
    return found == m_entryIndex.cend() ? PropertyList() : m_entries.at(*found).second;
}

void PropertyList::insert(const QString &key, const PropertyList &value)
{
    if (m_type != Type::Dictionary)
        return;
    // A known key keeps its place in the order and only its value changes.
    if (const auto found = m_entryIndex.constFind(key); found != m_entryIndex.cend()) {
        m_entries[*found].second = value;
        return;
    }
    // The size before the append is the position the new entry will get, so the index is updated
    // first.
    m_entryIndex.insert(key, m_entries.size());
    m_entries.append({key, value});
}

void PropertyList::remove(const QString &key)
{
    const auto found = m_entryIndex.constFind(key);
    if (found == m_entryIndex.cend())
        return;
    // The position is copied because erasing from the index invalidates the iterator.
    const qsizetype position = *found;
    m_entries.removeAt(position);
    m_entryIndex.erase(found);
    // Later entries have moved down by one, so their positions are renewed. With a, b, c at 0, 1,
    // 2, removing b leaves c at 1, and the loop starts there. The cost grows with the number of
    // entries behind the removed one.
    for (qsizetype i = position; i < m_entries.size(); ++i)
        m_entryIndex[m_entries.at(i).first] = i;
}

// Dictionaries compare by content, whatever the order of their keys.
bool PropertyList::operator==(const PropertyList &other) const
{
    // Types are not converted for the comparison: integer 1 and real 1.0 differ.
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::None:
        return true;
    case Type::Boolean:
        return m_bool == other.m_bool;
    case Type::Integer:
        return m_integer == other.m_integer;
    case Type::Real:
        return m_real == other.m_real;
    case Type::String:
        return m_string == other.m_string;
    case Type::Data:
        return m_data == other.m_data;
    case Type::Date:
        return m_date == other.m_date;
    case Type::Array:
        return m_items == other.m_items;
    case Type::Dictionary:
        if (m_entries.size() != other.m_entries.size())
            return false;
        // Keys are unique and the sizes match, so checking in one direction is enough. contains()
        // is asked first, since value() alone would let a missing key equal a stored empty value.
        for (const auto &[key, value] : m_entries) {
            if (!other.contains(key) || other.value(key) != value)
                return false;
        }
        return true;
    }
    return false;
}

Result<PropertyList> PropertyList::fromData(const QByteArray &bytes)
{
    if (bytes.startsWith("bplist") || looksLikeXml(bytes))
        return fromXmlOrBinary(bytes);
    // Whatever is not recognised, empty input included, goes to the old-style reader, which
    // reports the error if it cannot be read.
    return fromOpenStep(bytes);
}

Result<PropertyList> PropertyList::fromXmlOrBinary(const QByteArray &bytes)
{
    return LibPlistCodec::read(bytes);
}

Result<PropertyList> PropertyList::fromOpenStep(const QByteArray &bytes)
{
    return OpenStepReader::read(bytes);
}

Result<PropertyList> PropertyList::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<PropertyList>::failure(file.errorString());
    // The size is checked before reading so that a huge file is never loaded; exactly 32 MiB
    // (33554432 bytes) still passes.
    if (file.size() > PlistInputGuard::maximumInputSize)
        return Result<PropertyList>::failure(QStringLiteral("the property list is too large"));
    const QByteArray bytes = file.readAll();
    // readAll() has no error result of its own and may return only part of the file, so the file's
    // error state decides.
    if (file.error() != QFileDevice::NoError)
        return Result<PropertyList>::failure(file.errorString());
    return fromData(bytes);
}

QByteArray PropertyList::toXml() const
{
    return LibPlistCodec::write(*this, Format::Xml);
}

QByteArray PropertyList::toBinary() const
{
    return LibPlistCodec::write(*this, Format::Binary);
}

QByteArray PropertyList::toOpenStep() const
{
    return OpenStepWriter::write(*this);
}

Result<void> PropertyList::writeFile(const QString &path, Format format) const
{
    const auto fail = [](const QString &reason) { return Result<void>::failure(reason); };
    if (isNone())
        return fail(QStringLiteral("there is no value to write"));
    // Any format other than Xml is written as binary.
    const QByteArray bytes = format == Format::Xml ? toXml() : toBinary();
    if (const Result<void> written = AtomicFile::write(path, bytes); !written)
        return fail(written.error());
    return Result<void>::success();
}
