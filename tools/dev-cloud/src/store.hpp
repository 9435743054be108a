#pragma once

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devcloud {

/// Milliseconds since the Unix epoch.
std::int64_t nowMillis();
/// UTC ISO 8601 with milliseconds and "Z".
std::string isoFromMillis(std::int64_t millis);

/// Who a bearer token belongs to.
struct Principal {
    std::string userId;
    std::string tenantId;
    std::string email;
};

struct IssuedCode {
    std::string code;
    std::int64_t expiresAtMillis = 0;
};

struct IssuedSession {
    std::string token;
    Principal principal;
};

/// One column that a lead update may set; `column` always comes from the server's own table.
struct ColumnValue {
    std::string column;
    nlohmann::json value;  // text, integer or null
};

/// Seed input for one lead, already shaped like a row.
struct LeadRow {
    std::string id;
    std::string firstName;
    std::string lastName;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::string leadProfile;
    std::string status;
    std::string visibility;
    std::optional<std::string> companyId;
    std::optional<std::string> primaryContactId;
    std::optional<std::string> leadSource;
    std::optional<std::string> disqualificationReason;
    std::optional<std::string> nextFollowupDueAt;
    std::optional<std::string> expectedCloseDate;
    std::optional<std::int64_t> expectedValueAmountMinor;
    std::optional<std::string> expectedValueCurrency;
    std::optional<std::string> categoryId;
    std::string createdAt;
    std::string updatedAt;
};

/// The server's SQLite file. One connection, serialised by a mutex (the HTTP server is threaded).
class Store {
  public:
    static constexpr std::int64_t kCodeLifetimeMillis = 10LL * 60 * 1000;
    static constexpr std::int64_t kSessionLifetimeMillis = 30LL * 24 * 60 * 60 * 1000;

    explicit Store(const std::string& path);

    /// How long a one-time code stays valid (default kCodeLifetimeMillis).
    void setCodeLifetimeMillis(std::int64_t millis) { codeLifetimeMillis_ = millis; }
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // --- sign-in -------------------------------------------------------------
    /// Issues a one-time code for a known user of a known tenant. On failure `error` is set.
    std::optional<IssuedCode> issueCode(const std::string& tenantId, const std::string& email,
                                        std::string& error);
    /// Redeems an unexpired, unused code once and opens a session; nullopt when there is none.
    std::optional<IssuedSession> redeemCode(const std::string& code);
    /// The principal of a live bearer token.
    std::optional<Principal> authenticate(const std::string& token);

    // --- leads ---------------------------------------------------------------
    /// One page of the tenant's leads in a stable order, plus the tenant's total.
    std::pair<nlohmann::json, std::int64_t> listLeads(const std::string& tenantId,
                                                      std::int64_t limit, std::int64_t offset);
    std::optional<nlohmann::json> getLead(const std::string& tenantId, const std::string& id);
    /// Applies the changes and stamps `updated_at`; nullopt when the lead is not the tenant's.
    std::optional<nlohmann::json> updateLead(const std::string& tenantId, const std::string& id,
                                             const std::vector<ColumnValue>& changes);

    // --- companies -----------------------------------------------------------
    nlohmann::json createCompany(const std::string& tenantId, const std::string& name,
                                 const std::optional<std::string>& orgNumber,
                                 const std::optional<std::string>& website);
    std::optional<nlohmann::json> getCompany(const std::string& tenantId, const std::string& id);

    // --- seeding -------------------------------------------------------------
    /// Creates the tenant when missing; returns whether it was created.
    bool ensureTenant(const std::string& tenantId, const std::string& name);
    /// The user's id in the tenant, created when missing.
    std::string ensureUser(const std::string& tenantId, const std::string& email);
    void insertLead(const std::string& tenantId, const std::string& ownerUserId,
                    const LeadRow& lead);
    std::int64_t countLeads(const std::string& tenantId);
    void begin();
    void commit();
    /// Undoes an open transaction; never throws.
    void rollback() noexcept;

  private:
    void exec(const char* sql);
    std::optional<nlohmann::json> leadById(const std::string& tenantId, const std::string& id);
    std::optional<nlohmann::json> companyById(const std::string& tenantId, const std::string& id);

    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    std::int64_t codeLifetimeMillis_ = kCodeLifetimeMillis;
};

}  // namespace devcloud
