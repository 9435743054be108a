#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/plugin.hpp"
#include "files/file_grants.hpp"

namespace quorvel::sql {
class SqlPlugin;
}

namespace quorvel::csv {

// "plugin:export|csv_rows": appends the rows of a query as CSV lines (CRLF) to the writing of
// a file chosen for export, started or continued with "plugin:files|write_text" and completed
// with it. The rows go from the database straight into the file: the page never holds them.
//
// Arguments: `token` (a file chosen for a CSV export), `db`, `query`, `values`, `delimiter`
// ("," ";" or a tab) and `keyed` (optional): when true, the first column of each row is a key
// for the next page, not written, and its value in the last row is answered as `last`.
// Answer: {"rows": n, "last": key or null}. A failure ends the writing (the target stays as it
// was).
class CsvExportPlugin : public Plugin {
  public:
    using SqlLookup = std::function<sql::SqlPlugin*()>;
    CsvExportPlugin(std::shared_ptr<files::FileGrants> grants, SqlLookup sql);
    std::string_view name() const override { return "export"; }
    void setup(PluginContext& context) override;

  private:
    std::shared_ptr<files::FileGrants> grants_;
    SqlLookup sql_;
};

}  // namespace quorvel::csv
