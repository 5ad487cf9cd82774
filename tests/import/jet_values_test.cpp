/*
 * Checks the two steps between what a Jet file stores and what the new database holds. The first
 * tests hand raw numbers and bytes to the value conversions and compare the text or double that
 * comes out, with refused input giving an empty optional. The later ones build table definitions
 * in memory and check the SQL planned for them: indexes, default values and declared types. The
 * last one also runs its plan, creating a table, inserting one row and reading it back, so
 * declared types are judged by what the engine does with them.
 */
#include "db/database.h"
#include "db/statement.h"
#include "db/storage.h"
#include "import/jet_values.h"
#include "import/table_plan.h"
#include "support/temp_dir.h"

#include <QDate>
#include <gtest/gtest.h>

namespace rp::import {
namespace {

// The text carries only what is needed: no time at midnight, no milliseconds when they are zero.
// 2958465.99999 is day 2958465 plus 0.99999 * 86400 = 86399.136 seconds, hence 23:59:59.136.
TEST(JetValuesTest, DateTimesAsIsoTextRoundedToTheMillisecond) {
    const struct {
        double days;
        const char* text;
    } cases[] = {
        {0, "1899-12-30"},
        {44532, "2021-12-02"},
        {2958101, "9999-01-01"},
        {2958465.99999, "9999-12-31 23:59:59.136"},
        {2958465 + 86399.0 / 86400, "9999-12-31 23:59:59"},
        {-728, "1898-01-01"},
        {-463126, "0632-01-01"},
        {-657434, "0100-01-01"},
        {1.25, "1899-12-31 06:00:00"},
        // Before 1899-12-30 the fraction is the time of that day, not a step back.
        {-1.25, "1899-12-29 06:00:00"},
        {-0.5, "1899-12-30 12:00:00"},
        {2.0 + 13.4 / 86400, "1900-01-01 00:00:13.400"},
        {2.0 + 13.0004 / 86400, "1900-01-01 00:00:13"},
        {45000 + (15 * 3600 + 12 * 60 + 53.644) / 86400, "2023-03-15 15:12:53.644"},
        {-2.0 - (3600 + 0.5) / 86400, "1899-12-28 01:00:00.500"},
        // Half a millisecond before midnight rounds to the next day, in both directions of time.
        {2.0 + 86399.9996 / 86400, "1900-01-02"},
        {-2.0 - 86399.9996 / 86400, "1899-12-29"},
    };
    // An empty optional compares as "none", so a refused value fails with a readable message and
    // the loop goes on.
    for (const auto& c : cases)
        EXPECT_EQ(dateTimeText(c.days).value_or(QStringLiteral("none")), QString::fromLatin1(c.text))
            << c.days;
}

// Windows maps the bytes Windows-1252 leaves undefined to the C1 controls of the same number:
// two texts that differ in one of them stay two texts.
TEST(JetValuesTest, Windows1252KeepsItsUndefinedBytes) {
    // 0x80 and 0x9f have characters of their own, U+20AC and U+0178, and 0xe0 keeps its number;
    // the other high bytes here are the undefined ones. The array has no terminator, so the length
    // alone ends the text.
    const unsigned char stored[] = {'r', 0x80, 0x81, 0x8d, 0x8f, 0x90, 0x9d, 0x9f, 0xe0};
    EXPECT_EQ(windows1252Text(stored, sizeof stored),
              QString::fromUtf8("r\u20ac\u0081\u008d\u008f\u0090\u009d\u0178\u00e0"));
}

// Day 2958465 is 9999-12-31, so 2958466 would need a five-digit year. NaN is neither below nor
// above a bound, so a range test has to be written in a way that refuses it too.
TEST(JetValuesTest, DateTimesOutsideJetsRangeHaveNoText) {
    for (double days : {-657436.0, 2958466.0, 1e300, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(dateTimeText(days).has_value()) << days;
}

// Widening 1.1f directly gives about 1.10000002384, which would show up as a changed value. The
// shortest decimal that identifies the float is "1.1", and the double nearest to that is what is
// expected.
TEST(JetValuesTest, SinglesAsTheShortestDecimalThatReadsBack) {
    EXPECT_EQ(singleValue(1.1f), 1.1);
    EXPECT_EQ(singleValue(0.15f), 0.15);
    EXPECT_EQ(singleValue(0.0f), 0.0);
    EXPECT_EQ(singleValue(-2.5f), -2.5);
    // A float has 24 bits of precision, so the literal is already 16777216 before the call.
    EXPECT_EQ(singleValue(16777217.0f), 16777216.0);
    // Compared as floats, because the double read from the short decimal is not the same as the
    // largest float widened to a double.
    EXPECT_EQ(static_cast<float>(singleValue(3.4028235e38f)), 3.4028235e38f);
}

// The stored integer is the amount times 10000: 127500 / 10000 = 12.75. The comparison is exact,
// so the result must be the very double the literal gives.
TEST(JetValuesTest, CurrencyIsTenThousandths) {
    EXPECT_EQ(currencyValue(140000), 14.0);
    EXPECT_EQ(currencyValue(127500), 12.75);
    EXPECT_EQ(currencyValue(-1), -0.0001);
}

// "Exact" is about decimal digits, not binary ones: 0.1 counts as held although no double equals
// it, and trailing zeros as in 123.4500 do not count against it. Past the 17 significant digits
// that identify a double, the nearest value is still returned, with the flag false.
TEST(JetValuesTest, DecimalsSayWhetherADoubleHoldsThem) {
    const struct {
        const char* text;
        double value;
        bool exact;
    } cases[] = {
        {"123.4500", 123.45, true},
        {"-0.5", -0.5, true},
        {"0", 0, true},
        {"0.1", 0.1, true},
        {"12345678901234567890", 12345678901234567890.0, false},
        {"0.12345678901234567890123", 0.12345678901234568, false},
    };
    for (const auto& c : cases) {
        const std::optional<DecimalValue> d = decimalValue(QString::fromLatin1(c.text));
        ASSERT_TRUE(d.has_value()) << c.text;
        EXPECT_EQ(d->value, c.value) << c.text;
        EXPECT_EQ(d->exact, c.exact) << c.text;
    }
    // Trailing characters refuse the whole text; the leading 12 is not taken as a number.
    EXPECT_FALSE(decimalValue(QStringLiteral("12abc")).has_value());
}

// The first three groups are little-endian numbers, so 78 56 34 12 prints as 12345678 and bc 9a as
// 9ABC; the last eight bytes print in stored order.
TEST(JetValuesTest, ReplicationIdsInBraces) {
    const unsigned char bytes[16] = {0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0xde,
                                     0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(guidText(bytes), QStringLiteral("{12345678-9ABC-DEF0-0123-456789ABCDEF}"));
}

// Without the marker ff fe the bytes are UTF-16, low byte first. After it they start as one byte
// per character, and a zero byte switches between the two forms: in "runs of both kinds", 'a' is
// single, 0 switches, ac 20 is U+20AC, 0 switches back and 'b' is single. What cannot be decoded
// becomes U+FFFD and clears `whole`.
TEST(JetValuesTest, Jet4TextKeepsEveryCharacter) {
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* text; // UTF-8
        bool whole;
    } cases[] = {
        {"UTF-16", {'a', 0, 0xe0, 0}, "a\u00e0", true},
        {"a surrogate pair", {'a', 0, 0x3d, 0xd8, 0x00, 0xde, 'a', 0}, "a\U0001F600a", true},
        {"one byte per character", {0xff, 0xfe, 'a', 'b', 0xe8}, "ab\u00e8", true},
        {"runs of both kinds", {0xff, 0xfe, 'a', 0, 0xac, 0x20, 0, 'b'}, "a\u20acb", true},
        {"a lone surrogate", {'a', 0, 0x3d, 0xd8}, "a\uFFFD", false},
        {"half a unit", {'a', 0, 'b'}, "a\uFFFD", false},
        {"half a unit after the marker", {0xff, 0xfe, 0, 'b'}, "\uFFFD", false},
        {"only the marker", {0xff, 0xfe}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StoredText stored = jet4Text(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(stored.text, QString::fromUtf8(c.text));
        EXPECT_EQ(stored.whole, c.whole);
    }
}

TEST(JetValuesTest, DecimalsAsExactTextWithTheirScale) {
    // Sign byte, then four little-endian 32-bit words, the most significant first.
    auto stored = [](bool negative, quint32 high, quint32 low) {
        // The words start at bytes 1, 5, 9 and 13; only the last two are filled, so these numbers
        // stay below 2^64. 1234500 is 0x12d644, stored as 44 d6 12 00 from byte 13.
        std::vector<unsigned char> bytes(17, 0);
        bytes[0] = negative ? 0x80 : 0;
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<size_t>(9 + i)] = static_cast<unsigned char>(high >> (8 * i));
            bytes[static_cast<size_t>(13 + i)] = static_cast<unsigned char>(low >> (8 * i));
        }
        return bytes;
    };
    const struct {
        std::vector<unsigned char> bytes;
        int scale;
        const char* text; // nullptr: refused
    } cases[] = {
        {stored(false, 0, 1234500), 4, "123.4500"},
        {stored(true, 0, 5), 3, "-0.005"},
        {stored(true, 0, 0), 2, "0.00"},
        {stored(false, 1, 0), 0, "4294967296"},
        {stored(false, 0xffffffff, 0xffffffff), 0, "18446744073709551615"},
        {stored(false, 0, 7), 39, nullptr},
        {stored(false, 0, 7), -1, nullptr},
    };
    for (const auto& c : cases) {
        // The scale places the point and keeps its zeros: 1234500 with scale 4 is "123.4500", and
        // 5 with scale 3 is padded to "0.005" before the sign goes on. Zero loses its sign even
        // when the sign byte is set.
        const std::optional<QString> text = decimalText(c.bytes.data(), c.scale);
        if (c.text)
            EXPECT_EQ(text.value_or(QStringLiteral("none")), QString::fromLatin1(c.text));
        else
            EXPECT_FALSE(text.has_value()) << c.scale;
    }
    // This number has 39 digits, so scale 38, the largest accepted here, leaves one before the
    // point. It does not fit 64-bit arithmetic. Byte 0 is the sign and no part of the number, so
    // it is cleared.
    std::vector<unsigned char> largest(17, 0xff); // 2^128 - 1
    largest[0] = 0;
    EXPECT_EQ(decimalText(largest.data(), 38).value_or(QString()),
              QStringLiteral("3.40282366920938463463374607431768211455"));
}

TEST(TablePlanTest, IndexesNamingNoColumnAreRefusedByName) {
    JetTableDef table;
    table.name = QStringLiteral("T");
    JetColumn column;
    column.name = QStringLiteral("A");
    column.type = JetType::Long;
    column.autoNumber = true;
    table.columns.push_back(column);
    // Columns are named by position from 0, and the table has just one. The last list gives the
    // direction for each of them, true for descending.
    table.indexes = {
        {QStringLiteral("PrimaryKey"), true, true, {7}, {false}}, // a position beyond the columns
        {QStringLiteral("Neg"), false, false, {-1}, {false}},
        {QStringLiteral("Short"), false, false, {0, 0}, {false}}, // fewer orders than columns
        {QStringLiteral("Empty"), false, false, {}, {}},
        {QStringLiteral("Sound"), false, true, {0}, {true}},
    };
    // An index known by name only, with no definition to plan from; it must still be reported as
    // missing.
    table.refusedIndexes << QStringLiteral("Lost (perché sì)");
    QSet<QString> indexNames;
    const TablePlan plan = planTable(table, indexNames);
    // Neither the automatic numbering nor the refused primary key leaves anything in the table's
    // statement.
    EXPECT_EQ(plan.createTable, QStringLiteral("CREATE TABLE \"T\" (\"A\" LONG)"));
    ASSERT_EQ(plan.indexes.size(), 1u);
    // SQLite keeps index names in one space for the whole database, so the table's name goes in
    // front.
    EXPECT_EQ(plan.indexes[0].statement,
              QStringLiteral("CREATE UNIQUE INDEX \"T.Sound\" ON \"T\" (\"A\" DESC)"));
    // The filter finds entries containing the name; a size of 1 means each loss is reported, and
    // reported once.
    for (const char* refused : {"T.PrimaryKey", "T.Neg", "T.Short", "T.Empty", "T.Lost (perché sì)"})
        EXPECT_EQ(plan.missing.filter(QString::fromUtf8(refused)).size(), 1)
            << refused << "\n"
            << plan.missing.join(u'\n').toStdString();
}

// The column's type decides how a literal is written: 0 becomes '0' for a memo, and "5" becomes 5
// for a number. A leading "=" is dropped, and a date is read month first. In the text case with
// quotes, Jet's doubled quotes become single ones and the apostrophe is doubled for SQL. Calls,
// operators and unknown words give no literal.
TEST(TablePlanTest, DefaultsCarriedWhenTheyAreLiterals) {
    const struct {
        JetType type;
        const char* jet;
        const char* sql; // nullptr: not a literal
    } cases[] = {
        {JetType::Currency, "0", "0"},
        {JetType::Integer, "=1", "1"},
        {JetType::Double, "-2.5", "-2.5"},
        {JetType::Boolean, "=No", "0"},
        {JetType::Boolean, "Yes", "-1"},
        {JetType::Boolean, "True", "-1"},
        {JetType::Text, "\"Italia\"", "'Italia'"},
        {JetType::Text, "\"l'\"\"alto\"\"\"", "'l''\"alto\"'"},
        {JetType::Memo, "0", "'0'"},
        {JetType::Long, "\"5\"", "5"},
        {JetType::DateTime, "#1/31/2024#", "'2024-01-31'"},
        {JetType::DateTime, "Now()", nullptr},
        {JetType::DateTime, "Date()+1", nullptr},
        {JetType::Text, "\"a\" & \"b\"", nullptr},
        {JetType::Long, "DMax(\"x\",\"y\")", nullptr},
        {JetType::Boolean, "Maybe", nullptr},
    };
    for (const auto& c : cases) {
        JetColumn column;
        column.type = c.type;
        column.defaultValue = QString::fromUtf8(c.jet);
        const std::optional<QString> literal = defaultLiteral(column);
        if (c.sql)
            EXPECT_EQ(literal.value_or(QStringLiteral("none")), QString::fromUtf8(c.sql)) << c.jet;
        else
            EXPECT_FALSE(literal.has_value()) << c.jet;
    }
}

// Every Jet type's declared type starts with the word the storage contract reads, and a value
// written as the import writes it comes back through the database layer as that kind, unchanged
// by the engine (a memo "007" stays text, a whole amount stays a REAL).
TEST(TablePlanTest, DeclaredTypesReadBackAsTheContractsKinds) {
    using Kind = db::ColumnKind;
    // For the two blob rows `read` is only a filler: their bytes are compared with `written`.
    const struct {
        JetType type;
        const char* word; // the declared type's first word
        Kind kind;
        JetValue written;
        db::Value read;
        const char* stored; // the engine's storage class
    } cases[] = {
        {JetType::Boolean, "BOOLEAN", Kind::Boolean, qint64(-1), db::Value(true), "integer"},
        {JetType::Byte, "BYTE", Kind::Integer, qint64(255), db::Value(qint64(255)), "integer"},
        {JetType::Integer, "SHORT", Kind::Integer, qint64(-32768), db::Value(qint64(-32768)), "integer"},
        {JetType::Long, "LONG", Kind::Integer, qint64(70000), db::Value(qint64(70000)), "integer"},
        {JetType::Currency, "CURRENCY", Kind::Double, 10.0, db::Value(10.0), "real"},
        {JetType::Single, "SINGLE", Kind::Double, 2.0, db::Value(2.0), "real"},
        {JetType::Double, "DOUBLE", Kind::Double, 3.0, db::Value(3.0), "real"},
        {JetType::Decimal, "DECIMAL", Kind::Double, 4.0, db::Value(4.0), "real"},
        {JetType::DateTime, "DATETIME", Kind::DateTime, QStringLiteral("2024-01-31"),
         db::Value(QDate(2024, 1, 31)), "text"},
        {JetType::Text, "VARCHAR", Kind::Text, QStringLiteral("007"), db::Value(QStringLiteral("007")),
         "text"},
        {JetType::Memo, "MEMO", Kind::Text, QStringLiteral("1e3"), db::Value(QStringLiteral("1e3")), "text"},
        {JetType::ReplicationId, "GUID", Kind::Text, QStringLiteral("{12345678-9ABC-DEF0-0123-456789ABCDEF}"),
         db::Value(QStringLiteral("{12345678-9ABC-DEF0-0123-456789ABCDEF}")), "text"},
        {JetType::Binary, "BLOB", Kind::Text, QByteArray("\x00\x01", 2), db::Value(), "blob"},
        {JetType::OleObject, "BLOB", Kind::Text, QByteArray(), db::Value(), "blob"},
    };
    JetTableDef table;
    table.name = QStringLiteral("Kinds");
    for (const auto& c : cases) {
        JetColumn column;
        // The name is the position before the column is added, c0, c1 and so on; the typeof query
        // below relies on it.
        column.name = QStringLiteral("c%1").arg(table.columns.size());
        column.type = c.type;
        column.textLength = 10;
        column.precision = 18;
        column.scale = 4;
        table.columns.push_back(column);
    }
    QSet<QString> indexNames;
    const TablePlan plan = planTable(table, indexNames);
    // Values are bound and read by position, so a column left out of the plan would shift all
    // those after it.
    ASSERT_EQ(plan.columns.size(), std::size(cases));

    // Declared before the database and its statements, so it is destroyed after them.
    test::TempDir dir;
    db::Database database(dir / "kinds.db", db::Database::Mode::Create);
    database.execute(plan.createTable);
    db::Statement insert(database, plan.insert);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Parameters count from 1, result columns from 0.
        const int index = static_cast<int>(i) + 1;
        if (const auto* bytes = std::get_if<QByteArray>(&cases[i].written))
            insert.bindBytes(index, *bytes);
        else if (const auto* n = std::get_if<qint64>(&cases[i].written))
            insert.bind(index, db::Value(*n));
        else if (const auto* d = std::get_if<double>(&cases[i].written))
            insert.bind(index, db::Value(*d));
        else
            insert.bind(index, db::Value(std::get<QString>(cases[i].written)));
    }
    insert.exec();

    db::Statement row(database, QStringLiteral("SELECT * FROM Kinds"));
    ASSERT_TRUE(row.step());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const int column = static_cast<int>(i);
        const QString declared = declaredType(table.columns[i]);
        SCOPED_TRACE(declared.toStdString());
        EXPECT_EQ(declared.section(u' ', 0, 0).section(u'(', 0, 0), QString::fromLatin1(c.word));
        // The kind is worked out once from the declared text and once by the open statement; both
        // must agree.
        EXPECT_EQ(db::columnKindOf(declared), c.kind);
        EXPECT_EQ(row.columnKind(column), c.kind);
        if (const auto* bytes = std::get_if<QByteArray>(&c.written))
            EXPECT_EQ(row.columnBytes(column), *bytes);
        else
            EXPECT_EQ(row.column(column), c.read);
        // SQLite derives a column's affinity from its declared type, and numeric affinity would
        // turn 10.0 into the integer 10 and "007" into 7. The storage class shows such a change,
        // and also that the empty OLE value is a blob and not a null.
        db::Statement type(database, QStringLiteral("SELECT typeof(c%1) FROM Kinds").arg(column));
        ASSERT_TRUE(type.step());
        EXPECT_EQ(type.columnText(0), QString::fromLatin1(c.stored));
    }
}

} // namespace
} // namespace rp::import
