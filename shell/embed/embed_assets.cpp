// Build tool: compresses the front end's build output into one blob and writes the
// C++ table that describes it, with the SHA-256 of every inline and injected script.
//
// usage: quorvel-embed <ui-dist-dir> <injected-scripts-dir> <output-dir>
#include <openssl/evp.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string sha256_source(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return "sha256-" + base64(digest, length);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    const std::string folded = lower(html);
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        std::size_t tag_end = folded.find('>', at);
        if (tag_end == std::string::npos) break;
        std::string tag = folded.substr(at, tag_end - at);
        std::size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool external = tag.find(" src=") != std::string::npos ||
                        tag.find("\tsrc=") != std::string::npos ||
                        tag.find("\nsrc=") != std::string::npos;
        if (!external) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        at = close;
    }
    return scripts;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        }
    }
    return out + "\"";
}

struct Entry {
    std::string path;
    std::size_t offset = 0;
    std::size_t compressed_size = 0;
    std::size_t size = 0;
    std::vector<std::string> hashes;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: quorvel-embed <ui-dist-dir> <injected-scripts-dir> <output-dir>\n";
        return 2;
    }
    try {
        const fs::path dist = argv[1], scripts_dir = argv[2], out_dir = argv[3];
        fs::create_directories(out_dir);
        std::vector<fs::path> files;
        for (const auto& item : fs::recursive_directory_iterator(dist)) {
            if (item.is_regular_file()) files.push_back(item.path());
        }
        std::sort(files.begin(), files.end());
        if (files.empty()) throw std::runtime_error("no files in " + dist.string());

        std::string blob;
        std::vector<Entry> entries;
        for (const auto& file : files) {
            std::string content = read_file(file);
            Entry entry;
            entry.path = "/" + fs::relative(file, dist).generic_string();
            entry.size = content.size();
            std::string compressed(ZSTD_compressBound(content.size()), '\0');
            std::size_t written = ZSTD_compress(compressed.data(), compressed.size(),
                                                content.data(), content.size(), 15);
            if (ZSTD_isError(written)) throw std::runtime_error("zstd failed on " + entry.path);
            compressed.resize(written);
            entry.offset = blob.size();
            entry.compressed_size = written;
            blob += compressed;
            if (file.extension() == ".html") {
                for (const auto& script : inline_scripts(content))
                    entry.hashes.push_back(sha256_source(script));
            }
            entries.push_back(std::move(entry));
        }

        std::vector<std::pair<std::string, std::string>> injected;
        std::vector<fs::path> script_files;
        for (const auto& item : fs::directory_iterator(scripts_dir)) {
            if (item.path().extension() == ".js") script_files.push_back(item.path());
        }
        std::sort(script_files.begin(), script_files.end());
        for (const auto& file : script_files)
            injected.emplace_back(file.stem().string(), read_file(file));

        std::ofstream(out_dir / "embedded_assets.bin", std::ios::binary) << blob;

        std::ostringstream cpp;
        cpp << "// Generated by quorvel-embed. Do not edit.\n"
            << "#include \"assets/asset_table.hpp\"\n\n"
            << "extern \"C\" const unsigned char quorvel_embedded_blob[];\n\n"
            << "namespace quorvel::assets {\nnamespace {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            cpp << "constexpr std::string_view kHashes" << i << "[] = {";
            for (const auto& hash : entries[i].hashes) cpp << cpp_string(hash) << ", ";
            cpp << "\"\"};\n";
        }
        cpp << "const EmbeddedAsset kAssets[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            cpp << "    {" << cpp_string(e.path) << ", quorvel_embedded_blob + " << e.offset << ", "
                << e.compressed_size << ", " << e.size << ", {kHashes" << i << ", "
                << e.hashes.size() << "}},\n";
        }
        cpp << "};\n";
        cpp << "constexpr std::string_view kInjectedHashes[] = {";
        for (const auto& [name, source] : injected)
            cpp << cpp_string(sha256_source(source)) << ", ";
        cpp << "\"\"};\n";
        cpp << "constexpr InjectedScript kInjected[] = {";
        for (const auto& [name, source] : injected) {
            cpp << "\n    {" << cpp_string(name) << ", std::string_view(" << cpp_string(source)
                << ", " << source.size() << ")},";
        }
        cpp << "\n    {\"\", \"\"}};\n";
        cpp << "}  // namespace\n\n"
            << "const AssetTable& embedded_asset_table() {\n"
            << "    static const AssetTable table{{kAssets, " << entries.size()
            << "}, {kInjectedHashes, " << injected.size() << "}, {kInjected, " << injected.size()
            << "}};\n"
            << "    return table;\n}\n\n}  // namespace quorvel::assets\n";
        std::ofstream(out_dir / "embedded_assets.cpp") << cpp.str();
        std::cout << "embedded " << entries.size() << " files (" << blob.size()
                  << " bytes compressed), " << injected.size() << " injected scripts\n";
    } catch (const std::exception& error) {
        std::cerr << "quorvel-embed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
