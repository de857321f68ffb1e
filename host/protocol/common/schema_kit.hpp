#pragma once
// Schema pieces that every domain's wire types share, beside the generator's
// own: integers of a width, bounded arrays, described members, plain words.
// Part of the floor under the domains: it knows no domain.
#include "host/schema.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tessal_host::protocol::common::schema_kit {

using schema::Json;
using schema::Member;

inline Json int32() { return Json{{"type", "integer"}, {"format", "int32"}}; }
inline Json unsigned16() { return Json{{"type", "integer"}, {"format", "uint16"}, {"minimum", 0}, {"maximum", 65535}}; }
inline Json unsigned8() { return Json{{"type", "integer"}, {"format", "uint8"}, {"minimum", 0}, {"maximum", 255}}; }
inline Json array(Json items, std::uint32_t max_items) {
    return Json{{"type", "array"}, {"items", std::move(items)}, {"maxItems", max_items}};
}
// A member of the generator's unsigned 32-bit kind with its description.
inline Member u32(std::string name, std::string_view description) {
    return {std::move(name), schema::described(schema::unsigned32(), description)};
}
inline Member i32(std::string name, std::string_view description) {
    return {std::move(name), schema::described(int32(), description)};
}
inline Member flag(std::string name, std::string_view description) {
    return {std::move(name), schema::described(schema::boolean(), description)};
}
inline Member named(std::string name, Json ref, std::string_view description) {
    return {std::move(name), schema::described(std::move(ref), description)};
}
// The object schema with the given members taken out of "required".
inline Json optional(Json object, std::initializer_list<std::string_view> names) {
    Json required = Json::array();
    for (const auto& r : object["required"]) {
        bool drop = false;
        for (auto n : names) drop = drop || r == n;
        if (!drop) required.push_back(r);
    }
    object["required"] = std::move(required);
    return object;
}
// One plain string of an enumeration, with its description.
inline Json word(std::string_view value, std::string_view description) {
    return schema::described(schema::tag(value), description);
}

}  // namespace tessal_host::protocol::common::schema_kit
