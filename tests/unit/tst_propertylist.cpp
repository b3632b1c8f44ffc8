/*
 * Checks PropertyList by writing values out and reading them back as XML, binary and old-style
 * text, and by giving its readers malformed input. Small builders at the top make documents, and
 * binaryList and its helpers assemble raw binary lists that the writer itself would have no reason
 * to produce. Most checks go through fromData, which picks the reader from the bytes, so format
 * detection is tested along the way. Comparison rests on PropertyList's own ==, whose rules
 * dictionaryKeepsKeyOrder pins down.
 */
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

// QFETCH and addColumn carry values through QVariant, which needs the type declared as a metatype
// at global scope, before its first use.
Q_DECLARE_METATYPE(PropertyList)
Q_DECLARE_METATYPE(PropertyList::Format)

namespace {

using Type = PropertyList::Type;

// Inserts in the order given. A repeated key replaces the earlier value, since insert overwrites
// in place.
PropertyList dictionaryOf(const QList<std::pair<QString, PropertyList>> &entries)
{
    PropertyList dictionary = PropertyList::dictionary();
    for (const auto &[key, value] : entries)
        dictionary.insert(key, value);
    return dictionary;
}

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Goes through QString on purpose of overload choice: a bare char pointer converts to bool more
// readily than to a string class.
PropertyList str(const char *text)
{
    return PropertyList(s(text));
}

QDateTime utc(const char *iso)
{
    QDateTime date = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    // Text without a zone is read as local time. Setting the spec relabels the same clock fields
    // instead of converting them, so 06:07:08 stays 06:07:08 in UTC whatever zone the machine is
    // in.
    date.setTimeSpec(Qt::UTC);
    return date;
}

QString allControlCharacters()
{
    QString text;
    // Runs from 1 to 31, leaving out NUL. XML 1.0 allows just tab, line feed and carriage return
    // among these, so the XML writer has to treat the rest specially for the text to survive.
    for (char16_t c = 1; c < 0x20; ++c)
        text.append(QChar(c));
    return text;
}

// A document holding every type, nested, for round trips and as a seed for mutations.
PropertyList sampleDocument()
{
    PropertyList inner = PropertyList::array();
    inner.append(PropertyList(qint64(-7)));
    inner.append(dictionaryOf({{s("deep"), PropertyList(true)}}));
    // The values are picked to expose losses: 1234567890123 does not fit 32 bits, 0.1 has no exact
    // binary form, the blob begins with a zero byte, and the last entry puts markup in both key
    // and value. The date has whole seconds because XML drops the milliseconds, which would make
    // the round trip unequal.
    return dictionaryOf({
        {s("CFBundleIdentifier"), str("org.example.Tool")},
        {s("flag"), PropertyList(false)},
        {s("count"), PropertyList(qint64(1234567890123))},
        {s("ratio"), PropertyList(0.1)},
        {s("blob"), PropertyList(QByteArray::fromHex("00ff10203040"))},
        {s("when"), PropertyList(utc("2023-04-05T06:07:08.000"))},
        {s("list"), inner},
        {s("text <&> \"quoted\""), str("déjà vu ✓ ]]> & <tag>")},
    });
}

// A binary list put together by hand: objects in order, 1-byte offsets and references.
QByteArray binaryList(const QList<QByteArray> &objects, quint64 topObject = 0, int offsetSize = 2)
{
    // offsetSize is the width of both offsets and references, so the objects passed in must use
    // references of that width. With trueObject alone and the default of 2, the header takes 8
    // bytes, the object sits at offset 8, the table at 9 holds 00 08, and the trailer brings the
    // total to 43 bytes.
    QByteArray bytes("bplist00");
    QList<qsizetype> offsets;
    for (const QByteArray &object : objects) {
        offsets.append(bytes.size());
        bytes.append(object);
    }
    const qsizetype tableOffset = bytes.size();
    for (const qsizetype offset : offsets) {
        // Highest byte first, as the format wants: offset 0x0109 becomes 01 09. Bits beyond
        // offsetSize bytes are cut off, so with the default of 2 the objects must start below
        // 65536.
        for (int i = offsetSize - 1; i >= 0; --i)
            bytes.append(char((offset >> (8 * i)) & 0xFF));
    }
    // The trailer is the last 32 bytes: the two sizes at 6 and 7, then three eight-byte big-endian
    // numbers for the object count, the top object's index and the position of the offset table.
    QByteArray trailer(32, '\0');
    trailer[6] = char(offsetSize);
    trailer[7] = char(offsetSize); // reference size
    const auto put = [&trailer](int at, quint64 value) {
        for (int i = 0; i < 8; ++i)
            trailer[at + i] = char((value >> (8 * (7 - i))) & 0xFF);
    };
    put(8, quint64(objects.size()));
    put(16, topObject);
    put(24, quint64(tableOffset));
    return bytes + trailer;
}

// An array object of two-byte references.
QByteArray arrayObject(const QList<int> &references)
{
    QByteArray object;
    // The low four bits hold the count, so this form takes at most 14 references; 15 means that
    // the length follows, as in longArrayObject. For example {5} becomes A1 00 05.
    object.append(char(0xA0 | references.size()));
    for (const int reference : references) {
        object.append(char((reference >> 8) & 0xFF));
        object.append(char(reference & 0xFF));
    }
    return object;
}

// A leaf for the lists built by hand. The explicit length makes it exactly one byte.
const QByteArray trueObject("\x09", 1);

// An array object of count four-byte references to one object, for binaryList(..., 4).
QByteArray longArrayObject(quint32 count, quint32 reference)
{
    QByteArray object;
    object.append(char(0xAF)); // array, its length in the integer that follows
    object.append(char(0x12)); // four-byte integer
    const auto bigEndian = [](quint32 value) {
        QByteArray bytes;
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char((value >> shift) & 0xFF));
        return bytes;
    };
    // A count of 1000000 with reference 1 gives AF 12 00 0F 42 40, followed by 00 00 00 01 a
    // million times.
    return object + bigEndian(count) + bigEndian(reference).repeated(qsizetype(count));
}

} // namespace

