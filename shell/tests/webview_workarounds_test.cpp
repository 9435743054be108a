/*
 * Builds a throwaway device folder for each table row and checks that software_gl_only reports
 * true exactly when no render node is in it.
 */
#include "platform/linux/webview_workarounds.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

struct DriCase {
    const char* name;
    bool folder_exists;
    std::vector<std::string> entries;
    bool software_only;
};

TEST(WebviewWorkarounds, SoftwareGlOnlyWithoutARenderNode) {
    const std::vector<DriCase> cases = {
        {"no folder at all", false, {}, true},
        {"empty folder", true, {}, true},
        {"primary node only", true, {"card0"}, true},
        {"a render node", true, {"card0", "renderD128"}, false},
        {"render node without primary", true, {"renderD129"}, false},
        {"by-path links only", true, {"by-path"}, true},
    };
    for (const auto& each : cases) {
        // A new root for each row keeps entries from leaking into the next one.
        quorvel::testing::TempDir root;
        std::filesystem::path dri = root.path / "dri";
        if (each.folder_exists) {
            std::filesystem::create_directories(dri);
            // Empty plain files take the place of device nodes, so the entry name alone decides:
            // "renderD129" counts, "card0" and "by-path" do not.
            for (const auto& name : each.entries) std::ofstream(dri / name) << "";
        }
        EXPECT_EQ(quorvel::platform::software_gl_only(dri.c_str()), each.software_only)
            << each.name;
    }
}

}  // namespace
