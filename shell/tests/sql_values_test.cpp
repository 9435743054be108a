// Binding of JSON parameters, conversion of result values, placeholders and the JSON text
// of row answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sql/connection.hpp"
#include "sql/json_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::sql {
namespace {

using quorvel::testing::TempDir;

// GoogleTest builds a new fixture for each test, so tests share neither a database file nor a
// connection with its cached statements.
class SqlValuesTest : public ::testing::Test {
  protected:
    // Declared before the connection because members are destroyed in reverse order: the
    // connection goes first, then the folder with its database file is removed.
    TempDir dir{"quorvel-sql-values"};
    std::unique_ptr<Connection> connection = Connection::open(dir.path / "values.db", {});

    // select_json appends the row objects and the commas between them to `out`; the brackets are
    // added here. `first` starts as true so that no comma precedes the first row, and rows of
    // several statements end up in one list.
    std::string select_text(const std::string& sql, const Json& values = Json::array()) {
        std::string out = "[";
        bool first = true;
        connection->select_json(sql, values, out, first);
        return out + "]";
    }
    // For tests that compare values and JSON kinds; tests that care about key order or exact
    // number text use select_text.
    Json select(const std::string& sql, const Json& values = Json::array()) {
        return Json::parse(select_text(sql, values));
    }
    // Catches CommandError only, so an exception of another type still fails the test. A statement
    // that succeeds yields a fixed text, which then shows up in the failed comparison.
    std::string error_of(const std::string& sql, const Json& values = Json::array()) {
        try {
            select_text(sql, values);
        } catch (const CommandError& error) {
            return error.what();
        }
        return "(no error)";
    }
};

// "integer" for signed and unsigned JSON integers, "float" for other numbers.
std::string kind(const Json& value) {
    // Both number checks must come before type_name(), which answers "number" for integers and
    // floats alike.
    if (value.is_number_float()) return "float";
    if (value.is_number_integer()) return "integer";
    return value.type_name();
}

// Same value and the same JSON kind (an integer is not a float here).
void expect_same(const Json& actual, const Json& expected, const std::string& label) {
    // The JSON library compares numbers across kinds, so 1 equals 1.0 here; the kind comparison
    // below is what tells them apart.
    EXPECT_EQ(actual, expected) << label;
    EXPECT_EQ(kind(actual), kind(expected)) << label << ": " << actual.dump();
}

// Numbers are bound as doubles even when the JSON holds an integer, and booleans, arrays and
// objects are bound as their JSON text. 9007199254740993 is 2^53 + 1, which a double cannot hold,
// so it reads back as 9007199254740992.
TEST_F(SqlValuesTest, ParametersBindByJsonKind) {
    connection->exec("CREATE TABLE t (txt TEXT, num INTEGER)");
    struct Case {
        Json value;
        std::string storage;  // typeof() of the bound parameter
        // Selected straight back, without any column affinity: 42 returns as 42.0.
        Json read_back;
        // TEXT affinity turns a number into text, so 42, bound as 42.0, is stored as "42.0". Large
        // values keep 15 significant digits.
        Json in_text_column;
        // INTEGER affinity turns a real without a fraction back into an integer, 42.0 into 42. 1.5
        // stays real, and text that is not a number stays text.
        Json in_integer_column;
    } cases[] = {
        {nullptr, "null", nullptr, nullptr, nullptr},
        {"x", "text", "x", "x", "x"},
        {"", "text", "", "", ""},
        {42, "real", 42.0, "42.0", 42},
        {1, "real", 1.0, "1.0", 1},
        {1.5, "real", 1.5, "1.5", 1.5},
        {-0.25, "real", -0.25, "-0.25", -0.25},
        {9007199254740993ULL, "real", 9007199254740992.0, "9.00719925474099e+15", 9007199254740992},
        {true, "text", "true", "true", "true"},
        {false, "text", "false", "false", "false"},
        {Json::array({1, 2}), "text", "[1,2]", "[1,2]", "[1,2]"},
        {Json{{"a", 1}, {"b", "c"}}, "text", R"({"a":1,"b":"c"})", R"({"a":1,"b":"c"})",
         R"({"a":1,"b":"c"})"},
    };
    for (const auto& c : cases) {
        const std::string label = c.value.dump();
        // Wrapping keeps a list as one parameter: [1,2] becomes [[1,2]], so $1 receives the whole
        // list instead of its first element.
        Json values = Json::array({c.value});
        Json row = select("SELECT typeof($1) AS storage, $1 AS v", values).at(0);
        EXPECT_EQ(row["storage"], c.storage) << label;
        expect_same(row["v"], c.read_back, label);

        // Emptied for each case so that at(0) below reads the row of this case.
        connection->execute("DELETE FROM t", Json::array());
        // $1 appears twice, so a single bound value passes through both column affinities.
        auto summary = connection->execute("INSERT INTO t (txt, num) VALUES ($1, $1)", values);
        EXPECT_EQ(summary.rows_affected, 1) << label;
        Json stored = select("SELECT txt, num FROM t").at(0);
        expect_same(stored["txt"], c.in_text_column, label + " in TEXT column");
        expect_same(stored["num"], c.in_integer_column, label + " in INTEGER column");
    }
}

// The JSON kind comes from the storage class of the value itself: 2.0 stays a float and a blob
// becomes an array of byte numbers. JSON has no infinity, so it turns into null, as does text that
// is not valid UTF-8. The "nul:" case gives its length, 6, because a plain C string would end at
// the zero byte.
TEST_F(SqlValuesTest, ResultValuesFollowTheStorageClass) {
    struct Case {
        std::string expression;
        Json expected;
    } cases[] = {
        {"1", 1},
        {"-9223372036854775807 - 1", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"1.5", 1.5},
        {"2.0", 2.0},
        {"1e300", 1e300},
        {"1e999", nullptr},   // +infinity
        {"-1e999", nullptr},  // -infinity
        {"NULL", nullptr},
        {"'x'", "x"},
        {"''", ""},
        {"x'0102'", Json::array({1, 2})},
        {"x'00ff80'", Json::array({0, 255, 128})},
        {"x''", Json::array()},
        {"CAST(x'c3a9' AS TEXT)", "\xC3\xA9"},
        {"CAST(x'f09f9880' AS TEXT)", "\xF0\x9F\x98\x80"},
        {"CAST(x'ff' AS TEXT)", nullptr},        // not UTF-8
        {"CAST(x'c3' AS TEXT)", nullptr},        // truncated sequence
        {"CAST(x'c0af' AS TEXT)", nullptr},      // overlong
        {"CAST(x'eda080' AS TEXT)", nullptr},    // UTF-16 surrogate
        {"CAST(x'f4908080' AS TEXT)", nullptr},  // beyond U+10FFFF
        {"'a\"b\\c' || char(10, 9, 13, 8, 12, 1, 31, 127)", "a\"b\\c\n\t\r\b\f\x01\x1f\x7f"},
        {"'nul:' || char(0) || '.'", std::string("nul:\0.", 6)},
        {"'\xE2\x80\xA8/'", "\xE2\x80\xA8/"},
    };
    for (const auto& c : cases) {
        Json rows = select("SELECT " + c.expression + " AS v");
        // Stops the test here if there is no row, since rows[0] is read next.
        ASSERT_EQ(rows.size(), 1u) << c.expression;
        expect_same(rows[0]["v"], c.expected, c.expression);
    }
}

// Compares the raw text, because parsing it first would hide the key order and any repeated key.
TEST_F(SqlValuesTest, RowObjectsKeepColumnOrderAndTheLastDuplicate) {
    EXPECT_EQ(select_text("SELECT 1 AS n, 'x' AS s, NULL AS z, x'0102' AS b"),
              R"([{"n":1,"s":"x","z":null,"b":[1,2]}])");
    // The second `a` replaces the value in place: 3 stands where 1 was, ahead of `b`.
    EXPECT_EQ(select_text("SELECT 1 AS a, 2 AS b, 3 AS a"), R"([{"a":3,"b":2}])");
    EXPECT_EQ(select_text("SELECT 1 AS \"q\"\"\\\""), R"([{"q\"\\":1}])");
    EXPECT_EQ(select_text("SELECT 1 WHERE 0"), "[]");
    EXPECT_EQ(select_text("SELECT 1 AS a UNION ALL SELECT 2"), R"([{"a":1},{"a":2}])");
}

