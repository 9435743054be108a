#pragma once

#include <string>
#include <string_view>

namespace quorvel::csv {

// True when a spreadsheet program would read the cell as a formula: it starts with a tab or
// a carriage return, or its first character after any leading white space is = + - @ or a
// full-width form of them, unless it is a plain number ("-12.5") or a phone number
// ("+47 22 33 44 55", at least six digits).
bool reads_as_formula(std::string_view cell);

// Appends the cell as a CSV field: with a leading apostrophe when it would read as a
// formula, in double quotes (inner quotes doubled) when it holds the delimiter, a quote, a
// line break or a byte-order mark, or starts or ends with a space.
void append_cell(std::string& out, std::string_view cell, char delimiter);

}  // namespace quorvel::csv
