/*
 * Fills one tenant with random demo data through Store: the tenant and user first, then the
 * companies, then the leads that refer to them. The tables below supply the words, and one random
 * generator drives each choice, so two runs give different data. All writes happen between begin
 * and commit, and any exception rolls them back and is passed on. Tenant and user are reused when
 * they exist, while companies and leads are added anew on each call.
 */
#include "seed.hpp"

#include "crypto.hpp"
#include "store.hpp"

#include <array>
#include <random>
#include <string_view>
#include <vector>

namespace devcloud {
namespace {

constexpr std::array<std::string_view, 24> kFirstNames = {
    "Anna", "Lars",  "Maja",  "Jonas", "Sofia", "Erik", "Elin",  "Oskar",
    "Nora", "Felix", "Ida",   "Hugo",  "Clara", "Liam", "Ebba",  "Noah",
    "Alva", "Leo",   "Greta", "Emil",  "Vera",  "Axel", "Freja", "Milo"};
constexpr std::array<std::string_view, 24> kLastNames = {
    "Lindqvist", "Berg",     "Holm",     "Nilsson",  "Ekström", "Sandberg", "Dahl",   "Lund",
    "Forsberg",  "Wikström", "Strand",   "Blom",     "Sjöberg", "Hedlund",  "Nyberg", "Åkesson",
    "Falk",      "Björk",    "Lindgren", "Engström", "Moberg",  "Karlsson", "Hansen", "Vik"};
constexpr std::array<std::string_view, 12> kCompanies = {
    "Nordlys Byggtjänst AB", "Ekblad Logistik",     "Solbacka Café",     "Havsvind Energi",
    "Fjällgården Hotell",    "Brobyggarna Konsult", "Mälarträ Snickeri", "Klarvatten Rör",
    "Granskog IT",           "Stenhamra Bageri",    "Vågbrytaren Marin", "Lönnblad Design"};
constexpr std::array<std::string_view, 6> kSources = {"website",   "referral",   "trade_fair",
                                                      "cold_call", "newsletter", "partner"};
constexpr std::array<std::string_view, 4> kLossReasons = {
    "Chose a competitor", "No budget this year", "No reply after three follow-ups",
    "Project cancelled"};
constexpr std::array<std::string_view, 3> kCurrencies = {"SEK", "EUR", "NOK"};

// Turns a UTF-8 name into lower-case ASCII for mail and web addresses. ASCII letters and digits
// are kept and spaces are dropped, so "Nordlys Byggtjänst AB" starts with "nordlysb". The Swedish
// letters take two bytes, the first of them 0xC3, so that branch consumes both: "Sjöberg" gives
// "sjoberg" and "Åkesson" gives "akesson".
std::string asciiLocalPart(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c + 32));
        } else if (c == 0xC3 && i + 1 < name.size()) {
            // å ä ö Å Ä Ö -> a a o
            const unsigned char next = static_cast<unsigned char>(name[++i]);
            // 0xB6 and 0x96 are the second bytes of ö and Ö.
            out.push_back(next == 0xB6 || next == 0x96 ? 'o' : 'a');
        }
    }
    return out;
}

// Keeps the first ten characters, the YYYY-MM-DD part of what isoFromMillis returns.
std::string dayOf(const std::string& iso) {
    return iso.substr(0, 10);
}

}  // namespace

