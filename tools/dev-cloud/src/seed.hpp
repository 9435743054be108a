#pragma once

#include <cstdint>
#include <string>

namespace devcloud {

class Store;

struct SeedSummary {
    std::string userId;
    bool tenantCreated = false;
    std::int64_t leadsAdded = 0;
    std::int64_t leadsTotal = 0;
};

/// Creates the tenant and user when missing and adds `leadCount` invented but plausible leads
/// (consumers, businesses with companies and contacts, legacy rows) in one transaction.
SeedSummary seedTenant(Store& store, const std::string& tenantId, const std::string& email,
                       std::int64_t leadCount);

}  // namespace devcloud
