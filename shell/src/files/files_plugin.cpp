#include "files/files_plugin.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "files/text_file.hpp"

namespace quorvel::files {

namespace {

std::string trimmed(std::string text) {
    const auto* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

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

std::optional<std::optional<std::filesystem::path>> automation_chooser_answer() {
    const char* file = std::getenv("QUORVEL_AUTOMATION_CHOOSER_FILE");
    if (!file || !*file) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    auto answer = trimmed(content.str());
    if (answer.empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(std::filesystem::path(answer));
}

FilesPlugin::FilesPlugin(PlatformHooks hooks, std::shared_ptr<FileGrants> grants)
    : hooks_(std::move(hooks)), grants_(std::move(grants)) {}

void FilesPlugin::setup(PluginContext& context) {
    data_dir_ = context.paths.data_dir;
    auto& router = context.router;
    router.register_command("plugin:files|choose", [this](CommandContext& call) {
        const auto purpose = parse_purpose(call.require_string("purpose"));
        if (!hooks_.choose_path) throw CommandError("no file chooser is available");
        auto request = request_for(purpose, call, data_dir_);
        auto chosen = hooks_.choose_path(request);
        if (!chosen || chosen->empty()) return CommandOutput::null();
        auto token = grants_->add(purpose, *chosen);
        return CommandOutput::value(Json{{"token", token}, {"name", chosen->filename().string()}});
    });
    router.register_command("plugin:files|read_text", [this](CommandContext& call) {
        auto file = grants_->path_for(call.require_string("token"), GrantPurpose::import_csv);
        auto decoded = read_text_file(file);
        return CommandOutput::value(Json{{"text", std::move(decoded.text)},
                                         {"encoding", decoded.encoding},
                                         {"bytes", decoded.bytes}});
    });
    router.register_command("plugin:files|write_text", [this](CommandContext& call) {
        auto file = grants_->path_for(call.require_string("token"), GrantPurpose::export_csv);
        const auto& args = call.args();
        auto it = args.find("text");
        if (it == args.end() || !it->is_string()) call.fail_argument("text", "a text is required");
        const auto& text = it->get_ref<const std::string&>();
        write_text_file(file, text);
        return CommandOutput::value(Json{{"bytes", text.size()}});
    });
}

}  // namespace quorvel::files
