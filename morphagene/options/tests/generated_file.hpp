#pragma once
// Seeded generator of hand-edited looking options.txt files for property
// tests: a header, the chosen catalog keys each on exactly one entry line,
// and noise around them (comments, blank lines, unknown and duplicate keys,
// odd spacing, bytes above 0x7F, mixed line endings, maybe no final newline).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "morphagene/options/profile.hpp"

namespace tessal_morphagene::options::testing {

struct GeneratedFile {
    std::string bytes;
    std::vector<std::string> keys;      // catalog keys on exactly one entry line each
    std::vector<std::string> troubled;  // catalog keys given twice or on an unclear line
};

class FileGenerator {
public:
    explicit FileGenerator(std::uint32_t seed) : rng_(seed) {}

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
    std::mt19937& rng() { return rng_; }

    // A canonical value for the key, chosen at random.
    std::string valid_value(const profile::KeySpec& spec) {
        if (spec.kind == profile::ValueKind::Choice) return std::to_string(pick(spec.max + 1u));
        std::int32_t m = static_cast<std::int32_t>(6'250 + pick(1'600'000 - 6'250 + 1));
        ratio::ChordRatio r{chance(30) ? -m : m};
        return r.to_text();
    }

    // Any printable token without "//", which the tokenizer takes as a value.
    std::string any_token() {
        static const std::string alphabet =
            "0123456789.-+abcxyzABC_=:,;!#$%&'()*<>?@[]^`{|}~\"";
        switch (pick(4)) {
            case 0: return std::to_string(pick(10));
            case 1: return ratio::ChordRatio{static_cast<std::int32_t>(6'250 + pick(1'000'000))}.to_text();
            default: {
                std::string t;
                std::size_t n = 1 + pick(12);
                while (t.size() < n) t.push_back(alphabet[pick(alphabet.size())]);
                return t;
            }
        }
    }

    GeneratedFile make(const profile::FirmwareProfile& firmware) {
        GeneratedFile out;
        std::vector<std::string> lines;
        lines.push_back(header());
        std::vector<std::string> keys;
        for (const auto& spec : firmware.keys) {
            if (chance(70)) {
                keys.emplace_back(spec.key);
            } else if (chance(40)) {
                out.troubled.emplace_back(spec.key);
            }
        }
        // A troubled key has one unclear line, or two lines of which the
        // first may be unclear.
        std::vector<std::pair<std::string, bool>> placed;
        for (const std::string& key : keys) placed.emplace_back(key, false);
        for (const std::string& key : out.troubled) {
            bool twice = chance(50);
            placed.emplace_back(key, !twice || chance(50));
            if (twice) placed.emplace_back(key, false);
        }
        std::shuffle(placed.begin(), placed.end(), rng_);
        for (const auto& [key, unclear] : placed) {
            std::size_t noise = pick(4);
            for (std::size_t i = 0; i < noise; ++i) lines.push_back(noise_line());
            lines.push_back(unclear ? unclear_line(key) : entry_line(key));
        }
        std::vector<std::string> in_order;
        for (const auto& [key, unclear] : placed) {
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) in_order.push_back(key);
        }
        keys = std::move(in_order);
        std::size_t tail = pick(4);
        for (std::size_t i = 0; i < tail; ++i) lines.push_back(noise_line());
        out.keys = keys;

        bool crlf_file = chance(50);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out.bytes += lines[i];
            bool last = i + 1 == lines.size();
            if (last && chance(30)) break;  // no final newline
            bool crlf = chance(85) ? crlf_file : !crlf_file;
            out.bytes += crlf ? "\r\n" : "\n";
        }
        return out;
    }

private:
    std::string blanks(std::size_t min) {
        std::string s;
        std::size_t n = min + pick(4);
        for (std::size_t i = 0; i < n; ++i) s.push_back(chance(70) ? ' ' : '\t');
        return s;
    }

    std::string header() {
        std::string s = chance(20) ? blanks(0) : "";
        std::size_t fields = 1 + pick(4);
        for (std::size_t i = 0; i < fields; ++i) {
            if (i > 0) s += blanks(1);
            s += std::to_string(pick(100'000));
        }
        if (chance(20)) s += blanks(1);
        return s;
    }

    std::string comment_text() {
        std::string s = "//";
        static const char* words[] = {" note", " fast", " firmware version 3", " caf\xC3\xA9",
                                      " \xFF\xFE broken", " vsop", "", " \x80\x81"};
        std::size_t n = 1 + pick(3);
        for (std::size_t i = 0; i < n; ++i) s += words[pick(std::size(words))];
        return s;
    }

    std::string entry_line(const std::string& key) {
        std::string s = key + blanks(1) + any_token();
        if (chance(40)) s += blanks(1) + comment_text();
        else if (chance(20)) s += blanks(1);
        return s;
    }

    // A line the module might read as the key, which is not its entry line.
    std::string unclear_line(const std::string& key) {
        std::string upper = key;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        switch (pick(5)) {
            case 0: return upper + blanks(1) + any_token();
            case 1: return key + "=" + any_token();
            case 2: return blanks(1) + key + blanks(1) + any_token();
            case 3: return key + blanks(1) + any_token() + blanks(1) + "x";
            default: return "// note\r" + key + " 1";
        }
    }

    std::string noise_line() {
        switch (pick(7)) {
            case 0: return "";
            case 1: return blanks(1);
            case 2: return blanks(0) + comment_text();
            // Unknown keys, some given twice; none mentions a catalog key.
            case 3: {
                static const char* unknown[] = {"zzzz", "vsopx", "mcr", "mcr12", "abc_9", "Q"};
                return std::string(unknown[pick(std::size(unknown))]) + blanks(1) + any_token();
            }
            case 4: return std::to_string(pick(10)) + blanks(1) + any_token();
            case 5: return "foo=bar" + blanks(0) + "\xE2\x9C\x93";
            default: return "junk" + blanks(1) + "a b c \xC3";
        }
    }

    std::mt19937 rng_;
};

}  // namespace tessal_morphagene::options::testing
