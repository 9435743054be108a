/*
 * Registers the routes of the development API on an httplib server and translates between JSON
 * requests and Store calls. A request first meets the pre-routing handler, which adds CORS headers
 * and answers OPTIONS; a route then checks the caller and the input before it calls the Store.
 * When jsonObjectBody or authorize yields nullopt, the error answer is already written and the
 * route just returns, while integerParam and leadChanges leave the answer to the route. Lead and
 * company calls take the tenant from the authenticated principal. The handlers hold the Store by
 * reference, so it must outlive the server.
 */
#include "api.hpp"

#include "crypto.hpp"
#include "store.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

namespace devcloud {
namespace {

using nlohmann::json;

// 2^53 - 1, the top of the range in which a JavaScript number holds each integer exactly. It
// bounds integers in lead bodies and the offset of a list query.
constexpr std::int64_t kMaxSafeInteger = 9007199254740991LL;
constexpr std::int64_t kDefaultPageSize = 100;
// A larger limit is answered with 400 and not cut down to this value.
constexpr std::int64_t kMaxPageSize = 500;

void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Gives failures one shape, with "ok" false and a short code in "error", as the counterpart of the
// "ok" true in successful answers.
void sendError(httplib::Response& res, int status, const std::string& code) {
    sendJson(res, status, json{{"ok", false}, {"error", code}});
}

/// Parses the body as a JSON object; answers 400 and yields nullopt otherwise.
std::optional<json> jsonObjectBody(const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, a syntax error gives a discarded value, so a bad or empty body is
    // answered with 400 here and does not reach the exception handler as a 500.
    json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) {
        sendError(res, 400, "invalid_json");
        return std::nullopt;
    }
    // Valid JSON such as [] or 5 gets this far. The routes go on to call value() on the result,
    // which throws on anything but an object.
    if (!body.is_object()) {
        sendError(res, 400, "invalid_request");
        return std::nullopt;
    }
    return body;
}

/// The caller of an authenticated route: a live bearer token whose tenant matches
/// "X-Tenant-ID". Answers 401/403 and yields nullopt otherwise.
std::optional<Principal> authorize(Store& store, const httplib::Request& req,
                                   httplib::Response& res) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view kScheme = "bearer ";
    // The scheme is compared without regard to case. "Bearer " alone has 7 characters, the length
    // of the scheme, so the <= refuses a header with no token after it.
    if (header.size() <= kScheme.size() || toLower(header.substr(0, kScheme.size())) != kScheme) {
        sendError(res, 401, "unauthorized");
        return std::nullopt;
    }
    // Cut from the original header, not the lower-cased copy, so the token keeps its case.
    const std::string token = header.substr(kScheme.size());
    auto principal = store.authenticate(token);
    if (!principal) {
        sendError(res, 401, "unauthorized");
        return std::nullopt;
    }
    // Only the header is lower-cased, so a match relies on the principal's tenant id being in
    // lower case already. An absent header reads as an empty string and goes through the same
    // comparison.
    if (toLower(req.get_header_value("X-Tenant-ID")) != principal->tenantId) {
        sendError(res, 403, "forbidden_tenant");
        return std::nullopt;
    }
    return principal;
}

/// A query parameter as an integer in [min, max]; absent gives the fallback.
std::optional<std::int64_t> integerParam(const httplib::Request& req, const char* name,
                                         std::int64_t fallback, std::int64_t min,
                                         std::int64_t max) {
    // The fallback is returned as given, without a range check, so callers must pass one that
    // fits.
    if (!req.has_param(name)) return fallback;
    const std::string text = req.get_param_value(name);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end pointer must be checked:
    // "10x" parses as 10 but leaves "x". An empty value, a leading space or plus sign, and a
    // number too large for 64 bits are refused too, which means that "limit=" is an error and not
    // the fallback.
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

bool isSafeInteger(const json& value) {
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values, and one above the signed 64-bit range would change when read as int64. A
    // floating-point value such as 5.0 passes neither test and is refused.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxSafeInteger);
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        return v >= -kMaxSafeInteger && v <= kMaxSafeInteger;
    }
    return false;
}

// Selects the check that fieldValueValid applies. The kinds whose names begin with Nullable accept
// JSON null, and the others refuse it.
enum class FieldKind {
    Name,
    NullableText,
    NullableUuid,
    NullableInteger,
    Profile,
    Status,
    Visibility
};

// Ties the JSON member a client sends to its database column. Column names in an update come from
// this table alone, so client text never becomes a column name.
struct LeadField {
    const char* member;
    const char* column;
    FieldKind kind;
};