// A slot whose name ends in _data fills the rows for the slot of the same name, which then runs
// once per row.
class TestPropertyList : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void datesKeepTheirPrecision();
    void dictionaryKeepsKeyOrder();
    void longArraysReadWhole();
    void agreesWithPlistutil_data();
    void agreesWithPlistutil();
    void openStep_data();
    void openStep();
    void openStepErrors_data();
    void openStepErrors();
    void openStepListingReadsBack();
    void fromDataDetectsTheFormat_data();
    void fromDataDetectsTheFormat();
    void hostileStructuresAreRefused_data();
    void hostileStructuresAreRefused();
    void mutatedAndTruncatedInputs();
    void writeFileReplacesAtomically();
    void writeFileFailures();
};

void TestPropertyList::roundTrip_data()
{
    QTest::addColumn<PropertyList>("value");
    // Edge values for both writers. The binary data is given its length because it starts with a
    // zero byte, which would otherwise end it. Binary dates count seconds from the start of 2001
    // in UTC, so the 1970 row is stored as a negative number.
    const QList<std::pair<const char *, PropertyList>> values{
        {"true", PropertyList(true)},
        {"false", PropertyList(false)},
        {"zero", PropertyList(0)},
        {"negative", PropertyList(qint64(-5))},
        {"int64 max", PropertyList(std::numeric_limits<qint64>::max())},
        {"int64 min", PropertyList(std::numeric_limits<qint64>::min())},
        {"real", PropertyList(0.1)},
        {"whole real stays real", PropertyList(2.0)},
        {"huge real", PropertyList(-1e300)},
        {"infinity", PropertyList(std::numeric_limits<double>::infinity())},
        {"empty string", PropertyList(QString())},
        {"unicode string", str("Grüße, 日本, 🚀")},
        {"markup in string", str("<key>a</key> & ]]> \"'")},
        {"control characters", PropertyList(allControlCharacters())},
        {"empty data", PropertyList(QByteArray())},
        {"binary data", PropertyList(QByteArray("\x00\x01\xfe\xff", 4))},
        {"date", PropertyList(utc("2019-12-31T23:59:59.000"))},
        {"date before 2001", PropertyList(utc("1970-01-01T00:00:00.000"))},
        {"empty array", PropertyList::array()},
        {"empty dictionary", PropertyList::dictionary()},
        {"document", sampleDocument()},
    };
    for (const auto &[name, value] : values)
        QTest::newRow(name) << value;
}

