#pragma once
// Reading the export receipts' JSON: one strict object from a side file,
// and its members by name and type.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/json.hpp"

namespace tessal_render::export_::reading {

// The one JSON object a side file holds: read as the receipts are read (no
// link, a regular file within `limit` bytes, UTF-8, members never repeated,
// only blank space after it); none otherwise.
std::optional<tessal_platform::json::Value> object_of(const std::filesystem::path& path, std::uint64_t limit);

// Typed members of one object; a missing member or one of another type is none.
class Members {
public:
    explicit Members(const tessal_platform::json::Value& object) : object_(object) {}
    std::optional<std::string> text(const char* name) const;
    // An unsigned integer of at most `bits` bits.
    std::optional<std::uint64_t> number(const char* name, int bits) const;
    std::optional<bool> boolean(const char* name) const;

private:
    const tessal_platform::json::Value& object_;
};

}  // namespace tessal_render::export_::reading
