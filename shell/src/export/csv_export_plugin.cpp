/*
 * Streams query results into a file the user chose, as CSV lines. The command finds the grant
 * behind the token, holds its use lock and appends to the writer kept there, creating it when
 * there is none; it does not commit, so a later write_text call has to complete the file. Rows
 * gather in a buffer that is written out whenever it reaches the flush size. In keyed mode the
 * first column is left out of the lines and its last value is returned.
 */
#include "export/csv_export_plugin.hpp"

#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <string>

#include "export/csv_cells.hpp"
#include "sql/sql_plugin.hpp"

namespace quorvel::csv {

namespace {

// Text is handed to the file in pieces of about this size.
constexpr std::size_t kFlushBytes = 1u << 20;

char delimiter_of(const CommandContext& call) {
    const auto text = call.optional_string("delimiter").value_or(",");
    if (text == "," || text == ";" || text == "\t") return text.front();
    call.fail_argument("delimiter", "\",\", \";\" or a tab is required");
}

std::string_view column_text(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    if (!text) return {};
    // The length is asked after the text, because SQLite may convert the value for the text call
    // and the count must match that form.
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

Json column_value(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return Json(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT:
            return Json(sqlite3_column_double(statement, column));
        case SQLITE_NULL:
            return Json(nullptr);
        default:
            return Json(std::string(column_text(statement, column)));
    }
}

}  // namespace

CsvExportPlugin::CsvExportPlugin(std::shared_ptr<files::FileGrants> grants, SqlLookup sql)
    : grants_(std::move(grants)), sql_(std::move(sql)) {}

void CsvExportPlugin::setup(PluginContext& context) {
    auto& router = context.router;
    // A query may wait for the database's lock: it must not hold the workers of other commands.
    router.use_own_workers(name(), 1);
    router.register_command("plugin:export|csv_rows", [this](CommandContext& call) {
        const auto token = call.require_string("token");
        auto grant = grants_->find(token, files::GrantPurpose::export_csv);
        const auto db = call.require_text("db");
        const auto query = call.require_text("query");
        const auto& values = call.optional_array("values");
        const char delimiter = delimiter_of(call);
        const bool keyed = call.optional_bool("keyed").value_or(false);
        auto* sql = sql_ ? sql_() : nullptr;
        if (!sql) throw CommandError("the database is not available");

        std::lock_guard use(grant->use);
        try {
            if (!grant->writer)
                grant->writer =
                    std::make_unique<files::AtomicFileWriter>(grant->path, grant->chosen);
            std::string out;
            // The extra quarter, 1310720 bytes in all, leaves room for the row that passes the
            // limit, so a row under 256 KiB causes no reallocation.
            out.reserve(kFlushBytes + (kFlushBytes >> 2));
            std::int64_t rows = 0;
            std::optional<std::int64_t> last_int;
            Json last(nullptr);
            const int first = keyed ? 1 : 0;
            sql->for_each_row(db, query, values, [&](sqlite3_stmt* statement) {
                const int columns = sqlite3_column_count(statement);
                for (int column = first; column < columns; ++column) {
                    if (column != first) out.push_back(delimiter);
                    append_cell(out, column_text(statement, column), delimiter);
                }
                out.append("\r\n");
                ++rows;
                if (keyed && columns > 0) {
                    // The type is read before anything converts column 0: in keyed mode the loop
                    // above starts at column 1.
                    if (sqlite3_column_type(statement, 0) == SQLITE_INTEGER) {
                        last_int = sqlite3_column_int64(statement, 0);
                    } else {
                        // Without the reset an earlier integer would win at the end: keys 7 then
                        // "b" must answer "b".
                        last_int.reset();
                        last = column_value(statement, 0);
                    }
                }
                if (out.size() >= kFlushBytes) {
                    grant->writer->write(out);
                    out.clear();
                }
            });
            // Writes the rest below the flush size; with no rows it is empty and last stays null.
            grant->writer->write(out);
            if (last_int) last = Json(*last_int);
            return CommandOutput::value(Json{{"rows", rows}, {"last", std::move(last)}});
        } catch (...) {
            // A later lookup of this token then fails as unknown instead of leading to a partly
            // written file.
            grants_->end(token);
            throw;
        }
    });
}

}  // namespace quorvel::csv