void TestPropertyList::roundTrip()
{
    QFETCH(PropertyList, value);
    for (const PropertyList::Format format : {PropertyList::Format::Xml, PropertyList::Format::Binary}) {
        const QByteArray bytes = format == PropertyList::Format::Xml ? value.toXml() : value.toBinary();
        const Result<PropertyList> back = PropertyList::fromData(bytes);
        QVERIFY2(back.ok(), qPrintable(back.error()));
        // == tells types apart as well, but checking the type first makes a failure name the two
        // types instead of just reporting inequality.
        QCOMPARE(back->type(), value.type());
        QVERIFY2(*back == value, format == PropertyList::Format::Xml ? "XML" : "binary");
    }
}

void TestPropertyList::datesKeepTheirPrecision()
{
    const PropertyList date(utc("2024-02-29T12:34:56.789"));
    // The binary form holds seconds as a floating-point number and keeps the .789.
    QCOMPARE(PropertyList::fromData(date.toBinary())->toDate(), utc("2024-02-29T12:34:56.789"));
    // XML dates end at whole seconds, and the fraction is cut off, not rounded: 56.789 reads back
    // as 56, where rounding would give 57.
    QCOMPARE(PropertyList::fromData(date.toXml())->toDate(), utc("2024-02-29T12:34:56.000"));
    // Before 2001 the stored number is negative with a fraction, so a conversion that cuts toward
    // zero would move the time the wrong way.
    const PropertyList beforeReference(utc("1999-06-01T00:00:00.250"));
    QCOMPARE(PropertyList::fromData(beforeReference.toBinary())->toDate(), utc("1999-06-01T00:00:00.250"));
}

void TestPropertyList::dictionaryKeepsKeyOrder()
{
    // The keys go z, a, m; replacing a leaves it in place, removing z leaves a, m, and the new b
    // goes to the end, which gives a, m, b.
    PropertyList dictionary =
        dictionaryOf({{s("z"), PropertyList(1)}, {s("a"), PropertyList(2)}, {s("m"), PropertyList(3)}});
    dictionary.insert(s("a"), PropertyList(20)); // replaced in place
    dictionary.remove(s("z"));
    dictionary.insert(s("b"), PropertyList(4));
    const QStringList expected{s("a"), s("m"), s("b")};
    QCOMPARE(dictionary.keys(), expected);
    QCOMPARE(dictionary.value(s("a")).toInteger(), 20);
    QCOMPARE(dictionary.value(s("b")).toInteger(), 4);
    QCOMPARE(PropertyList::fromData(dictionary.toXml())->keys(), expected);
    QCOMPARE(PropertyList::fromData(dictionary.toBinary())->keys(), expected);
    // Equality ignores the order of keys, not their values or types.
    const PropertyList reordered =
        dictionaryOf({{s("b"), PropertyList(4)}, {s("m"), PropertyList(3)}, {s("a"), PropertyList(20)}});
    QVERIFY(dictionary == reordered);
    // Differs from the dictionary in one value, 20.0 instead of 20, so an integer and a real of
    // equal size must not compare equal.
    QVERIFY(dictionary
        != dictionaryOf(
            {{s("b"), PropertyList(4)}, {s("m"), PropertyList(3)}, {s("a"), PropertyList(20.0)}}));
}

