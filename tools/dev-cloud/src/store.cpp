/*
 * Keeps tenants, users, sign-in codes, sessions, companies and leads in one SQLite connection and
 * returns companies and leads as JSON. A public method typically takes the mutex, prepares a
 * Statement, binds its values, steps it and converts the rows. The private ById helpers take no
 * lock and rely on their caller holding it. Sign-in runs from issueCode through redeemCode to
 * authenticate, and the database holds only hashes of codes and tokens. The sign-in and seeding
 * methods lower-case the tenant id themselves; the other lead and company methods expect it
 * already in stored form.
 */
#include "store.hpp"

#include "crypto.hpp"

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace devcloud {
namespace {

using nlohmann::json;

// Runs each time a store is opened, so every statement must tolerate existing objects. IF NOT
// EXISTS also means that a column added here does not reach a table that already exists. NOCASE
// makes email lookups and the uniqueness rule ignore ASCII case. Expiry times are integer
// milliseconds because queries compare them with the clock; the other times are ISO text.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tenants (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    email TEXT NOT NULL COLLATE NOCASE,
    created_at TEXT NOT NULL,
    UNIQUE (tenant_id, email)
);
CREATE TABLE IF NOT EXISTS sign_in_codes (
    code_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id),
    expires_at INTEGER NOT NULL,
    used_at INTEGER
);
CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id),
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS companies (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    name TEXT NOT NULL,
    org_number TEXT,
    website TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS leads (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL REFERENCES tenants(id),
    owner_user_id TEXT NOT NULL REFERENCES users(id),
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    email TEXT,
    phone TEXT,
    lead_profile TEXT NOT NULL,
    status TEXT NOT NULL,
    visibility TEXT NOT NULL,
    company_id TEXT,
    primary_contact_id TEXT,
    lead_source TEXT,
    disqualification_reason TEXT,
    next_followup_due_at TEXT,
    expected_close_date TEXT,
    expected_value_amount_minor INTEGER,
    expected_value_currency TEXT,
    category_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS leads_by_tenant ON leads (tenant_id, created_at, id);
)sql";

// The order is a contract: leadFromRow reads these columns by position from 0, and insertLead
// binds them from 1. For example, status is column 8 when read and parameter 9 when inserted. A
// new column needs a change in all three places.
constexpr const char* kLeadColumns =
    "id, tenant_id, owner_user_id, first_name, last_name, email, phone, lead_profile, status, "
    "visibility, "
    "company_id, primary_contact_id, lead_source, disqualification_reason, next_followup_due_at, "
    "expected_close_date, expected_value_amount_minor, expected_value_currency, category_id, "
    "created_at, "
    "updated_at";

/// A prepared statement that finalises itself.
class Statement {
  public:
    // When preparing fails SQLite leaves the handle null, so throwing here leaks nothing even
    // though the destructor will not run.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite copy the text at once, so
    // callers can bind temporaries such as a fresh hash that are gone before step runs.
    Statement& bind(int index, const std::string& text) {
        check(sqlite3_bind_text(stmt_, index, text.c_str(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    Statement& bindNull(int index) {
        check(sqlite3_bind_null(stmt_, index));
        return *this;
    }
    // An empty optional becomes SQL NULL; otherwise the text or integer overload is used.
    template <typename T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }
    // Accepts null, integers and strings. Any other JSON type, such as a boolean or a fraction,
    // makes get<std::string> throw.
    Statement& bindJson(int index, const json& value) {
        if (value.is_null()) return bindNull(index);
        if (value.is_number_integer()) return bind(index, value.get<std::int64_t>());
        return bind(index, value.get<std::string>());
    }

    /// True while a row is available.
    bool step() {
        // A statement that returns no rows does all its work in this one call and yields false.
        // Constraint violations surface here too, as exceptions.
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(std::string("step failed: ") + sqlite3_errmsg(db_));
    }

    // The text is fetched before its byte count, the order SQLite asks for, and the count keeps
    // embedded zero bytes. NULL becomes an empty string, so use nullableText where the difference
    // matters.
    std::string text(int column) const {
        const auto* p = sqlite3_column_text(stmt_, column);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    // The null test comes before the read because SQLite does not define a column's type after a
    // conversion.
    json nullableText(int column) const {
        return isNull(column) ? json(nullptr) : json(text(column));
    }

  private:
    void check(int rc) const {
        if (rc != SQLITE_OK)
            throw std::runtime_error(std::string("bind failed: ") + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Needs a row selected with kLeadColumns, on which step has just returned true. Nullable columns
// appear as JSON null, so every lead object has the same keys.
json leadFromRow(const Statement& s) {
    return json{
        {"id", s.text(0)},
        {"tenantId", s.text(1)},
        {"ownerUserId", s.text(2)},
        {"firstName", s.text(3)},
        {"lastName", s.text(4)},
        {"email", s.nullableText(5)},
        {"phone", s.nullableText(6)},
        {"leadProfile", s.text(7)},
        {"status", s.text(8)},
        {"visibility", s.text(9)},
        {"companyId", s.nullableText(10)},
        {"primaryContactId", s.nullableText(11)},
        {"leadSource", s.nullableText(12)},
        {"disqualificationReason", s.nullableText(13)},
        {"nextFollowupDueAt", s.nullableText(14)},
        {"expectedCloseDate", s.nullableText(15)},
        {"expectedValueAmountMinor", s.isNull(16) ? json(nullptr) : json(s.integer(16))},
        {"expectedValueCurrency", s.nullableText(17)},
        {"categoryId", s.nullableText(18)},
        {"createdAt", s.text(19)},
        {"updatedAt", s.text(20)},
    };
}

/// Optional company members are left out rather than sent as null.
json companyFromRow(const Statement& s) {
    // Positions follow the SELECT list in companyById.
    json company{{"id", s.text(0)}, {"tenantId", s.text(1)}, {"name", s.text(2)}};
    if (!s.isNull(3)) company["orgNumber"] = s.text(3);
    if (!s.isNull(4)) company["website"] = s.text(4);
    company["createdAt"] = s.text(5);
    company["updatedAt"] = s.text(6);
    return company;
}

}  // namespace

std::int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Splits the value into whole seconds for the calendar part and a remainder for the milliseconds:
// 61005 gives 61 seconds and 5, so the text ends in "00:01:01.005Z". Padding to a fixed width
// makes text order equal time order, which sorting leads by created_at depends on. gmtime_r writes
// to a local struct, so threads do not share a buffer.
std::string isoFromMillis(std::int64_t millis) {
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[40];
    std::snprintf(out, sizeof out, "%.*s.%03dZ", static_cast<int>(n), buffer,
                  static_cast<int>(millis % 1000));
    return out;
}

Store::Store(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The message belongs to that
        // handle, so it is copied before the close, and the close is needed here because the
        // destructor does not run when a constructor throws.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open " + path + ": " + message);
    }
    // Waits up to five seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    // SQLite enforces foreign keys per connection and normally leaves them off, so without this
    // the REFERENCES clauses would not be checked.
    exec("PRAGMA foreign_keys = ON");
    exec("PRAGMA journal_mode = WAL");
    exec(kSchema);
}

Store::~Store() {
    sqlite3_close(db_);
}

// Takes no lock itself, because begin and commit call it while holding the mutex.
void Store::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied and then freed before the throw.
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("sqlite: " + text);
    }
}

// IMMEDIATE takes the write lock now rather than at the first write, so a conflict shows up before
// any work is done. The mutex is released on return because the calls that follow lock it again,
// and it is not recursive. SQLite does not nest transactions, so a second begin before commit or
// rollback throws.
void Store::begin() {
    std::lock_guard lock(mutex_);
    exec("BEGIN IMMEDIATE");
}

void Store::commit() {
    std::lock_guard lock(mutex_);
    exec("COMMIT");
}

void Store::rollback() noexcept {
    std::lock_guard lock(mutex_);
    // The result is ignored on purpose: SQLite may already have rolled back after an error, and
    // ROLLBACK then fails harmlessly.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Looks up the tenant and then the user within it, so that error can tell which one is unknown.
// Both lookups finish before anything is written.
std::optional<IssuedCode> Store::issueCode(const std::string& tenantId, const std::string& email,
                                           std::string& error) {
    std::lock_guard lock(mutex_);
    {
        Statement tenant(db_, "SELECT 1 FROM tenants WHERE id = ?1");
        tenant.bind(1, toLower(tenantId));
        if (!tenant.step()) {
            error = "tenant_not_found";
            return std::nullopt;
        }
    }
    std::string userId;
    {
        Statement user(db_, "SELECT id FROM users WHERE tenant_id = ?1 AND email = ?2");
        user.bind(1, toLower(tenantId)).bind(2, email);
        if (!user.step()) {
            error = "user_not_found";
            return std::nullopt;
        }
        userId = user.text(0);
    }
    const std::int64_t now = nowMillis();
    {
        // Spent and expired codes are of no further use.
        Statement prune(db_,
                        "DELETE FROM sign_in_codes WHERE used_at IS NOT NULL OR expires_at <= ?1");
        prune.bind(1, now);
        prune.step();
    }
    // The plain code exists only in the returned value; the table gets its hash. redeemCode
    // lower-cases its input before hashing, so a code has to be issued in lower case to be found
    // again.
    IssuedCode issued{randomUuid(), now + codeLifetimeMillis_};
    Statement insert(db_,
                     "INSERT INTO sign_in_codes (code_hash, user_id, expires_at, used_at) VALUES "
                     "(?1, ?2, ?3, NULL)");
    insert.bind(1, sha256Hex(issued.code)).bind(2, userId).bind(3, issued.expiresAtMillis);
    insert.step();
    return issued;
}

// Claims the code, finds its user and then stores a new session. The same `now` decides whether
// the code has expired and starts the session's lifetime.
std::optional<IssuedSession> Store::redeemCode(const std::string& code) {
    std::lock_guard lock(mutex_);
    const std::string codeHash = sha256Hex(toLower(code));
    const std::int64_t now = nowMillis();
    // Marking the code used is the claim: only one redemption can change the row.
    {
        Statement claim(
            db_,
            "UPDATE sign_in_codes SET used_at = ?2 WHERE code_hash = ?1 AND used_at IS NULL "
            "AND expires_at > ?2");
        claim.bind(1, codeHash).bind(2, now);
        claim.step();
        // The count must be read before any other write on this connection replaces it. Zero
        // covers unknown, used and expired codes alike, and the caller cannot tell them apart.
        if (sqlite3_changes(db_) != 1) return std::nullopt;
    }
    IssuedSession session;
    {
        // The claimed row is still there because claiming only marks it; issueCode deletes used
        // codes later.
        Statement who(db_,
                      "SELECT u.id, u.tenant_id, u.email FROM sign_in_codes c JOIN users u ON u.id "
                      "= c.user_id "
                      "WHERE c.code_hash = ?1");
        who.bind(1, codeHash);
        if (!who.step()) return std::nullopt;
        session.principal = Principal{who.text(0), who.text(1), who.text(2)};
    }
    session.token = randomHex(32);
    Statement insert(
        db_,
        "INSERT INTO sessions (token_hash, user_id, tenant_id, created_at, expires_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    // Only the hash is stored, so the token cannot be read back from the database. The expiry is
    // fixed here at 30 days, and authenticate does not extend it.
    insert.bind(1, sha256Hex(session.token))
        .bind(2, session.principal.userId)
        .bind(3, session.principal.tenantId)
        .bind(4, now)
        .bind(5, now + kSessionLifetimeMillis);
    insert.step();
    return session;
}

// Hashes the token in the same way as redeemCode and looks up that hash. Unknown and expired
// tokens both give nullopt, and a session stops working at the exact millisecond it expires.
std::optional<Principal> Store::authenticate(const std::string& token) {
    std::lock_guard lock(mutex_);
    Statement s(
        db_,
        "SELECT u.id, s.tenant_id, u.email FROM sessions s JOIN users u ON u.id = s.user_id "
        "WHERE s.token_hash = ?1 AND s.expires_at > ?2");
    s.bind(1, sha256Hex(token)).bind(2, nowMillis());
    if (!s.step()) return std::nullopt;
    return Principal{s.text(0), s.text(1), s.text(2)};
}

// Count and page run under one lock, so no other call on this store can change the leads between
// them. The total ignores limit and offset. SQLite treats a negative limit as no limit, so the
// caller has to bound it.
std::pair<json, std::int64_t> Store::listLeads(const std::string& tenantId, std::int64_t limit,
                                               std::int64_t offset) {
    std::lock_guard lock(mutex_);
    std::int64_t total = 0;
    {
        Statement count(db_, "SELECT count(*) FROM leads WHERE tenant_id = ?1");
        count.bind(1, tenantId);
        if (count.step()) total = count.integer(0);
    }
    // Leads can share a created_at, so id breaks the tie; otherwise rows could move between pages.
    const std::string sql =
        std::string("SELECT ") + kLeadColumns +
        " FROM leads WHERE tenant_id = ?1 ORDER BY created_at, id LIMIT ?2 OFFSET ?3";
    Statement page(db_, sql.c_str());
    page.bind(1, tenantId).bind(2, limit).bind(3, offset);
    // Starts as an array so that an empty page is [] and not null.
    json rows = json::array();
    while (page.step()) rows.push_back(leadFromRow(page));
    return {std::move(rows), total};
}

// The caller must hold the mutex; locking here would deadlock getLead and updateLead. The tenant
// condition makes another tenant's lead look the same as a missing one.
std::optional<json> Store::leadById(const std::string& tenantId, const std::string& id) {
    const std::string sql =
        std::string("SELECT ") + kLeadColumns + " FROM leads WHERE tenant_id = ?1 AND id = ?2";
    Statement s(db_, sql.c_str());
    s.bind(1, tenantId).bind(2, toLower(id));
    if (!s.step()) return std::nullopt;
    return leadFromRow(s);
}

std::optional<json> Store::getLead(const std::string& tenantId, const std::string& id) {
    std::lock_guard lock(mutex_);
    return leadById(tenantId, id);
}

// Builds one UPDATE with numbered parameters. Two changes, to status and visibility, give "status
// = ?1, visibility = ?2, updated_at = ?3 WHERE tenant_id = ?4 AND id = ?5". Column names cannot be
// bound, so they go into the text directly, while values are always bound. An empty list is valid
// and only refreshes updated_at.
std::optional<json> Store::updateLead(const std::string& tenantId, const std::string& id,
                                      const std::vector<ColumnValue>& changes) {
    std::lock_guard lock(mutex_);
    if (!leadById(tenantId, id)) return std::nullopt;
    std::string sql = "UPDATE leads SET ";
    int index = 1;
    for (const auto& change : changes) {
        sql += change.column + " = ?" + std::to_string(index++) + ", ";
    }
    sql += "updated_at = ?" + std::to_string(index) + " WHERE tenant_id = ?" +
           std::to_string(index + 1) + " AND id = ?" + std::to_string(index + 2);
    Statement update(db_, sql.c_str());
    // Restarts the numbering to match the text built above. After the loop, index stands at the
    // updated_at parameter, with tenant and id following it.
    index = 1;
    for (const auto& change : changes) update.bindJson(index++, change.value);
    update.bind(index, isoFromMillis(nowMillis()))
        .bind(index + 1, tenantId)
        .bind(index + 2, toLower(id));
    update.step();
    // Reads the row again so the caller gets what is stored, including the new timestamp.
    return leadById(tenantId, id);
}

// The tenant id must match a stored tenant exactly, or the foreign key rejects the insert.
// Parameter 6 is used twice, so both timestamps start out equal. The row is read back to return
// the same JSON shape as getCompany. Names are not unique, so repeated calls add further
// companies.
json Store::createCompany(const std::string& tenantId, const std::string& name,
                          const std::optional<std::string>& orgNumber,
                          const std::optional<std::string>& website) {
    std::lock_guard lock(mutex_);
    const std::string id = randomUuid();
    const std::string now = isoFromMillis(nowMillis());
    {
        Statement insert(db_,
                         "INSERT INTO companies (id, tenant_id, name, org_number, website, "
                         "created_at, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
        insert.bind(1, id)
            .bind(2, tenantId)
            .bind(3, name)
            .bind(4, orgNumber)
            .bind(5, website)
            .bind(6, now);
        insert.step();
    }
    return *companyById(tenantId, id);
}

// Like leadById, this expects the mutex to be held and hides other tenants' rows.
std::optional<json> Store::companyById(const std::string& tenantId, const std::string& id) {
    Statement s(
        db_,
        "SELECT id, tenant_id, name, org_number, website, created_at, updated_at FROM companies "
        "WHERE tenant_id = ?1 AND id = ?2");
    s.bind(1, tenantId).bind(2, toLower(id));
    if (!s.step()) return std::nullopt;
    return companyFromRow(s);
}

std::optional<json> Store::getCompany(const std::string& tenantId, const std::string& id) {
    std::lock_guard lock(mutex_);
    return companyById(tenantId, id);
}

bool Store::ensureTenant(const std::string& tenantId, const std::string& name) {
    std::lock_guard lock(mutex_);
    Statement insert(db_,
                     "INSERT OR IGNORE INTO tenants (id, name, created_at) VALUES (?1, ?2, ?3)");
    insert.bind(1, toLower(tenantId)).bind(2, name).bind(3, isoFromMillis(nowMillis()));
    insert.step();
    // An ignored insert changes no rows, so 1 means the tenant is new. An existing tenant keeps
    // its old name.
    return sqlite3_changes(db_) == 1;
}

// The search and the insert share one lock, so two threads cannot both miss and then insert the
// same user. The tenant has to exist first because of the foreign key.
std::string Store::ensureUser(const std::string& tenantId, const std::string& email) {
    std::lock_guard lock(mutex_);
    {
        Statement find(db_, "SELECT id FROM users WHERE tenant_id = ?1 AND email = ?2");
        find.bind(1, toLower(tenantId)).bind(2, email);
        if (find.step()) return find.text(0);
    }
    const std::string id = randomUuid();
    Statement insert(
        db_, "INSERT INTO users (id, tenant_id, email, created_at) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, id)
        .bind(2, toLower(tenantId))
        .bind(3, email)
        .bind(4, isoFromMillis(nowMillis()));
    insert.step();
    return id;
}

void Store::insertLead(const std::string& tenantId, const std::string& ownerUserId,
                       const LeadRow& lead) {
    std::lock_guard lock(mutex_);
    // The 21 placeholders pair with kLeadColumns by position, and so do the binds below.
    const std::string sql =
        std::string("INSERT INTO leads (") + kLeadColumns +
        ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
        "?18, ?19, ?20, ?21)";
    Statement insert(db_, sql.c_str());
    insert.bind(1, lead.id)
        .bind(2, toLower(tenantId))
        .bind(3, ownerUserId)
        .bind(4, lead.firstName)
        .bind(5, lead.lastName)
        .bind(6, lead.email)
        .bind(7, lead.phone)
        .bind(8, lead.leadProfile)
        .bind(9, lead.status)
        .bind(10, lead.visibility)
        .bind(11, lead.companyId)
        .bind(12, lead.primaryContactId)
        .bind(13, lead.leadSource)
        .bind(14, lead.disqualificationReason)
        .bind(15, lead.nextFollowupDueAt)
        .bind(16, lead.expectedCloseDate)
        .bind(17, lead.expectedValueAmountMinor)
        .bind(18, lead.expectedValueCurrency)
        .bind(19, lead.categoryId)
        .bind(20, lead.createdAt)
        .bind(21, lead.updatedAt);
    insert.step();
}

// Lower-cases the tenant id as insertLead does, so both address the same rows whatever case the
// caller uses.
std::int64_t Store::countLeads(const std::string& tenantId) {
    std::lock_guard lock(mutex_);
    Statement count(db_, "SELECT count(*) FROM leads WHERE tenant_id = ?1");
    count.bind(1, toLower(tenantId));
    return count.step() ? count.integer(0) : 0;
}

}  // namespace devcloud
