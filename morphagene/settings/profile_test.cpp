/*
 * Tests reading a SettingsProfile from JSON against the MG204 catalog. A profile text can take an
 * object form with schema, firmware and settings, or a three-element array form, and each entry
 * can be an object or a key/value pair. Reading either returns a profile or a ProfileError whose
 * kind tells why it was refused. The helpers object_form and array_form write a profile in each
 * form through json::canonical. This lets the round-trip and fuzz tests feed the reader text that
 * matches what a store writes.
 */
#include "morphagene/settings/profile.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "morphagene/settings/catalog.hpp"
#include "platform/json.hpp"

namespace tessal_morphagene::settings::profile::settings_profile_test {
namespace {

using catalog::MG204;
using issue::EntryIssue;
using issue::Issue;
using Kind = ProfileError::Kind;
namespace json = tessal_platform::json;

// Every read here is checked against MG204, so the tests only exercise that firmware's keys and
// value ranges.
std::expected<SettingsProfile, ProfileError> read(std::string_view text) {
    return SettingsProfile::from_json(text, MG204);
}

Issue entry_issue_of(std::string key, EntryIssue::Kind kind) {
    // Builds the Issue that check_entries is expected to report for one bad entry. The two
    // remaining EntryIssue fields are left empty and zero, so equality only holds where the
    // checker also leaves them that way.
    return Issue{Issue::Entry{std::move(key), EntryIssue{kind, {}, 0}}};
}

// The object form as a store would write it.
std::string object_form(const SettingsProfile& p) {
    json::Value settings = json::Value::array();
    // Each entry becomes a {"key","value"} object, and the profile's entry order is kept.
    for (const auto& e : p.entries) settings.push_back({{"key", e.key}, {"value", e.value}});
    return json::canonical(json::Value{{"schema", p.schema}, {"firmware", p.firmware}, {"settings", settings}});
}

std::string array_form(const SettingsProfile& p) {
    json::Value settings = json::Value::array();
    // In the array form each entry is a two-element [key, value] array, and the whole profile is
    // [schema, firmware, settings].
    for (const auto& e : p.entries) settings.push_back(json::Value::array({e.key, e.value}));
    return json::canonical(json::Value::array({p.schema, p.firmware, settings}));
}

TEST(SettingsProfile, NewHoldsSchemaOneAndTheEntriesInOrder) {
    SettingsProfile p("MG204", {{"vsop", "1"}, {"mcr1", "2.00000"}});
    EXPECT_EQ(p.schema, 1u);
    EXPECT_EQ(p.firmware, "MG204");
    EXPECT_EQ(p.entries, (std::vector<ProfileEntry>{{"vsop", "1"}, {"mcr1", "2.00000"}}));
    // A copy must compare equal field by field, entries included.
    SettingsProfile copy = p;
    EXPECT_EQ(copy, p);
}

TEST(SettingsProfile, ReadsBothForms) {
    const SettingsProfile want("MG204", {{"vsop", "1"}, {"mcr1", "-2.00000"}, {"pmod", "2"}});
    // The hand-written texts mix object and pair entries in one list, reorder fields inside
    // objects, and end one text with "\r\n\t". All of them must read back to want.
    const std::vector<std::string> texts = {
        R"({"schema":1,"firmware":"MG204","settings":[{"key":"vsop","value":"1"},{"value":"-2.00000","key":"mcr1"},["pmod","2"]]})",
        R"( {"settings":[["vsop","1"],{"key":"mcr1","value":"-2.00000"},{"key":"pmod","value":"2"}],"firmware":"MG204","schema":1} )"
        "\r\n\t",
        R"([1,"MG204",[["vsop","1"],["mcr1","-2.00000"],{"key":"pmod","value":"2"}]])",
        object_form(want),
        array_form(want),
    };
    for (const auto& t : texts) {
        auto p = read(t);
        ASSERT_TRUE(p.has_value()) << t << ": " << p.error().text();
        EXPECT_EQ(*p, want) << t;
    }
    // An empty settings list is not a refusal; it gives a profile with no entries.
    auto empty = read(R"({"schema":1,"firmware":"MG204","settings":[]})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->entries.empty());
}

TEST(SettingsProfile, Refusals) {
    struct Case {
        std::string text;
        Kind kind;
        // Stays 0 for every kind except NewerSchema, and it is compared for every case.
        std::uint32_t found = 0;
    };
    // Any object-form schema above 1 refuses as NewerSchema even when the rest is broken, such as
    // a missing firmware, an extra field, duplicate settings or a nested schema. An integer too
    // large for 32 bits, such as 99999999999, is reported as 4294967295. A duplicated schema, a
    // schema of 0 or below, a non-integer spelling (1.0, 1e0, -0), a string schema, and the array
    // form with 2 are all Invalid.
    const std::vector<Case> cases = {
        {R"({"schema":2})", Kind::NewerSchema, 2},
        {R"({"schema":2,"firmware":"other","extra":[]})", Kind::NewerSchema, 2},
        {R"({"schema":2,"settings":1,"settings":2})", Kind::NewerSchema, 2},
        {R"({"schema":99999999999,"firmware":"MG204","settings":[]})", Kind::NewerSchema, 4294967295u},
        {R"({"schema":99999999999999999999999,"firmware":"MG204","settings":[]})", Kind::NewerSchema, 4294967295u},
        {R"({"settings":[{"schema":2}],"schema":18446744073709551616})", Kind::NewerSchema, 4294967295u},
        {R"({"schema":99999999999999999999999,"schema":1,"firmware":"MG204","settings":[]})", Kind::Invalid},
        {R"({"schema":1e30,"firmware":"MG204","settings":[]})", Kind::Invalid},
        {R"({"schema":2.0,"firmware":"MG204","settings":[]})", Kind::Invalid},
        {R"({"schema":0,"firmware":"MG204","settings":[]})", Kind::Invalid},
        {R"({"schema":-1,"firmware":"MG204","settings":[]})", Kind::Invalid},
        {R"({"schema":1.0,"firmware":"MG204","settings":[]})", Kind::Invalid},
        {R"({"schema":-0,"firmware":"MG204","settings":[]})", Kind::Invalid},
        {R"({"schema":1e0,"firmware":"MG204","settings":[]})", Kind::Invalid},
        {R"({"schema":"1","firmware":"MG204","settings":[]})", Kind::Invalid},
        {R"([2,"MG204",[]])", Kind::Invalid},
        {R"([1,"MG204",[],0])", Kind::Invalid},
        {R"([1,"MG204"])", Kind::Invalid},
        {R"({"schema":1,"firmware":"MG204","settings":[],"x":0})", Kind::Invalid},
        {R"({"schema":1,"firmware":"MG204","settings":[{"key":"vsop","value":"1","x":"y"}]})", Kind::Invalid},
        {R"({"schema":1,"firmware":"MG204","settings":[{"key":"vsop"}]})", Kind::Invalid},
        {R"({"schema":1,"firmware":"MG204","settings":[{"key":"vsop","value":1}]})", Kind::Invalid},
        {R"({"schema":1,"firmware":"MG204","settings":[["vsop"]]})", Kind::Invalid},
        {R"({"schema":1,"firmware":"MG204","settings":[["vsop","1","x"]]})", Kind::Invalid},
        {R"({"schema":1,"firmware":"MG204","settings":[{"key":"vsop","key":"vsop","value":"1"}]})", Kind::Invalid},
        {R"({"schema":1,"firmware":"MG204","settings":[],"settings":[]})", Kind::Invalid},
        {R"({"schema":1,"settings":[]})", Kind::Invalid},
        {R"({"schema":1,"firmware":"MG204","settings":{}})", Kind::Invalid},
        {R"({"schema":1,"firmware":null,"settings":[]})", Kind::Invalid},
        {R"({"schema":1,"firmware":"MG204","settings":[]} x)", Kind::Invalid},
        {R"({"schema":1,"firmware":"MG204","settings":[]}{})", Kind::Invalid},
        {"\xEF\xBB\xBF" R"({"schema":1,"firmware":"MG204","settings":[]})", Kind::Invalid},
        {"", Kind::Invalid},
        {"{}", Kind::Invalid},
        {"null", Kind::Invalid},
        {"\xFF\xFE", Kind::Invalid},
        {"{\"schema\":1,\"firmware\":\"MG\xFF\",\"settings\":[]}", Kind::Invalid},
        {std::string(200, '[') + std::string(200, ']'), Kind::Invalid},
        {R"({"schema":1,"firmware":"mg204","settings":[]})", Kind::WrongFirmware},
        {R"([1,"MG205",[]])", Kind::WrongFirmware},
        {std::string(16'385, ' '), Kind::TooLarge},
        {R"({"schema":2})" + std::string(16'385, ' '), Kind::TooLarge},
    };
    // Each case must be refused with exactly the listed kind and found value.
    for (const auto& c : cases) {
        auto p = read(c.text);
        ASSERT_FALSE(p.has_value()) << c.text;
        EXPECT_EQ(p.error().kind, c.kind) << c.text;
        EXPECT_EQ(p.error().found, c.found) << c.text;
    }
}

TEST(SettingsProfile, EntryChecks) {
    using K = EntryIssue::Kind;
    // The expected issues are as follows. The second "vsop" is a duplicate. Keys are
    // case-sensitive, so "VSOP" is unknown, and so is the empty key. "2.5" is Malformed where
    // "2.00000" reads. "20.00000", "3" and "-1" are out of range for their keys. "01" is
    // Malformed. The first "vsop" and "mcr3 -1.33333" pass.
    const std::vector<ProfileEntry> entries = {
        {"vsop", "1"}, {"vsop", "2"}, {"VSOP", "1"}, {"mcr1", "2.5"}, {"mcr2", "20.00000"},
        {"inop", "3"}, {"pmod", "01"}, {"ckop", "-1"}, {"mcr3", "-1.33333"}, {"", ""},
    };
    // Issues come in entry order, one per bad entry, and entries without a problem add nothing.
    const std::vector<Issue> want = {
        entry_issue_of("vsop", K::DuplicateEntry), entry_issue_of("VSOP", K::UnknownKey),
        entry_issue_of("mcr1", K::Malformed),      entry_issue_of("mcr2", K::OutOfRange),
        entry_issue_of("inop", K::OutOfRange),     entry_issue_of("pmod", K::Malformed),
        entry_issue_of("ckop", K::OutOfRange),     entry_issue_of("", K::UnknownKey),
    };
    EXPECT_EQ(check_entries(entries, MG204), want);
    // Index 0 is a good entry, and index 99 lies past the end; both give no issue rather than
    // failing.
    EXPECT_EQ(entry_issue(entries, 0, MG204.keys), std::nullopt);
    EXPECT_EQ(entry_issue(entries, 99, MG204.keys), std::nullopt);
    // A duplicate of a bad first entry is still a duplicate.
    std::vector<ProfileEntry> twice_bad = {{"vsop", "9"}, {"vsop", "1"}};
    // Duplicate detection looks at earlier keys regardless of their values, so index 1 reports
    // DuplicateEntry.
    EXPECT_EQ(entry_issue(twice_bad, 1, MG204.keys)->kind, K::DuplicateEntry);

    // The constructor accepts bad entries, but reading its written form refuses with Kind::Entries
    // and carries the same issues check_entries found.
    SettingsProfile p("MG204", entries);
    auto read_back = read(object_form(p));
    ASSERT_FALSE(read_back.has_value());
    EXPECT_EQ(read_back.error().kind, Kind::Entries);
    EXPECT_EQ(read_back.error().issues, want);
}

TEST(SettingsProfile, ReadAndWrittenAgainIsTheSame) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        std::vector<ProfileEntry> entries;
        for (const auto& spec : MG204.keys) {
            // Each catalog key is included with a one-in-two chance, so the round includes empty
            // profiles and full ones.
            if (rng() % 2) continue;
            // A Choice value is drawn from 0 to spec.max. A ratio magnitude is 6,250 plus up to
            // 1,593,750, so it ranges from 6,250 to 1,600,000 in ChordRatio's integer unit, with a
            // random sign.
            std::string value = spec.kind == options::profile::ValueKind::Choice
                                    ? std::to_string(rng() % (spec.max + 1u))
                                    : options::ratio::ChordRatio{static_cast<std::int32_t>(6'250 + rng() % 1'593'751) *
                                                                 (rng() % 2 ? 1 : -1)}
                                          .to_text();
            entries.push_back({std::string(spec.key), value});
        }
        // Shuffling checks that the reader keeps entry order as written instead of catalog order.
        std::shuffle(entries.begin(), entries.end(), rng);
        SettingsProfile p("MG204", entries);
        for (const std::string& text : {object_form(p), array_form(p)}) {
            auto once = read(text);
            ASSERT_TRUE(once.has_value()) << text;
            ASSERT_EQ(*once, p);
            // Writing the read profile again must give the same canonical text.
            ASSERT_EQ(object_form(*once), object_form(p));
        }
    }
}

TEST(SettingsProfile, AnyTextIsReadOrRefusedNeverBroken) {
    std::mt19937 rng(5150);
    const std::string base = R"({"schema":1,"firmware":"MG204","settings":[{"key":"vsop","value":"1"},["mcr1","2.00000"]]})";
    for (int round = 0; round < 5000; ++round) {
        std::string text = base;
        // One to four edits per round: insert a random byte, delete a byte, or overwrite one with
        // a JSON-significant character.
        std::size_t edits = 1 + rng() % 4;
        for (std::size_t i = 0; i < edits; ++i) {
            std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
                case 0: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
                case 1: if (at < text.size()) text.erase(at, 1); break;
                default: if (at < text.size()) text[at] = "{}[]\",:01-.e \\"[rng() % 14]; break;
            }
        }
        auto p = read(text);
        if (p) {
            // Whatever the reader accepts must pass the entry checks and name MG204, and every
            // refusal must carry a non-empty message.
            ASSERT_TRUE(check_entries(p->entries, MG204).empty()) << text;
            ASSERT_EQ(p->firmware, "MG204");
        } else {
            ASSERT_FALSE(p.error().text().empty());
        }
    }
}

}  // namespace
}  // namespace tessal_morphagene::settings::profile::settings_profile_test
