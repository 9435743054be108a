/*
 * Gives the page commands to choose a file, read it, write it and give it up, with a token in
 * place of the path. choose asks the platform's file chooser and stores the answer as a grant;
 * read_text and write_text look the grant up, lock it and keep their open reader or writer in it,
 * so one file can be handled over several calls. The token ends with the last piece, the completed
 * file, a failure during the work, or release. The handlers capture this, so the plugin has to
 * outlive the calls.
 */
#include "files/files_plugin.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "files/text_file.hpp"

namespace quorvel::files {

namespace {

// Requested chunk sizes are brought into this range: 100 becomes 4096, and anything above 16777216
// becomes 16777216.
constexpr std::size_t kMinChunkBytes = 4096;
constexpr std::size_t kMaxChunkBytes = 16u * 1024u * 1024u;

std::string trimmed(std::string text) {
    const auto* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Takes the optional texts from the call and falls back to the defaults here; the mode, the
// patterns and the starting folder come from the purpose, not from the page.
FileDialogRequest request_for(GrantPurpose purpose, const CommandContext& call,
                              const std::filesystem::path& data_dir) {
    FileDialogRequest request;
    request.title = call.optional_string("title").value_or("");
    switch (purpose) {
        case GrantPurpose::import_csv:
            request.mode = FileDialogRequest::Mode::open_file;
            request.filter_name = call.optional_string("filterName").value_or("CSV");
            request.patterns = {"*.csv", "*.CSV", "*.txt", "*.tsv"};
            break;
        case GrantPurpose::export_csv:
            request.mode = FileDialogRequest::Mode::save_file;
            request.suggested_name = call.optional_string("suggestedName").value_or("leads.csv");
            request.filter_name = call.optional_string("filterName").value_or("CSV");
            request.patterns = {"*.csv", "*.CSV"};
            break;
        case GrantPurpose::export_ics:
            request.mode = FileDialogRequest::Mode::save_file;
            request.suggested_name =
                call.optional_string("suggestedName").value_or("follow-ups.ics");
            request.filter_name = call.optional_string("filterName").value_or("iCalendar");
            request.patterns = {"*.ics", "*.ICS"};
            break;
        case GrantPurpose::backup_folder:
            request.mode = FileDialogRequest::Mode::choose_folder;
            break;
        case GrantPurpose::restore_backup:
            request.mode = FileDialogRequest::Mode::open_file;
            request.filter_name = call.optional_string("filterName").value_or("SQLite");
            request.patterns = {"*.db", "*.sqlite", "*.sqlite3", "*.bak"};
            request.initial_folder = data_dir / "backups";
            break;
    }
    // A suggested name is a bare file name: the page proposes names, never folders.
    request.suggested_name = std::filesystem::path(request.suggested_name).filename().string();
    return request;
}

}  // namespace

// The outer optional is empty when the variable is unset or empty. Otherwise the file it names
// decides: a trimmed path is returned as the inner value, and an empty or unreadable file gives an
// inner optional without a path.
std::optional<std::optional<std::filesystem::path>> automation_chooser_answer() {
    const char* file = std::getenv("QUORVEL_AUTOMATION_CHOOSER_FILE");
    if (!file || !*file) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    auto answer = trimmed(content.str());
    // The explicit inner type keeps the two cases apart; nullopt here would read as an unset
    // variable.
    if (answer.empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(std::filesystem::path(answer));
}

FilesPlugin::FilesPlugin(PlatformHooks hooks, std::shared_ptr<FileGrants> grants)
    : hooks_(std::move(hooks)), grants_(std::move(grants)) {}

void FilesPlugin::setup(PluginContext& context) {
    data_dir_ = context.paths.data_dir;
    auto& router = context.router;
    router.register_command("plugin:files|choose", [this](CommandContext& call) {
        // Parsed first, so an unknown purpose fails before a dialog opens.
        const auto purpose = parse_purpose(call.require_string("purpose"));
        if (!hooks_.choose_path) throw CommandError("no file chooser is available");
        auto request = request_for(purpose, call, data_dir_);
        auto chosen = hooks_.choose_path(request);
        // Choosing nothing is an answer, not an error: no grant is made.
        if (!chosen || chosen->empty()) return CommandOutput::null();
        auto token = grants_->add(purpose, *chosen);
        // The page gets only the last path component; the full path stays in the grant.
        return CommandOutput::value(Json{{"token", token}, {"name", chosen->filename().string()}});
    });
    // Reads the chosen file whole, or in pieces of at most `chunkBytes` bytes, each call the
    // next piece. The token ends with the last piece (or a failure): one reading per choice.
    router.register_command("plugin:files|read_text", [this](CommandContext& call) {
        const auto token = call.require_string("token");
        auto grant = grants_->find(token, GrantPurpose::import_csv);
        // Zero, kept when chunkBytes is absent, asks the reader for the whole file.
        std::size_t chunk = 0;
        if (auto it = call.args().find("chunkBytes"); it != call.args().end()) {
            // The sign is tested before the conversion to an unsigned size: -1 would turn into a
            // huge number and be clamped to the upper bound.
            if (!it->is_number_integer() || it->get<std::int64_t>() < 1)
                call.fail_argument("chunkBytes", "a positive whole number is required");
            chunk = std::clamp<std::size_t>(it->get<std::size_t>(), kMinChunkBytes, kMaxChunkBytes);
        }
        // Declared after grant, so it unlocks the mutex before the grant holding it can be
        // destroyed.
        std::lock_guard use(grant->use);
        try {
            if (!grant->reader)
                grant->reader = std::make_unique<TextFileReader>(grant->path, grant->chosen);
            auto piece = grant->reader->next(chunk);
            // The local grant keeps the reader alive, so its encoding and size can still be read
            // below.
            if (piece.done) grants_->end(token);
            return CommandOutput::value(Json{{"text", std::move(piece.text)},
                                             {"encoding", grant->reader->encoding()},
                                             {"bytes", grant->reader->size()},
                                             {"offset", piece.offset},
                                             {"done", piece.done},
                                             {"replaced", piece.replaced}});
        } catch (...) {
            grants_->end(token);
            throw;
        }
    });
    // Writes the chosen file through a temporary file beside it. Without `final: false` the
    // text is the whole file; with it, later calls append until one without it completes
    // the file. The token ends when the file is complete (or on a failure).
    router.register_command("plugin:files|write_text", [this](CommandContext& call) {
        const auto token = call.require_string("token");
        auto grant = grants_->find_writable(token);
        const auto& args = call.args();
        auto it = args.find("text");
        if (it == args.end() || !it->is_string()) call.fail_argument("text", "a text is required");
        const auto& text = it->get_ref<const std::string&>();
        bool final = true;
        if (auto flag = args.find("final"); flag != args.end()) {
            if (!flag->is_boolean()) call.fail_argument("final", "true or false is required");
            final = flag->get<bool>();
        }
        std::lock_guard use(grant->use);
        try {
            // A writer may already be here from an earlier call, or from csv_rows with the same
            // token; this text then follows what that wrote.
            if (!grant->writer)
                grant->writer = std::make_unique<AtomicFileWriter>(grant->path, grant->chosen);
            grant->writer->write(text);
            if (final) {
                grant->writer->commit();
                grants_->end(token);
            }
            // Counts the bytes of this call's text, not of the whole file.
            return CommandOutput::value(Json{{"bytes", text.size()}});
        } catch (...) {
            grants_->end(token);
            throw;
        }
    });
    // Gives up a chosen file: a reading stops, a writing leaves the target as it was.
    router.register_command("plugin:files|release", [this](CommandContext& call) {
        // Answers false when the token is already gone, for instance after the last piece was
        // read. It does not wait for a call still at work, which keeps its own reference to the
        // grant.
        return CommandOutput::value(Json(grants_->end(call.require_string("token"))));
    });
}

}  // namespace quorvel::files