// Reading a long array from a binary list once took quadratic time, so this one ran for hours.
void TestPropertyList::longArraysReadWhole()
{
    // The reader limits how many values it builds, as the "binary sharing children" row shows, so
    // that limit has to stay above a million for this case to pass.
    constexpr quint32 count = 1000000;
    // Four-byte offsets are needed: the array takes 4000006 bytes after the 8-byte header, which
    // puts the second object at 4000014, far beyond what two bytes can hold.
    const Result<PropertyList> read =
        PropertyList::fromData(binaryList({longArrayObject(count, 1), trueObject}, 0, 4));
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QCOMPARE(read->size(), qsizetype(count));
    QVERIFY(read->items().first().toBool());
    QVERIFY(read->items().last().toBool());
}

void TestPropertyList::agreesWithPlistutil_data()
{
    QTest::addColumn<PropertyList::Format>("ours");
    QTest::newRow("our XML, converted to binary") << PropertyList::Format::Xml;
    QTest::newRow("our binary, converted to XML") << PropertyList::Format::Binary;
}

// plistutil exits 0 even when it fails, so only its output counts.
void TestPropertyList::agreesWithPlistutil()
{
    QFETCH(PropertyList::Format, ours);
    // An outside reader and writer can catch a mistake that our own two sides share and that a
    // round trip would therefore hide. The case is skipped where the tool is not on the search
    // path.
    const QString plistutil = QStandardPaths::findExecutable(QStringLiteral("plistutil"));
    if (plistutil.isEmpty())
        QSKIP("plistutil (libplist-utils) is not installed");
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.plist"));
    const QString output = dir.filePath(QStringLiteral("out.plist"));
    const PropertyList document = sampleDocument();
    QVERIFY(document.writeFile(input, ours));
    QProcess::execute(plistutil, {QStringLiteral("-i"), input, QStringLiteral("-o"), output});
    QFile converted(output);
    QVERIFY2(converted.open(QIODevice::ReadOnly), "plistutil wrote nothing");
    const QByteArray bytes = converted.readAll();
    // The tool converts to the other format, so its output is binary exactly when our file was
    // XML. This also rules out that it merely copied the input.
    QCOMPARE(bytes.startsWith("bplist00"), ours == PropertyList::Format::Xml);
    const Result<PropertyList> back = PropertyList::fromData(bytes);
    QVERIFY2(back.ok(), qPrintable(back.error()));
    // Key order may change on the way through the tool, which == allows.
    QVERIFY(*back == document);
}

