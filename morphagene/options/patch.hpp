#pragma once
// Writes settings into options.txt byte-exactly: only the value tokens of the
// changed keys differ, every other byte, comment, spacing and line ending is
// kept. Refuses, naming the first problem, whenever the file is not plainly
// the module's format or a key cannot be placed on exactly one entry line.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morphagene/options/digest.hpp"
#include "morphagene/options/profile.hpp"
#include "morphagene/options/tokenizer.hpp"

namespace tessal_morphagene::options::patch {

inline constexpr std::size_t kFileLimit = 65'536;

struct Change {
    std::string key;
    std::string value;  // expected in canonical form
};

struct Edit {
    std::string key;
    std::string before;  // the file's value token
    std::string after;   // canonical text of the new value
    std::size_t line = 0;  // counted from 1
    std::size_t start = 0;  // the token's offsets in the file that was read
    std::size_t end = 0;

    bool operator==(const Edit&) const = default;
};

struct Patched {
    std::string bytes;
    std::vector<Edit> edits;  // ordered by start
    digest::Sha256Digest sha256;
};

namespace refusal {
struct TooLarge {
    std::size_t size = 0;
    std::size_t limit = kFileLimit;
    bool operator==(const TooLarge&) const = default;
};
struct Stale {
    digest::Sha256Digest expected;
    digest::Sha256Digest found;
    bool operator==(const Stale&) const = default;
};
struct MissingHeader {
    bool operator==(const MissingHeader&) const = default;
};
struct HeaderKey {
    std::string key;
    bool operator==(const HeaderKey&) const = default;
};
struct UnknownKey {
    std::string key;
    bool operator==(const UnknownKey&) const = default;
};
struct DuplicateChange {
    std::string key;
    bool operator==(const DuplicateChange&) const = default;
};
struct InvalidValue {
    std::string key;
    std::string value;
    std::string reason;
    bool operator==(const InvalidValue&) const = default;
};
struct OutOfRange {
    std::string key;
    std::string value;
    std::string allowed;
    bool operator==(const OutOfRange&) const = default;
};
struct KeyAbsent {
    std::string key;
    bool operator==(const KeyAbsent&) const = default;
};
struct DuplicateKeyInFile {
    std::string key;
    std::vector<std::size_t> lines;  // counted from 1, in file order
    bool operator==(const DuplicateKeyInFile&) const = default;
};
struct AmbiguousLine {
    std::string key;
    std::size_t line = 0;  // counted from 1
    bool operator==(const AmbiguousLine&) const = default;
};
}  // namespace refusal

struct Refusal {
    enum class Kind : std::uint8_t {
        TooLarge, Stale, MissingHeader, HeaderKey, UnknownKey, DuplicateChange,
        InvalidValue, OutOfRange, KeyAbsent, DuplicateKeyInFile, AmbiguousLine,
    };
    std::variant<refusal::TooLarge, refusal::Stale, refusal::MissingHeader, refusal::HeaderKey,
                 refusal::UnknownKey, refusal::DuplicateChange, refusal::InvalidValue,
                 refusal::OutOfRange, refusal::KeyAbsent, refusal::DuplicateKeyInFile,
                 refusal::AmbiguousLine>
        detail;

    Kind kind() const { return static_cast<Kind>(detail.index()); }
    template <class T>
    const T* as() const { return std::get_if<T>(&detail); }
    std::string text() const;
    bool operator==(const Refusal&) const = default;
};

std::expected<Patched, Refusal> apply(std::string_view bytes, const digest::Sha256Digest& pin,
                                      const std::vector<Change>& changes,
                                      const profile::FirmwareProfile& firmware);

// The header line's blank-separated fields.
std::expected<std::vector<std::string>, Refusal> read_header(std::string_view bytes);

// The current value of one key, judged by the key's value rules.
std::expected<profile::SettingValue, Refusal> read_value(std::string_view bytes,
                                                         const profile::FirmwareProfile& firmware,
                                                         std::string_view key);

// The one Entry line that holds the key.
std::expected<tokenizer::Line, Refusal> locate(const tokenizer::Document& document,
                                               std::string_view key);

// InvalidValue when a reason is given, OutOfRange when none is.
Refusal value_refusal(const profile::KeySpec& spec, std::string_view value,
                      std::optional<std::string_view> reason);

}  // namespace tessal_morphagene::options::patch
