/*
 * Tests the rules around stored credentials without a platform keyring: how text length is
 * counted, which account names are accepted, and what reading and writing do to the store.
 * MemorySecretStore stands behind read_credential and write_credential; it exposes its entries,
 * records calls and can be told to fail. The tests use this to show that a refused name or value
 * is turned away before the store is changed. Store errors must come through with their kind and
 * text.
 */
#include <gtest/gtest.h>

#include "secrets/credentials.hpp"
#include "secrets/memory_secret_store.hpp"

namespace quorvel::secrets {
namespace {

// Counts pieces, not bytes: repeating a two-byte character 1280 times gives 2560 bytes.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// 1280 UTF-16 units of two bytes each make the 2560 in this text.
const std::string kTooLong = "Attribute 'password' is longer than platform limit of 2560 chars";
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

// Invalid UTF-8 gives no value, which keeps it apart from the empty text with length 0. The
// refused rows include sequences that would decode to something: ED A0 80 would be U+D800, and F4
// 90 80 80 would be U+110000.
TEST(SecretsUtf16Length, CountsCodeUnitsAndRejectsInvalidUtf8) {
    struct Case {
        std::string text;
        std::optional<std::size_t> units;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},      // é: 2 bytes, 1 unit
        {"\xE2\x82\xAC", 1},  // €: 3 bytes, 1 unit
        {kEmoji, 2},          // outside the BMP: a surrogate pair
        {"a" + kEmoji + "b", 4},
        {"\xC0\x80", std::nullopt},          // overlong zero
        {"\xE0\x80\xAF", std::nullopt},      // overlong '/'
        {"\xED\xA0\x80", std::nullopt},      // UTF-16 surrogate
        {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
        {"\xE2\x82", std::nullopt},          // truncated
        {"\x80", std::nullopt},              // stray continuation byte
        {"\xFF", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf16_length(c.text), c.units) << testing::PrintToString(c.text);
}

TEST(SecretsCredentials, OnlyTheFourAccountsAreAccepted) {
    MemorySecretStore store;
    // The entry really exists, so a missing name check would return its value instead of passing
    // by chance.
    store.set("session_file_key", "not for the page");
    // Forgets the set() above, so that the empty call list at the end proves no refused name
    // reached the store.
    store.clear_calls();
    // Names must match exactly: upper case, a trailing space and the empty text are all refused.
    for (std::string key : {"openai", "", "OPENAI_API_KEY", "hf_token ", "session_file_key"}) {
        SCOPED_TRACE(key);
        try {
            read_credential(store, key);
            // ADD_FAILURE records the failure and goes on, so the remaining names are still tried.
            ADD_FAILURE() << "get accepted the key";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "invalid secret key");
        }
        try {
            write_credential(store, key, "x");
            ADD_FAILURE() << "set accepted the key";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "invalid secret key");
        }
    }
    EXPECT_TRUE(store.calls().empty());
    for (auto key : kCredentialAccounts) EXPECT_TRUE(is_credential_account(key));
}

TEST(SecretsCredentials, RoundTripKeepsTheTextUnchangedAndEmptyDeletes) {
    MemorySecretStore store;
    EXPECT_EQ(read_credential(store, "hf_token"), std::nullopt);

    // Leading and trailing spaces, a tab and multi-byte characters would reveal any trimming or
    // conversion.
    const std::string value = "  sk-\xC3\xA9" + kEmoji + "\ttrailing  ";
    write_credential(store, "openai_api_key", value);
    EXPECT_EQ(read_credential(store, "openai_api_key"), value);
    EXPECT_EQ(read_credential(store, "claude_api_key"), std::nullopt);

    write_credential(store, "openai_api_key", "");
    EXPECT_EQ(read_credential(store, "openai_api_key"), std::nullopt);
    // Deleting an entry that does not exist is fine too.
    EXPECT_NO_THROW(write_credential(store, "grok_api_key", ""));
    EXPECT_TRUE(store.entries().empty());
}

// Bytes are not what counts: 1280 two-byte characters take 2560 bytes and pass, while 1281 ASCII
// letters take 1281 bytes and are refused.
TEST(SecretsCredentials, LimitIs1280Utf16UnitsCheckedBeforeWriting) {
    struct Case {
        const char* name;
        std::string value;
        bool accepted;
    } cases[] = {
        {"1280 ASCII", repeat("a", 1280), true},
        {"1281 ASCII", repeat("a", 1281), false},
        {"1280 two-byte characters (2560 UTF-8 bytes)", repeat("\xC3\xA9", 1280), true},
        {"640 non-BMP characters = 1280 units", repeat(kEmoji, 640), true},
        {"1279 ASCII + one non-BMP = 1281 units", repeat("a", 1279) + kEmoji, false},
        {"641 non-BMP characters = 1282 units", repeat(kEmoji, 641), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySecretStore store;
        // An older value is in place so that a refused write can be seen to leave it alone.
        store.set("openai_api_key", "previous");
        if (c.accepted) {
            write_credential(store, "openai_api_key", c.value);
            EXPECT_EQ(store.entries().at("openai_api_key"), c.value);
        } else {
            try {
                write_credential(store, "openai_api_key", c.value);
                ADD_FAILURE() << "value was accepted";
            } catch (const std::runtime_error& error) {
                // kTooLong is a std::string, so this compares contents; two C strings would need
                // EXPECT_STREQ.
                EXPECT_EQ(error.what(), kTooLong);
            }
            EXPECT_EQ(store.entries().at("openai_api_key"), "previous");
        }
    }
}

TEST(SecretsCredentials, StoreFailuresKeepTheirTexts) {
    MemorySecretStore store;
    store.fail_with(SecretStoreError::unreachable("no session bus"));
    try {
        read_credential(store, "hf_token");
        FAIL();
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.kind(), SecretStoreError::Kind::unreachable);
        EXPECT_STREQ(error.what(), "Couldn't access platform secure storage: no session bus");
    }
    store.fail_with(SecretStoreError::failure("item is broken"));
    try {
        // Writing the empty text takes the delete path, so this covers failures of a delete as
        // well.
        write_credential(store, "hf_token", "");
        FAIL();
    } catch (const SecretStoreError& error) {
        EXPECT_STREQ(error.what(), "Platform secure storage failure: item is broken");
    }
}

}  // namespace
}  // namespace quorvel::secrets