void TestPropertyList::openStep_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<PropertyList>("expected");

    // The old-style format has no numbers or booleans, so a bare 1 is expected as the string "1"
    // in the rows below.
    PropertyList list = PropertyList::array();
    list.append(str("a"));
    list.append(str("b c"));
    QTest::newRow("array with trailing comma") << QByteArray("( a, \"b c\", )") << list;
    QTest::newRow("empty array") << QByteArray("()") << PropertyList::array();
    QTest::newRow("empty dictionary") << QByteArray("{}") << PropertyList::dictionary();
    QTest::newRow("dictionary") << QByteArray("{ key = value; \"quoted key\" = \"x\"; }")
                                << dictionaryOf({{s("key"), str("value")}, {s("quoted key"), str("x")}});
    QTest::newRow("last semicolon left out")
        << QByteArray("{ a = 1; b = 2 }") << dictionaryOf({{s("a"), str("1")}, {s("b"), str("2")}});
    // The lambda is called on the spot, since the nested value takes several statements to build.
    QTest::newRow("nested") << QByteArray("{ list = ( { x = y; }, () ); }") << [] {
        PropertyList items = PropertyList::array();
        items.append(dictionaryOf({{s("x"), str("y")}}));
        items.append(PropertyList::array());
        return dictionaryOf({{s("list"), items}});
    }();
    QTest::newRow("bare string characters")
        << QByteArray("/usr/bin/xcrun:$HOME_1.2-3") << str("/usr/bin/xcrun:$HOME_1.2-3");
    // The raw string keeps the backslashes for the reader under test; in an ordinary literal the
    // C++ compiler would resolve them first.
    QTest::newRow("C escapes") << QByteArray(R"("a\nb\tc\"d\\e\'f\r\a\b\f\v")")
                               << PropertyList(s("a\nb\tc\"d\\e'f\r\a\b\f\v"));
    QTest::newRow("unknown escape is the character") << QByteArray(R"("\q\%")") << str("q%");
    // Up to four hex digits are taken, and fewer are enough: 00e9 is é, 2713 is ✓, and 41 ends at
    // the quote and gives A.
    QTest::newRow("unicode escape") << QByteArray(R"("\U00e9\U2713 \U41")") << PropertyList(s("é✓ A"));
    // At most three octal digits belong to one escape: \101 is 65, the letter A; \061 is 49, the
    // digit 1, and leaves the 2 as plain text; \7 is the bell.
    QTest::newRow("octal escapes") << QByteArray(R"("\101\0612\7")") << PropertyList(QStringLiteral("A12\a"));
    QTest::newRow("single quotes") << QByteArray("'say \"hi\"'") << str("say \"hi\"");
    QTest::newRow("utf-8 text") << QByteArray("{ name = \"Grüße ✓\"; }")
                                << dictionaryOf({{s("name"), str("Grüße ✓")}});
    // The byte E9 followed by a quote is not valid UTF-8, so the reader has to fall back to
    // Latin-1 instead of failing or replacing the character.
    QTest::newRow("latin-1 text") << QByteArray("\"caf\xe9\"") << str("café");
    QTest::newRow("utf-8 byte order mark") << QByteArray("\xEF\xBB\xBF( x )") << [] {
        PropertyList items = PropertyList::array();
        items.append(str("x"));
        return items;
    }();
    // Whitespace, line breaks included, may fall between the digits, and both letter cases count:
    // the result is the four bytes 0F A1 B2 C3.
    QTest::newRow("hex data with spaces")
        << QByteArray("< 0fA1 b2\n c3 >") << PropertyList(QByteArray::fromHex("0fa1b2c3"));
    QTest::newRow("empty data") << QByteArray("<>") << PropertyList(QByteArray());
    QTest::newRow("comments") << QByteArray("// heading\n{ /* a */ k /* b */ = // c\n v; /* d */ }\n// end")
                              << dictionaryOf({{s("k"), str("v")}});
    // Comment marks count only where a new token may start. Inside quotes, or in the middle of a
    // bare word such as a//b, they are ordinary text.
    QTest::newRow("comment marks inside strings")
        << QByteArray("{ url = \"http://x/*y*/\"; path = a//b; }")
        << dictionaryOf({{s("url"), str("http://x/*y*/")}, {s("path"), str("a//b")}});
    // A file of bare key and value pairs reads as one dictionary, as if it had braces around it.
    QTest::newRow("strings file without braces")
        << QByteArray("\"Open\" = \"Öffnen\";\nQuit = Beenden;")
        << dictionaryOf({{s("Open"), str("Öffnen")}, {s("Quit"), str("Beenden")}});
    QTest::newRow("duplicate key keeps the last")
        << QByteArray("{ a = 1; a = 2; }") << dictionaryOf({{s("a"), str("2")}});
}

void TestPropertyList::openStep()
{
    QFETCH(QByteArray, text);
    QFETCH(PropertyList, expected);
    const Result<PropertyList> read = PropertyList::fromOpenStep(text);
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QVERIFY(*read == expected);
    // The same bytes must also read through fromData, which has no hint that they are neither XML
    // nor binary.
    const Result<PropertyList> detected = PropertyList::fromData(text);
    QVERIFY2(detected.ok() && *detected == expected, "fromData chooses the old-style reader");
}

