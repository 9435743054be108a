#include "export/csv_cells.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorvel::csv::append_cell;
using quorvel::csv::reads_as_formula;

struct Case {
    std::string cell;
    bool formula;
};

// Neutralised: a formula sign after any leading white space (Unicode spaces too), the
// full-width signs, a leading tab or CR. Kept: plain numbers, phone numbers, text.
TEST(CsvCells, FormulaStartsAreRecognised) {
    const std::vector<Case> cases = {
        {"=1+1", true},
        {"@SUM(A1)", true},
        {"-2+3+cmd|calc", true},
        {" =HYPERLINK(\"http://x\")", true},
        {"  @SUM(A1)", true},
        {"\xC2\xA0=1+1", true},      // no-break space
        {"\xE3\x80\x80=1+1", true},  // ideographic space
        {"\xE2\x80\x83-1-1", true},  // em space
        {"\xEF\xBC\x9D"
         "1+1",
         true},                         // full-width =
        {"\xEF\xBC\xA0SUM(A1)", true},  // full-width @
        {"\xEF\xBC\x8B"
         "1",
         true},  // full-width +
        {"\xEF\xBC\x8D"
         "1",
         true},  // full-width -
        {"+1+1", true},
        {"-1-1", true},
        {"+1-1", true},
        {"\tfoo", true},
        {"\rfoo", true},
        {"\t-12.5", true},
        {"-", true},
        {"+12345", false},
        {"+1234", false},  // a plain number, though too short for a phone number
        {"+47 555 01 234", false},
        {"+47 22 33 44 55", false},
        {"+1 (555) 123-4567", false},
        {"+47 55 x", true},
        {"+4 7", true},  // too few digits for a phone number, no plain number
        {"-42", false},
        {"-12.5", false},
        {"+12,5", false},
        {" -12.5 ", false},
        {"-1e3", false},
        {"-.5", false},
        {"-1.", true},
        {"-1e", true},
        {"plain", false},
        {"a=b", false},
        {"", false},
        {"   ", false},
        {"\xFF=", false},  // a byte that is no character is no white space
    };
    for (const auto& [cell, formula] : cases)
        EXPECT_EQ(reads_as_formula(cell), formula) << '"' << cell << '"';
}

TEST(CsvCells, CellsAreQuotedWhereAReaderNeedsIt) {
    struct Quoted {
        std::string cell;
        char delimiter;
        std::string written;
    };
    const std::vector<Quoted> cases = {
        {"plain", ',', "plain"},
        {"", ',', ""},
        {"a,b", ',', "\"a,b\""},
        {"a,b", ';', "a,b"},
        {"a;b", ';', "\"a;b\""},
        {"a\tb", '\t', "\"a\tb\""},
        {"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
        {"two\nlines", ',', "\"two\nlines\""},
        {"two\r\nlines", ',', "\"two\r\nlines\""},
        {" lead", ',', "\" lead\""},
        {"trail ", ',', "\"trail \""},
        {"\xEF\xBB\xBFmark", ',', "\"\xEF\xBB\xBFmark\""},
        {"=1+1", ',', "'=1+1"},
        {" =1", ',', "' =1"},  // the apostrophe comes first: no leading space is left
        {"=a,b", ',', "\"'=a,b\""},
        {"\rfoo", ',', "\"'\rfoo\""},
        {"=HYPERLINK(\"http://x\")", ',', "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"Ørsted", ',', "Ørsted"},
    };
    for (const auto& [cell, delimiter, written] : cases) {
        std::string out = "<";
        append_cell(out, cell, delimiter);
        EXPECT_EQ(out, "<" + written) << '"' << cell << '"';
    }
}

}  // namespace