// The column list of a cached statement can change between runs, so names and count taken from
// before the first step would be stale: here two columns become three.
TEST_F(SqlValuesTest, RowsOfACachedStatementFollowATableRebuiltElsewhere) {
    connection->exec("CREATE TABLE t (a, b); INSERT INTO t VALUES (1, 2);");
    EXPECT_EQ(select_text("SELECT * FROM t"), R"([{"a":1,"b":2}])");
    // A second connection changes the schema in the shared file, so nothing on the first
    // connection is told to drop its cached statement.
    auto other = Connection::open(dir.path / "values.db", {});
    other->exec("DROP TABLE t; CREATE TABLE t (c, d, e); INSERT INTO t VALUES (3, 4, 5);");
    // The cached statement has expired; SQLite prepares it again inside the first step.
    EXPECT_EQ(select_text("SELECT * FROM t"), R"([{"c":3,"d":4,"e":5}])");
    // A further run shows that the statement prepared anew keeps working with the new columns.
    EXPECT_EQ(select_text("SELECT * FROM t"), R"([{"c":3,"d":4,"e":5}])");
}

// $N and ?N both pick the Nth value, counted from 1, while a bare ? takes the next one. A number
// without a value, including 0 and one too large for an integer, gives null instead of an error,
// and surplus values are ignored. Inside a string literal, $1 and ? are ordinary characters.
TEST_F(SqlValuesTest, PlaceholderForms) {
    struct Case {
        std::string sql;
        Json values;
        std::string expected;
    } cases[] = {
        {"SELECT $2 AS a, $1 AS b", {"x", "y"}, R"([{"a":"y","b":"x"}])"},
        {"SELECT ?2 AS a, ?1 AS b", {"x", "y"}, R"([{"a":"y","b":"x"}])"},
        {"SELECT ? AS a, ? AS b", {"x", "y"}, R"([{"a":"x","b":"y"}])"},
        {"SELECT $1 AS a, $1 AS b, ?1 AS c", {"x"}, R"([{"a":"x","b":"x","c":"x"}])"},
        {"SELECT $3 AS c", {"x", "y"}, R"([{"c":null}])"},
        {"SELECT $3 AS c, $1 AS a", {"x", "y"}, R"([{"c":null,"a":"x"}])"},
        {"SELECT ? AS a, ? AS b", {"x"}, R"([{"a":"x","b":null}])"},
        {"SELECT $1 AS a", {"x", "y", "z"}, R"([{"a":"x"}])"},
        {"SELECT $0 AS a", {"x"}, R"([{"a":null}])"},
        {"SELECT $99999999999999999999999 AS a", {"x"}, R"([{"a":null}])"},
        {"SELECT '$1 ?' AS a", {"x"}, R"([{"a":"$1 ?"}])"},
        // Several statements: the same values; a bare "?" keeps counting.
        {"SELECT $1 AS a; SELECT $1 AS b", {"x"}, R"([{"a":"x"},{"b":"x"}])"},
        {"SELECT ? AS a; SELECT ? AS b;", {"x", "y"}, R"([{"a":"x"},{"b":"y"}])"},
        {"SELECT 1 AS a;  -- trailing comment\n", Json::array(), R"([{"a":1}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(select_text(c.sql, c.values), c.expected) << c.sql;
}

// The prefix decides the text: : and @ are refused as a format, $ as a non-integer name. The whole
// name after $ must be a number, so $1a is refused although it begins with a digit.
TEST_F(SqlValuesTest, NamedPlaceholdersAreRefused) {
    EXPECT_EQ(error_of("SELECT :name", {"x"}),
              "encountered unexpected or invalid data: unsupported SQL parameter format: :name");
    EXPECT_EQ(error_of("SELECT @who", {"x"}),
              "encountered unexpected or invalid data: unsupported SQL parameter format: @who");
    EXPECT_EQ(error_of("SELECT $abc", {"x"}),
              "parameters with non-integer names are not currently supported: $abc");
    EXPECT_EQ(error_of("SELECT $1a", {"x"}),
              "parameters with non-integer names are not currently supported: $1a");
}

// SQLite's extended codes put detail above the low byte: 2067 is 8 * 256 + 19, where 19 is the
// general constraint error. Code 1 has no such detail in these two cases.
TEST_F(SqlValuesTest, DatabaseErrorsCarryTheExtendedCode) {
    EXPECT_EQ(error_of("SELECT * FROM nowhere"),
              "error returned from database: (code: 1) no such table: nowhere");
    EXPECT_EQ(error_of("SELEC 1"),
              "error returned from database: (code: 1) near \"SELEC\": syntax error");
    connection->exec("CREATE TABLE u (id INTEGER PRIMARY KEY, v TEXT UNIQUE)");
    connection->exec("INSERT INTO u (v) VALUES ('a')");
    // error_of runs its SQL through select_json; this case needs the error as it comes out of
    // execute().
    try {
        connection->execute("INSERT INTO u (v) VALUES ($1)", {"a"});
        FAIL() << "expected a constraint error";
    } catch (const CommandError& error) {
        EXPECT_STREQ(error.what(),
                     "error returned from database: (code: 2067) UNIQUE constraint failed: u.v");
    }
}

// The cases run in order on one table, so each expected id depends on the inserts before it.
// SQLite's change counter keeps its old value through CREATE TABLE and SELECT; adding it after
// every statement would give 3 in the fourth case instead of 1. DELETE and UPDATE leave the last
// inserted id as it was.
TEST_F(SqlValuesTest, ExecuteCountsOnlyRowsChangedByEachStatement) {
    connection->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    struct Case {
        std::string sql;
        std::int64_t rows;
        std::int64_t last_id;
    } cases[] = {
        {"INSERT INTO t (v) VALUES ('a')", 1, 1},
        {"INSERT INTO t (v) VALUES ('b'); INSERT INTO t (v) VALUES ('c');", 2, 3},
        {"DELETE FROM t WHERE v = 'none'", 0, 3},
        {"INSERT INTO t (v) VALUES ('d'); CREATE TABLE other (x); SELECT * FROM t", 1, 4},
        {"UPDATE t SET v = v || '!'", 4, 4},
    };
    for (const auto& c : cases) {
        auto summary = connection->execute(c.sql, Json::array());
        EXPECT_EQ(summary.rows_affected, c.rows) << c.sql;
        EXPECT_EQ(summary.last_insert_id, c.last_id) << c.sql;
    }
}

// The statements do not run inside a common transaction: the first insert stays, the second breaks
// NOT NULL, and the third is not run.
TEST_F(SqlValuesTest, AFailingStatementLeavesEarlierOnesApplied) {
    connection->exec("CREATE TABLE t (v TEXT NOT NULL)");
    EXPECT_THROW(
        connection->execute(
            "INSERT INTO t VALUES ('a'); INSERT INTO t VALUES (NULL); INSERT INTO t VALUES ('c')",
            Json::array()),
        CommandError);
    EXPECT_EQ(select_text("SELECT v FROM t"), R"([{"v":"a"}])");
    // The cached statements are usable again afterwards, with fresh bindings.
    EXPECT_EQ(select_text("SELECT ? AS a", {"again"}), R"([{"a":"again"}])");
    // Same SQL text as the line above but no values: the "again" bound there must not carry over
    // into this run.
    EXPECT_EQ(select_text("SELECT ? AS a"), R"([{"a":null}])");
}

// 150 different texts are prepared, and 100 statements remain. The first text must still work,
// whether or not its statement was kept.
TEST_F(SqlValuesTest, StatementCacheIsBounded) {
    for (int i = 0; i < 150; ++i) select_text("SELECT " + std::to_string(i) + " AS v");
    EXPECT_EQ(connection->cached_statement_count(), 100u);
    EXPECT_EQ(select_text("SELECT 0 AS v"), R"([{"v":0}])");
}

// Each bare ? continues the count from the previous statement, so the inserts receive 0 to 999,
// whose sum is 499500. The row count is added up over all statements of the script.
TEST_F(SqlValuesTest, LongScriptsRunStatementByStatement) {
    connection->exec("CREATE TABLE t (v REAL)");
    std::string script;
    Json values = Json::array();
    for (int i = 0; i < 1000; ++i) {
        script += "INSERT INTO t VALUES (?);\n";
        values.push_back(i);
    }
    auto summary = connection->execute(script, values);
    EXPECT_EQ(summary.rows_affected, 1000);
    EXPECT_EQ(select_text("SELECT count(*) AS n, sum(v) AS s FROM t"),
              R"([{"n":1000,"s":499500.0}])");
    EXPECT_LE(connection->cached_statement_count(), 100u);
}

// Literals are split after some \x escapes because the escape would otherwise swallow following
// hex digits such as "abcdef". The input with a zero byte gives its length explicitly for the same
// reason as any C string with one.
TEST(SqlJsonText, StringsAreEscapedAndCheckedForUtf8) {
    struct Case {
        std::string input;
        bool valid;
        std::string expected;
    } cases[] = {
        {"plain", true, "\"plain\""},
        {"q\"b\\", true, R"("q\"b\\")"},
        {std::string("\x00\x1f\n", 3), true, R"("\u0000\u001f\n")"},
        {"\xC3\xA9t\xC3\xA9", true, "\"\xC3\xA9t\xC3\xA9\""},
        {"ok\xFF", false, ""},
        // Longer texts go through the word-at-a-time path: specials inside and at the end.
        {"0123456789abcdef\"0123456789\xC3\xA9"
         "abcdef\\",
         true,
         "\"0123456789abcdef\\\"0123456789\xC3\xA9"
         "abcdef\\\\\""},
        {"0123456789abcdef01234567\x01", true, "\"0123456789abcdef01234567\\u0001\""},
        {"0123456789abcdef0123456789abcdef\x80", false, ""},
        {"01234567\xF0\x9F\x98\x80"
         "89abcdef",
         true,
         "\"01234567\xF0\x9F\x98\x80"
         "89abcdef\""},
        {"\xE2\x82", false, ""},
    };
    for (const auto& c : cases) {
        // The existing text shows that append_string adds to its output, and that invalid input
        // leaves the output exactly as it was, with no opening quote or partial text behind.
        std::string out = "prefix";
        EXPECT_EQ(json_text::append_string(out, c.input), c.valid) << c.expected;
        EXPECT_EQ(out, "prefix" + c.expected);
        EXPECT_EQ(json_text::is_valid_utf8(c.input), c.valid);
    }
    // The lossy form accepts any bytes: the invalid 0xFF becomes U+FFFD, the bytes EF BF BD, and
    // the text around it is kept.
    std::string lossy;
    json_text::append_string_lossy(lossy,
                                   "a\xFF"
                                   "b");
    EXPECT_EQ(lossy,
              "\"a\xEF\xBF\xBD"
              "b\"");
}

}  // namespace
}  // namespace quorvel::sql