void TestPropertyList::openStepErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << QByteArray("") << s("empty");
    QTest::newRow("only comments") << QByteArray("  // nothing\n /* here */ ") << s("empty");
    // The quote opened before the word takes in the semicolon and the brace as text, so the error
    // is about the string and not about the dictionary.
    QTest::newRow("unterminated string") << QByteArray("{ a = \"open; }") << s("quoted string is not closed");
    QTest::newRow("backslash at end") << QByteArray("\"abc\\") << s("not closed");
    QTest::newRow("unicode escape without digits") << QByteArray(R"("\Uxyz")") << s("hex digits");
    QTest::newRow("odd hex digits") << QByteArray("<abc>") << s("odd number");
    QTest::newRow("bad hex digit") << QByteArray("<0g>") << s("in data");
    QTest::newRow("unclosed data") << QByteArray("<00") << s("data is not closed");
    QTest::newRow("missing semicolon") << QByteArray("{ a = 1 b = 2; }") << s("line 1: ';' expected");
    QTest::newRow("missing equals") << QByteArray("{\n a 1; }") << s("line 2: '=' expected");
    QTest::newRow("missing value") << QByteArray("{ a = ; }") << s("unexpected character ';'");
    QTest::newRow("unclosed dictionary") << QByteArray("{ a = 1;") << s("dictionary is not closed");
    QTest::newRow("unclosed array") << QByteArray("( a, b") << s("',' or ')' expected");
    QTest::newRow("missing comma") << QByteArray("( a b )") << s("',' or ')' expected");
    QTest::newRow("unclosed comment") << QByteArray("( a /* b )") << s("comment is not closed");
    QTest::newRow("text after the value") << QByteArray("( a ) b") << s("after the value");
    QTest::newRow("stray close") << QByteArray("}") << s("unexpected character");
    // The depth limit must stop the reader long before the input ends; recursion through 100000
    // levels could exhaust the stack. The next row does the same through dictionary values, with
    // 2000 levels.
    QTest::newRow("deep nesting") << QByteArray(100000, '(') << s("nested too deeply");
    QTest::newRow("deep dictionaries") << QByteArray("{a=").repeated(2000) << s("nested too deeply");
}

void TestPropertyList::openStepErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const Result<PropertyList> read = PropertyList::fromOpenStep(text);
    QVERIFY(!read.ok());
    QVERIFY2(read.error().contains(error), qPrintable(read.error()));
}

// The listing kestrane-defaults prints reads back with the old-style reader.
void TestPropertyList::openStepListingReadsBack()
{
    // Each entry could break the listing in its own way: quotes, backslashes and line breaks need
    // escapes, the path holds comment marks, and an empty string would vanish unless it were
    // quoted.
    const PropertyList document = dictionaryOf({
        {s("plain"), str("value")},
        {s("needs quotes"), str("a \"b\" \\ c\n\td")},
        {s("path"), str("/usr/bin//x")},
        {s("controls"), PropertyList(allControlCharacters())},
        {s("empty"), PropertyList(QString())},
        {s("data"), PropertyList(QByteArray::fromHex("cafe"))},
        {s("list"), PropertyList({str("x"), PropertyList::dictionary()})},
    });
    const Result<PropertyList> back = PropertyList::fromOpenStep(document.toOpenStep());
    QVERIFY2(back.ok(), qPrintable(back.error()));
    QVERIFY(*back == document);

    const PropertyList typed = dictionaryOf(
        {{s("on"), PropertyList(true)}, {s("n"), PropertyList(12)}, {s("r"), PropertyList(2.5)}});
    // Compared as text because the types do not survive: true is printed as 1, and it would read
    // back as the string "1". The check also fixes the key order, the four-space indent and the
    // final line break.
    QCOMPARE(typed.toOpenStep(), QByteArray("{\n    on = 1;\n    n = 12;\n    r = 2.5;\n}\n"));
}

void TestPropertyList::fromDataDetectsTheFormat_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const PropertyList document = sampleDocument();
    QTest::newRow("binary") << document.toBinary();
    QTest::newRow("XML") << document.toXml();
    QTest::newRow("XML after a byte order mark and spaces")
        << QByteArray("\xEF\xBB\xBF \n") + document.toXml();
    QByteArray bare = document.toXml();
    // Cuts away everything before the root element, so detection has to manage without the XML
    // declaration.
    bare = bare.mid(bare.indexOf("<plist"));
    QTest::newRow("XML without declaration") << bare;
}

