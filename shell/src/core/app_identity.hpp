#pragma once

#include <string_view>

#include "build_config.hpp"

namespace quorvel::identity {

inline constexpr std::string_view kIdentifier = "com.tradewisp.desktop";
inline constexpr std::string_view kProductName = "quorvel_desktop";
inline constexpr std::string_view kVersion = build::kVersion;
inline constexpr std::string_view kDescription = "Quorvel desktop CRM shell";

inline constexpr std::string_view kDatabaseUrl = "sqlite:tradewisp.db";
inline constexpr std::string_view kSessionFileName = "premium_session_v1.json";
inline constexpr std::string_view kLogFileName = "quorvel.log";
// The web view's storage (local storage, IndexedDB, cookies) and its caches, in the data folder.
inline constexpr std::string_view kWebViewDataFolder = "webview";
inline constexpr std::string_view kWebViewCacheFolder = "webview-cache";
// Daily automatic backups and the copies a restore keeps, inside the data folder.
inline constexpr std::string_view kBackupFolder = "backups";

// The page origin never changes between versions: local storage is kept per origin.
inline constexpr std::string_view kScheme = "quorvel";
inline constexpr std::string_view kOrigin = "quorvel://localhost";

}  // namespace quorvel::identity