SeedSummary seedTenant(Store& store, const std::string& tenantId, const std::string& email,
                       std::int64_t leadCount) {
    std::mt19937_64 rng{std::random_device{}()};
    // The generator is captured by reference, so each call advances the same sequence; a copy
    // would repeat its values.
    auto pick = [&rng](const auto& list) { return std::string(list[rng() % list.size()]); };
    // chance(70) is true for remainders 0 to 69, so about 70 times in 100.
    auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };

    constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
    const std::int64_t now = nowMillis();

    SeedSummary summary;
    store.begin();
    try {
        summary.tenantCreated = store.ensureTenant(tenantId, "Demo tenant");
        summary.userId = store.ensureUser(tenantId, email);

        std::vector<std::string> companyIds;
        for (const auto& name : kCompanies) {
            // createCompany binds the tenant id as given, whereas ensureTenant stores it in lower
            // case. It must be lowered here or the foreign key to tenants fails. The number drawn
            // always has eight digits, which gives ten with the prefix.
            const auto company = store.createCompany(
                toLower(tenantId), std::string(name),
                "55" + std::to_string(10000000 + rng() % 89999999),
                chance(70) ? std::optional<std::string>("https://example.com/" +
                                                        asciiLocalPart(name).substr(0, 8))
                           : std::nullopt);
            companyIds.push_back(company["id"].get<std::string>());
        }

        std::vector<std::string> contactIds;
        // Spread creation times over the last half year, oldest first, so pages are stable.
        const std::int64_t start = now - 180 * kDay - leadCount * 1000;
        for (std::int64_t i = 0; i < leadCount; ++i) {
            LeadRow lead;
            lead.id = randomUuid();
            const int roll = static_cast<int>(rng() % 100);
            // The thresholds are cumulative: 0-54 gives b2c, 55-89 b2b and 90-99 simple, so 55, 35
            // and 10 percent.
            lead.leadProfile = roll < 55 ? "b2c" : roll < 90 ? "b2b" : "simple";
            lead.firstName = pick(kFirstNames);
            lead.lastName = pick(kLastNames);
            lead.visibility = chance(60) ? "private" : "team";
            const int statusRoll = static_cast<int>(rng() % 100);
            lead.status = statusRoll < 45   ? "open"
                          : statusRoll < 70 ? "qualified"
                          : statusRoll < 82 ? "won"
                          : statusRoll < 94 ? "lost"
                                            : "archived";
            lead.leadSource = pick(kSources);
            const std::int64_t created =
                start + i * ((180 * kDay) / std::max<std::int64_t>(leadCount, 1)) + i * 1000;
            lead.createdAt = isoFromMillis(created);
            // An update falls less than 20 days after creation, and the cap keeps recent leads
            // from being updated in the future.
            lead.updatedAt = isoFromMillis(
                std::min(now, created + static_cast<std::int64_t>(rng() % (20 * kDay))));

            const std::string mailbox =
                asciiLocalPart(lead.firstName) + "." + asciiLocalPart(lead.lastName);
            if (lead.leadProfile == "b2b") {
                lead.companyId = companyIds[rng() % companyIds.size()];
                // The empty check comes first because a remainder by zero is undefined. Leads that
                // point to a contact get no email or phone of their own.
                if (!contactIds.empty() && chance(50)) {
                    lead.primaryContactId = contactIds[rng() % contactIds.size()];
                } else {
                    lead.email = mailbox + "@example.com";
                    lead.phone = "+46 8 " + std::to_string(100 + rng() % 900) + " " +
                                 std::to_string(10 + rng() % 90) + " " +
                                 std::to_string(10 + rng() % 90);
                }
                if (chance(70)) {
                    lead.expectedValueCurrency = pick(kCurrencies);
                    // Draws 5000 to 499999 whole units and multiplies by 100, so the amount in
                    // minor units never has a fraction.
                    lead.expectedValueAmountMinor =
                        static_cast<std::int64_t>(5000 + rng() % 495000) * 100;
                    lead.expectedCloseDate =
                        dayOf(isoFromMillis(now + static_cast<std::int64_t>(rng() % 120) * kDay));
                }
            } else {
                if (chance(85)) lead.email = mailbox + "@example.org";
                if (chance(60)) {
                    lead.phone = "+46 70 " + std::to_string(100 + rng() % 900) + " " +
                                 std::to_string(10 + rng() % 90) + " " +
                                 std::to_string(10 + rng() % 90);
                }
                // Only leads that are not b2b become contacts, and only after they are built, so a
                // b2b lead always points to a lead inserted earlier.
                contactIds.push_back(lead.id);
            }
            if (lead.status == "lost") lead.disqualificationReason = pick(kLossReasons);
            if ((lead.status == "open" || lead.status == "qualified") && chance(60)) {
                // The cast must come before the subtraction, since unsigned arithmetic would wrap
                // below zero. The range is -14 to 14 days, so some follow-ups are already overdue.
                const std::int64_t offsetDays = static_cast<std::int64_t>(rng() % 29) - 14;
                lead.nextFollowupDueAt = isoFromMillis(now + offsetDays * kDay);
            }
            store.insertLead(tenantId, summary.userId, lead);
            ++summary.leadsAdded;
        }
        store.commit();
    } catch (...) {
        store.rollback();
        throw;
    }
    // Counted after the commit, so the total also includes leads from earlier runs.
    summary.leadsTotal = store.countLeads(tenantId);
    return summary;
}

}  // namespace devcloud