// The members a lead update may change, and where they are stored.
constexpr LeadField kLeadFields[] = {
    {"firstName", "first_name", FieldKind::Name},
    {"lastName", "last_name", FieldKind::Name},
    {"email", "email", FieldKind::NullableText},
    {"phone", "phone", FieldKind::NullableText},
    {"leadProfile", "lead_profile", FieldKind::Profile},
    {"status", "status", FieldKind::Status},
    {"visibility", "visibility", FieldKind::Visibility},
    {"companyId", "company_id", FieldKind::NullableUuid},
    {"primaryContactId", "primary_contact_id", FieldKind::NullableUuid},
    {"leadSource", "lead_source", FieldKind::NullableText},
    {"disqualificationReason", "disqualification_reason", FieldKind::NullableText},
    {"nextFollowupDueAt", "next_followup_due_at", FieldKind::NullableText},
    {"expectedCloseDate", "expected_close_date", FieldKind::NullableText},
    {"expectedValueAmountMinor", "expected_value_amount_minor", FieldKind::NullableInteger},
    {"expectedValueCurrency", "expected_value_currency", FieldKind::NullableText},
    {"categoryId", "category_id", FieldKind::NullableUuid},
};

bool isOneOf(const json& value, std::initializer_list<std::string_view> allowed) {
    // The type must be checked first, because get_ref throws when the value is not a string.
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    for (auto candidate : allowed) {
        if (text == candidate) return true;
    }
    return false;
}

