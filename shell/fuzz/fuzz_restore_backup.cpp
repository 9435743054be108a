// Restoring a backup: the input is the bytes of the file the user chose. It is rebuilt as a
// database of this app (private copy, ledger check, row-by-row copy with the row checks,
// later migrations, integrity check); every outcome must be an answer or a refusal.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "backup/backup_database.hpp"
#include "core/command.hpp"
#include "sql/migrations.hpp"

namespace {
const std::filesystem::path& work_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorvel-fuzz-restore-XXXXXX").string();
        if (!mkdtemp(pattern.data())) abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1 << 20)) return 0;
    const auto chosen = work_folder() / "chosen.db";
    {
        std::ofstream out(chosen, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    quorvel::sql::RestoreLimits limits;
    limits.max_time = std::chrono::seconds(2);
    limits.max_value_bytes = 1 << 20;
    const auto target = work_folder() / "tradewisp.db.restore";
    try {
        quorvel::sql::rebuild_backup(chosen, target, quorvel::sql::local_crm_migrations(), limits);
        std::filesystem::remove(target);  // a rebuilt file: the only thing a success leaves
    } catch (const quorvel::CommandError&) {
    }
    // Whatever happened, nothing of the attempt is left but the chosen file.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(work_folder(), ignored))
        if (entry.path() != chosen) abort();
    return 0;
}
