// The migration runner reading the ledger of a database file: the input is the file's
// bytes, opened in memory, then migrated with the local CRM migrations.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sql/connection.hpp"
#include "sql/migrations.hpp"

namespace {
int progress(void* steps) {
    return ++*static_cast<int*>(steps) > 20000 ? 1 : 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1 << 20)) return 0;
    auto connection = quorvel::sql::Connection::open(":memory:", {});
    sqlite3* db = connection->handle();
    if (size > 0) {
        auto* image = static_cast<unsigned char*>(sqlite3_malloc64(size));
        if (!image) return 0;
        std::memcpy(image, data, size);
        if (sqlite3_deserialize(db, "main", image, static_cast<sqlite3_int64>(size),
                                static_cast<sqlite3_int64>(size),
                                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) !=
            SQLITE_OK)
            return 0;
    }
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
    int steps = 0;
    sqlite3_progress_handler(db, 1000, progress, &steps);
    try {
        quorvel::sql::apply_migrations(*connection, quorvel::sql::local_crm_migrations());
    } catch (const quorvel::CommandError&) {
    }
    return 0;
}
