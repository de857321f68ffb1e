/*
 * Builds JSON Schema fragments as Json values. Free functions make leaf, object, tagged-variant
 * and union schemas. Generator collects named definitions so that root can attach them under
 * "$defs". Callers build each named type through ref, which runs its maker at most once per name,
 * and then pass the finished schema to root. root must come after every ref, because it copies
 * defs_ as it stands at that moment.
 */
#include "host/schema.hpp"

#include <algorithm>

namespace tessal_host::schema {

Json Generator::ref(const std::string& name, const std::function<Json(Generator&)>& make) {
    // A name already in defs_, whether finished or still being made, returns the reference without
    // calling make again.
    if (!defs_.contains(name)) {
        defs_[name] = Json();  // reserve first, so a type that refers to itself ends
        defs_[name] = make(*this);
    }
    return Json{{"$ref", "#/$defs/" + name}};
}

Json Generator::root(const std::string& title, Json schema) const {
    schema["$schema"] = std::string(draft_2020_12);
    if (!schema.contains("title")) schema["title"] = title;
    if (!defs_.empty()) {
        Json defs = Json::object();
        // defs_ is a std::map, so the definitions are copied in name order.
        for (const auto& [name, def] : defs_) defs[name] = def;
        schema["$defs"] = std::move(defs);
    }
    return schema;
}

Json described(Json schema, std::string_view description) {
    if (!description.empty()) schema["description"] = std::string(description);
    return schema;
}

Json unsigned32(std::uint64_t minimum) {
    return Json{{"type", "integer"}, {"format", "uint32"}, {"minimum", minimum}};
}

Json boolean() { return Json{{"type", "boolean"}}; }

Json tag(std::string_view value) { return Json{{"type", "string"}, {"const", std::string(value)}}; }

Json object(const std::vector<Member>& members, bool closed) {
    Json properties = Json::object();
    Json required = Json::array();
    // Each member is listed in "required" in the order given. A repeated name overwrites its
    // property but appears twice in "required".
    for (const auto& m : members) {
        properties[m.name] = m.schema;
        required.push_back(m.name);
    }
    Json out{{"type", "object"}, {"properties", properties}, {"required", required}};
    if (closed) out["additionalProperties"] = false;
    return out;
}

Json variant(std::string_view tag_name, std::string_view tag_value, const std::vector<Member>& members,
             std::string_view description, bool closed) {
    std::vector<Member> all;
    all.push_back({std::string(tag_name), tag(tag_value)});
    all.insert(all.end(), members.begin(), members.end());
    return described(object(all, closed), description);
}

Json one_of(std::vector<Json> branches, std::string_view description) {
    Json out{{"oneOf", Json(std::move(branches))}};
    return described(std::move(out), description);
}

Json branches(const std::vector<Json>& schemas) {
    std::vector<Json> all;
    for (const auto& s : schemas) {
        // A schema with a "oneOf" array contributes its branches flat, and its own description is
        // not kept. Any other schema becomes one branch, with a non-array "oneOf" removed.
        if (s.is_object() && s.contains("oneOf") && s["oneOf"].is_array()) {
            for (const auto& b : s["oneOf"]) all.push_back(b);
        } else {
            Json one = s;
            if (one.is_object()) one.erase("oneOf");
            all.push_back(std::move(one));
        }
    }
    static const Json::json_pointer op_const("/properties/op/const");
    // A branch without a string op constant gets the empty key, so it sorts before every named
    // branch. The stable sort keeps ties in input order: keys "b", "", "a" come out as "", "a",
    // "b".
    auto key = [](const Json& b) -> std::string {
        if (b.is_object() && b.contains(op_const) && b[op_const].is_string()) return b[op_const].get<std::string>();
        return {};
    };
    std::stable_sort(all.begin(), all.end(), [&](const Json& a, const Json& b) { return key(a) < key(b); });
    return Json{{"oneOf", Json(std::move(all))}};
}

}  // namespace tessal_host::schema
