#pragma once
// The reading rules every member of the project file follows, each giving
// the member's value or an `Invalid` refusal naming where it stands, and the
// reader of the file's head that tells its schema.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "store/projects/manifest.hpp"

namespace tessal_store::projects::manifest::decode {

// Objects keep their members in file order: a few members each, found by a
// short scan, which reads a large file faster than a tree per object.
using Value = tessal_platform::json::Ordered;

template <class T>
using Read = std::expected<T, ManifestRefusal>;

// Where a value stands in the file: a chain of member names and list
// positions, written out only when a refusal needs it. A path refers to its
// parent, so it must not outlive it.
class Path {
public:
    explicit constexpr Path(std::string_view root) : name_(root) {}
    // P.K
    constexpr Path(const Path& parent, std::string_view member) : parent_(&parent), name_(member) {}
    // P.L[i]
    constexpr Path(const Path& parent, std::string_view list, std::size_t index)
        : parent_(&parent), name_(list), index_(index) {}

    std::string text() const;

private:
    const Path* parent_ = nullptr;
    std::string_view name_;
    std::optional<std::size_t> index_;
};

std::unexpected<ManifestRefusal> invalid(const Path& at, std::string message);
// The display text of another layer's error as the message.
std::unexpected<ManifestRefusal> model(const Path& at, const auto& error) { return invalid(at, error.text()); }

// The member values of an object at `at` that has exactly the named members,
// in the order of the names. Unexpected members are told first, in byte
// order of their names; then missing ones, in the order given.
template <std::size_t N>
Read<std::array<const Value*, N>> members(const Value& v, const Path& at, const std::array<std::string_view, N>& names) {
    if (!v.is_object()) return invalid(at, "not an object");
    std::array<const Value*, N> out{};
    const std::string* unexpected = nullptr;  // the first in byte order
    for (const auto& [key, value] : *v.get_ptr<const Value::object_t*>()) {
        std::size_t i = 0;
        while (i < N && names[i] != key) ++i;
        if (i < N)
            out[i] = &value;
        else if (!unexpected || key < *unexpected)
            unexpected = &key;
    }
    if (unexpected) return invalid(at, "unexpected member " + *unexpected);
    for (std::size_t i = 0; i < N; ++i)
        if (!out[i]) return invalid(at, "missing member " + std::string(names[i]));
    return out;
}

// One member of an object; "missing member K" at the object's path.
Read<const Value*> member(const Value& object, const Path& at, std::string_view name);

// The rules of one value at its own path (P.K).
Read<const Value::array_t*> list(const Value& v, const Path& at);
Read<std::string_view> text(const Value& v, const Path& at);
Read<std::array<std::uint8_t, 32>> digest(const Value& v, const Path& at);
Read<std::uint64_t> unsigned_int(const Value& v, const Path& at);
Read<std::uint32_t> narrow32(const Value& v, const Path& at);
Read<std::uint16_t> narrow16(const Value& v, const Path& at);
// The object's `version` member must be 1.
Read<void> semantics(const Value& object, const Path& at);

// The schema the head declares, and the parsed text when finding it took a
// full parse.
struct Envelope {
    std::uint64_t schema;
    std::optional<Value> parsed;
};
Read<Envelope> envelope(std::string_view bytes);

}  // namespace tessal_store::projects::manifest::decode

// Reads `expr` into `var`, or returns its refusal from the calling function.
#define MANIFEST_TRY(var, expr)                                                      \
    auto var##_read = (expr);                                               \
    if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
    auto& var = *var##_read