bool fieldValueValid(FieldKind kind, const json& value) {
    switch (kind) {
        case FieldKind::Name:
            // size() counts bytes and not characters: 101 two-byte letters make 202 bytes and are
            // refused. An empty name is accepted.
            return value.is_string() && value.get_ref<const std::string&>().size() <= 200;
        case FieldKind::NullableText:
            return value.is_null() ||
                   (value.is_string() && value.get_ref<const std::string&>().size() <= 1000);
        case FieldKind::NullableUuid:
            return value.is_null() ||
                   (value.is_string() && isUuid(value.get_ref<const std::string&>()));
        case FieldKind::NullableInteger:
            return value.is_null() || isSafeInteger(value);
        case FieldKind::Profile:
            return isOneOf(value, {"simple", "b2c", "b2b"});
        case FieldKind::Status:
            // "pending" exists only in the cloud (leads awaiting review); desktops skip it.
            return isOneOf(value,
                           {"open", "qualified", "won", "lost", "archived", "blocked", "pending"});
        case FieldKind::Visibility:
            return isOneOf(value, {"private", "team"});
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a case. A value
    // outside the enum ends here as invalid.
    return false;
}

/// The column changes of a lead update body, or nullopt when a member is unknown or ill-typed.
std::optional<std::vector<ColumnValue>> leadChanges(const json& body) {
    // One bad member discards the whole list, so a request is never applied in part. An empty
    // object gives an empty list, not nullopt, and the route still calls updateLead with it.
    std::vector<ColumnValue> changes;
    for (const auto& [member, value] : body.items()) {
        const LeadField* field = nullptr;
        for (const auto& candidate : kLeadFields) {
            if (member == candidate.member) field = &candidate;
        }
        // field stays null for a member that is not in the table; the null test must come first,
        // as the second half reads through the pointer.
        if (!field || !fieldValueValid(field->kind, value)) return std::nullopt;
        // isUuid accepts both cases, so UUIDs are lower-cased here and reach the store in one
        // spelling. A null takes the other branch and is passed on as null.
        if (field->kind == FieldKind::NullableUuid && value.is_string()) {
            changes.push_back({field->column, toLower(value.get<std::string>())});
        } else {
            changes.push_back({field->column, value});
        }
    }
    return changes;
}

// An absent member, null and an empty string all mean "no value" and leave valid alone; only a
// wrong type clears it. The function never sets valid to true, so the caller must do that first
// and can then share one flag between several calls.
std::optional<std::string> optionalText(const json& body, const char* member, bool& valid) {
    // contains must come first, because operator[] on a const json requires the key to exist.
    if (!body.contains(member) || body[member].is_null()) return std::nullopt;
    if (!body[member].is_string()) {
        valid = false;
        return std::nullopt;
    }
    auto text = body[member].get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text made only of white space has no first character to keep, so it returns before the
    // positions are used. For " a b " first is 1 and last is 3, which gives the 3 characters "a
    // b".
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void applyCors(const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    // For an origin that is not allowed no header is set, and a browser then keeps the answer from
    // the page.
    if (origin.empty() || !isAllowedOrigin(origin)) return;
    // The header can name just one origin, so the caller's own is echoed. As the answer then
    // differs by origin, Vary keeps a cache from giving one page the headers meant for another.
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
}

}  // namespace

bool isAllowedOrigin(std::string_view origin) {
    if (origin == "quorvel://localhost") return true;
    for (std::string_view host : {"http://localhost", "http://127.0.0.1"}) {
        // The scheme is part of the prefix, so an https origin matches neither host.
        if (origin.substr(0, host.size()) != host) continue;
        std::string_view rest = origin.substr(host.size());
        if (rest.empty()) return true;
        if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    }
    return false;
}

void installApi(httplib::Server& server, Store& store) {
    // httplib refuses a body over 1 MiB itself, and the error handler below gives that answer its
    // JSON body.
    server.set_payload_max_length(1024 * 1024);

    // CORS for the page's origins; preflight requests are answered here without routing.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        // Done before routing, so answers such as 404 and 401 carry the headers too and a page can
        // read the error code.
        applyCors(req, res);
        if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
        const std::string origin = req.get_header_value("Origin");
        // An OPTIONS request without an Origin header passes this check and gets the 204 as well.
        if (!origin.empty() && !isAllowedOrigin(origin)) {
            sendError(res, 403, "origin_not_allowed");
            return httplib::Server::HandlerResponse::Handled;
        }
        res.status = 204;
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, OPTIONS");
        // A browser sends these headers across origins only after a preflight has allowed them, so
        // a new request header used by the page must be added here.
        res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, X-Tenant-ID");
        // Lets a browser reuse the preflight answer for 600 seconds, which is ten minutes.
        res.set_header("Access-Control-Max-Age", "600");
        return httplib::Server::HandlerResponse::Handled;
    });

    // Errors without a body of their own (unknown route, oversized payload, ...) answer JSON too.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // httplib also calls this handler for the error statuses that the routes set
            // themselves. Without this test, a specific code such as "invalid_query" would be
            // replaced by "request_failed".
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            sendError(res, res.status, res.status == 404 ? "not_found" : "request_failed");
            return httplib::Server::HandlerResponse::Handled;
        }));

    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            // Rethrowing is the way to get at the type and text of an exception_ptr. The text goes
            // to stderr only, and the client sees just "internal_error".
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "error in %s %s: %s\n", req.method.c_str(), req.path.c_str(),
                             e.what());
            } catch (...) {
                std::fprintf(stderr, "error in %s %s\n", req.method.c_str(), req.path.c_str());
            }
            applyCors(req, res);
            sendError(res, 500, "internal_error");
        });

    // Method, path and status only: headers and bodies carry tokens and codes.
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });

    server.Post("/v1/auth/magic-link/request", [&store](const httplib::Request& req,
                                                        httplib::Response& res) {
        auto body = jsonObjectBody(req, res);
        if (!body) return;
        // A missing member becomes null through the default, so missing and ill-typed values fail
        // the same is_string test. That test must come before get<std::string>(), which would
        // throw and turn a bad request into a 500.
        const json email = body->value("email", json());
        const json tenantId = body->value("tenantId", json());
        if (!email.is_string() || !tenantId.is_string() || !isUuid(tenantId.get<std::string>())) {
            sendError(res, 400, "invalid_request");
            return;
        }
        const std::string address = trim(email.get<std::string>());
        // A rough check only: after trimming, the address must hold an "@" somewhere and be at
        // most 320 bytes long.
        if (address.empty() || address.size() > 320 || address.find('@') == std::string::npos) {
            sendError(res, 400, "invalid_request");
            return;
        }
        // issueCode reports its reason through this string, which goes out unchanged as the error
        // code of the 404.
        std::string error;
        auto issued = store.issueCode(tenantId.get<std::string>(), address, error);
        if (!issued) {
            sendError(res, 404, error);
            return;
        }
        // A development server has no mail: the code goes back to the caller.
        sendJson(res, 200,
                 json{{"ok", true},
                      {"code", issued->code},
                      {"expiresAt", isoFromMillis(issued->expiresAtMillis)}});
    });

    // Needs no bearer token, as this is the route that hands one out. The client sends the
    // returned token and tenantId back in the two headers that authorize reads.
    server.Post("/v1/auth/magic-link/verify",
                [&store](const httplib::Request& req, httplib::Response& res) {
                    auto body = jsonObjectBody(req, res);
                    if (!body) return;
                    const json code = body->value("code", json());
                    if (!code.is_string() || code.get_ref<const std::string&>().empty()) {
                        sendError(res, 400, "invalid_request");
                        return;
                    }
                    auto session = store.redeemCode(code.get<std::string>());
                    // redeemCode gives no reason, so each code it refuses gets the same answer.
                    if (!session) {
                        sendError(res, 400, "code_not_found");
                        return;
                    }
                    sendJson(res, 200,
                             json{{"ok", true},
                                  {"token", session->token},
                                  {"tenantId", session->principal.tenantId},
                                  {"userId", session->principal.userId},
                                  {"email", session->principal.email}});
                });

    // Lets a client test its token and tenant pair without reading or changing any lead or
    // company.
    server.Get("/v1/premium/ping", [&store](const httplib::Request& req, httplib::Response& res) {
        auto principal = authorize(store, req, res);
        if (!principal) return;
        sendJson(res, 200,
                 json{{"ok", true},
                      {"tenantId", principal->tenantId},
                      {"userId", principal->userId},
                      {"serverTime", isoFromMillis(nowMillis())}});
    });

    server.Get("/v1/leads", [&store](const httplib::Request& req, httplib::Response& res) {
        auto principal = authorize(store, req, res);
        if (!principal) return;
        // A limit of 0 or 501 is an error, as is a negative offset; only an absent parameter takes
        // the default.
        const auto limit = integerParam(req, "limit", kDefaultPageSize, 1, kMaxPageSize);
        const auto offset = integerParam(req, "offset", 0, 0, kMaxSafeInteger);
        if (!limit || !offset) {
            sendError(res, 400, "invalid_query");
            return;
        }
        auto [rows, total] = store.listLeads(principal->tenantId, *limit, *offset);
        // limit and offset are echoed as applied, so a client that sent neither sees 100 and 0.
        sendJson(res, 200,
                 json{{"ok", true},
                      {"data", std::move(rows)},
                      {"total", total},
                      {"limit", *limit},
                      {"offset", *offset}});
    });

    // The pattern takes exactly one path segment as the id. Its form is not checked here: it goes
    // to the store as it stands, and a lookup without a result becomes a 404.
    server.Get(R"(/v1/leads/([^/]+))",
               [&store](const httplib::Request& req, httplib::Response& res) {
                   auto principal = authorize(store, req, res);
                   if (!principal) return;
                   auto lead = store.getLead(principal->tenantId, req.matches[1].str());
                   if (!lead) {
                       sendError(res, 404, "not_found");
                       return;
                   }
                   sendJson(res, 200, json{{"ok", true}, {"data", *lead}});
               });

    // The body is checked before the lead is looked up, so an invalid body for an unknown id gives
    // 400 and not 404.
    server.Patch(
        R"(/v1/leads/([^/]+))", [&store](const httplib::Request& req, httplib::Response& res) {
            auto principal = authorize(store, req, res);
            if (!principal) return;
            auto body = jsonObjectBody(req, res);
            if (!body) return;
            auto changes = leadChanges(*body);
            if (!changes) {
                sendError(res, 400, "invalid_request");
                return;
            }
            auto lead = store.updateLead(principal->tenantId, req.matches[1].str(), *changes);
            if (!lead) {
                sendError(res, 404, "not_found");
                return;
            }
            sendJson(res, 200, json{{"ok", true}, {"data", *lead}});
        });

    server.Post("/v1/companies", [&store](const httplib::Request& req, httplib::Response& res) {
        auto principal = authorize(store, req, res);
        if (!principal) return;
        auto body = jsonObjectBody(req, res);
        if (!body) return;
        const json name = body->value("name", json());
        if (!name.is_string()) {
            sendError(res, 400, "missing_required_fields");
            return;
        }
        // The length is measured after trimming, so a name of spaces counts as missing and outer
        // spaces do not use up the 200 bytes.
        const std::string trimmed = trim(name.get<std::string>());
        if (trimmed.empty() || trimmed.size() > 200) {
            sendError(res, 400, "missing_required_fields");
            return;
        }
        // Both calls share the flag, so one test after them catches a wrong type in either member.
        bool valid = true;
        auto orgNumber = optionalText(*body, "orgNumber", valid);
        auto website = optionalText(*body, "website", valid);
        if (!valid) {
            sendError(res, 400, "invalid_request");
            return;
        }
        sendJson(
            res, 201,
            json{{"ok", true},
                 {"data", store.createCompany(principal->tenantId, trimmed, orgNumber, website)}});
    });

    server.Get(R"(/v1/companies/([^/]+))",
               [&store](const httplib::Request& req, httplib::Response& res) {
                   auto principal = authorize(store, req, res);
                   if (!principal) return;
                   auto company = store.getCompany(principal->tenantId, req.matches[1].str());
                   if (!company) {
                       sendError(res, 404, "not_found");
                       return;
                   }
                   sendJson(res, 200, json{{"ok", true}, {"data", *company}});
               });
}

}  // namespace devcloud
