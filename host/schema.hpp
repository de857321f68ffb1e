#pragma once
// A small JSON Schema (draft 2020-12) generator for the published contract.
// Named types are written once under "$defs" and referred to by "$ref"; the
// contract digest is taken over the canonical text, so member order inside a
// schema object does not matter, but the order of "required" and "oneOf" does.
#include "platform/json.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_host::schema {

using Json = tessal_platform::json::Value;

inline constexpr std::string_view draft_2020_12 = "https://json-schema.org/draft/2020-12/schema";

class Generator {
public:
    // {"$ref":"#/$defs/<name>"}, defining the type on first use.
    Json ref(const std::string& name, const std::function<Json(Generator&)>& make);
    // The document root: the type's schema with "$schema", "title" and "$defs".
    Json root(const std::string& title, Json schema) const;

private:
    std::map<std::string, Json> defs_;
};

struct Member {
    std::string name;
    Json schema;
};

// `schema` with a "description" beside it (beside a "$ref" too).
Json described(Json schema, std::string_view description);
Json unsigned32(std::uint64_t minimum = 0);
Json boolean();
Json tag(std::string_view value);  // {"type":"string","const":value}
// A closed object: every member required, in the order given.
Json object(const std::vector<Member>& members, bool closed = true);
// One variant of an internally tagged enumeration, the tag first.
Json variant(std::string_view tag_name, std::string_view tag_value, const std::vector<Member>& members,
             std::string_view description = {}, bool closed = true);
Json one_of(std::vector<Json> branches, std::string_view description = {});

// The union of several tagged schemas: all their branches side by side,
// sorted stably by "/properties/op/const" in byte order.
Json branches(const std::vector<Json>& schemas);

}  // namespace tessal_host::schema