void TestPropertyList::fromDataDetectsTheFormat()
{
    QFETCH(QByteArray, bytes);
    const Result<PropertyList> read = PropertyList::fromData(bytes);
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QVERIFY(*read == sampleDocument());
}

void TestPropertyList::hostileStructuresAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    constexpr int deep = 200000;
    QTest::newRow("deep XML") << QByteArray("<?xml version=\"1.0\"?><plist>")
            + QByteArray("<array>").repeated(deep) + QByteArray("</array>").repeated(deep)
            + QByteArray("</plist>")
                              << s("nested too deeply");
    // A check that subtracts closing tags from opening ones in the raw text would find a depth of
    // 0 here, 600 minus 600. The tags in the comment must not count, and the 600 open dictionaries
    // must hit the depth limit.
    QTest::newRow("deep XML hidden behind closing tags in a comment")
        << QByteArray("<plist><!-- ") + QByteArray("</dict>").repeated(600) + QByteArray(" -->")
            + QByteArray("<dict><key>k</key>").repeated(600) + QByteArray("</plist>")
        << s("nested too deeply");

    QList<QByteArray> chain;
    // Object i holds a single reference to object i + 1, and number 2000 is the true value, so the
    // references are valid and the nesting alone is at fault.
    for (int i = 0; i < 2000; ++i)
        chain.append(arrayObject({i + 1}));
    chain.append(trueObject);
    QTest::newRow("deep binary") << binaryList(chain) << s("nested too deeply");

    // Each array refers twice to the next: 2^60 values once expanded.
    QList<QByteArray> shared;
    // Sixty levels must stay within the depth limit, so that the refusal comes from the number of
    // values. The whole list is just 463 bytes long, which is why its size gives no warning of
    // what it expands to.
    for (int i = 0; i < 60; ++i)
        shared.append(arrayObject({i + 1, i + 1}));
    shared.append(trueObject);
    QTest::newRow("binary sharing children") << binaryList(shared) << s("too many values");

    // Object 0 refers to 1 and 1 back to 0, so following the references would not end.
    QTest::newRow("binary containing itself")
        << binaryList({arrayObject({1}), arrayObject({0})}) << s("contains itself");
    QTest::newRow("binary reference out of range") << binaryList({arrayObject({5})}) << s("missing object");
    QTest::newRow("binary top object out of range")
        << binaryList({trueObject}, 3) << s("invalid object table");
    // The eight-byte length is 2^63 - 1. Multiplying it by the reference size would overflow, so
    // the bounds check has to be made in a way that cannot wrap round.
    QTest::newRow("binary count beyond the data")
        << binaryList({QByteArray("\xAF\x13\x7f\xff\xff\xff\xff\xff\xff\xff", 10)}) << s("invalid container");
    // Here the sizes and the object count are all zero, so there is no top object to read. The
    // next row stops before any trailer.
    QTest::newRow("binary trailer only") << QByteArray("bplist00") + QByteArray(32, '\0') << s("invalid");
    QTest::newRow("binary header only") << QByteArray("bplist00") << s("truncated");
}

void TestPropertyList::hostileStructuresAreRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const Result<PropertyList> read = PropertyList::fromData(bytes);
    QVERIFY(!read.ok());
    QVERIFY2(read.error().contains(error), qPrintable(read.error()));
}

