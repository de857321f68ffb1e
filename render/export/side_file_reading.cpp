/*
 * Reads a receipt side file into one JSON object and takes typed members from it by name. A value
 * of the wrong kind is refused as none, never converted.
 */
#include "render/export/side_file_reading.hpp"

#include "platform/utf8.hpp"
#include "render/export/io.hpp"

namespace tessal_render::export_::reading {

namespace json = tessal_platform::json;

std::optional<json::Value> object_of(const std::filesystem::path& path, std::uint64_t limit) {
    auto bytes = io::read_own_file(path, limit, false);
    if (!bytes) return std::nullopt;
    // UTF-8 is checked before parsing, so invalid bytes never reach the parser. Refusing duplicate
    // keys means no member can be shadowed by a repeated one.
    if (!tessal_platform::utf8::valid(*bytes)) return std::nullopt;
    auto value = json::parse(*bytes, json::Duplicates::refuse);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

std::optional<std::string> Members::text(const char* name) const {
    const auto it = object_.find(name);
    if (it == object_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> Members::number(const char* name, int bits) const {
    const auto it = object_.find(name);
    if (it == object_.end()) return std::nullopt;
    // The bit bound is enforced by json::read_unsigned; whatever it refuses gives none.
    auto n = json::read_unsigned(*it, bits);
    if (!n) return std::nullopt;
    return *n;
}

std::optional<bool> Members::boolean(const char* name) const {
    const auto it = object_.find(name);
    if (it == object_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace tessal_render::export_::reading