// Every reader answers every input with a value or an error: mutations and truncations of valid
// documents in the three formats, from a fixed seed so a failure can be repeated.
void TestPropertyList::mutatedAndTruncatedInputs()
{
    const PropertyList document = sampleDocument();
    // Four starting texts; the last is written by hand to bring in comments, escapes and spaced
    // data that the writer's listing may not contain. With 1500 cases and three readers each, this
    // makes 18000 reads.
    const QList<QByteArray> seeds{document.toXml(), document.toBinary(), document.toOpenStep(),
        QByteArray("{ a = ( \"x\\U00e9\\101\", <0a0b>, /* c */ b ); // d\n}")};
    QRandomGenerator random(20240601);
    constexpr int casesPerSeed = 1500;
    int values = 0;
    for (const QByteArray &seed : seeds) {
        for (int i = 0; i < casesPerSeed; ++i) {
            QByteArray bytes = seed;
            // Every fifth case is a truncation. The bound is exclusive, so at least one byte is
            // lost and the result may be empty.
            if (i % 5 == 0) {
                bytes.truncate(random.bounded(qsizetype(seed.size())));
            } else {
                // One to eight edits, each made on the result of the one before. The loop stops at
                // an empty array, since bounded needs a range above zero to pick a position.
                const int edits = 1 + random.bounded(8);
                for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
                    const qsizetype at = random.bounded(bytes.size());
                    switch (random.bounded(4)) {
                    case 0:
                        bytes[at] = char(random.bounded(256));
                        break;
                    case 1:
                        // Flips a single bit, a small change that tends to leave the surrounding
                        // structure intact.
                        bytes[at] = char(bytes.at(at) ^ (1 << random.bounded(8)));
                        break;
                    case 2:
                        // Inserting or removing bytes shifts what follows, so offsets and lengths
                        // in a binary list no longer match their targets.
                        bytes.insert(at, char(random.bounded(256)));
                        break;
                    default:
                        bytes.remove(at, 1 + random.bounded(4));
                    }
                }
            }
            // All three readers get the same bytes, whatever format they came from, so each also
            // meets input meant for the others. An error must carry a message, since an empty one
            // would tell the user nothing.
            for (const auto read :
                {&PropertyList::fromData, &PropertyList::fromXmlOrBinary, &PropertyList::fromOpenStep}) {
                const Result<PropertyList> result = read(bytes);
                if (result.ok())
                    ++values;
                else
                    QVERIFY(!result.error().isEmpty());
            }
        }
    }
    QVERIFY(values > 0); // some mutations stay readable, so values were built and compared too
}

void TestPropertyList::writeFileReplacesAtomically()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.plist"));
    // An older file in another format is already there, so the write below has to replace its
    // whole content.
    QVERIFY(PropertyList(s("old")).writeFile(path, PropertyList::Format::Binary));
    const Result<void> written = sampleDocument().writeFile(path, PropertyList::Format::Xml);
    QVERIFY2(written.ok(), qPrintable(written.error()));
    const Result<PropertyList> read = PropertyList::readFile(path);
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QVERIFY(*read == sampleDocument());
    // Hidden files are listed too, so a temporary file left beside the target would show up here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{s("list.plist")});
}

void TestPropertyList::writeFileFailures()
{
    QTemporaryDir dir;
    // The missing folder is not created; the write fails with a message.
    const Result<void> noFolder = sampleDocument().writeFile(
        dir.filePath(QStringLiteral("missing/list.plist")), PropertyList::Format::Xml);
    QVERIFY(!noFolder);
    QVERIFY(!noFolder.error().isEmpty());

    const QString path = dir.filePath(QStringLiteral("kept.plist"));
    QVERIFY(PropertyList(s("kept")).writeFile(path, PropertyList::Format::Xml));
    // A PropertyList without a value cannot be written. The refusal must come before the target is
    // touched, so the file written just above still reads "kept".
    const Result<void> noValue = PropertyList().writeFile(path, PropertyList::Format::Xml);
    QVERIFY(!noValue);
    QVERIFY(!noValue.error().isEmpty());
    QCOMPARE(PropertyList::readFile(path)->toString(), s("kept"));

    QVERIFY(!PropertyList::readFile(dir.filePath(QStringLiteral("absent.plist"))).ok());
}

// These cases need no windows, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestPropertyList)
#include "tst_propertylist.moc"
