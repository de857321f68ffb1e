#pragma once
// Strict reading of the records that the plan and the journal keep as JSON:
// members in any order, a tagged record's tag anywhere, and every unknown,
// repeated or missing member refused with the words the files' readers have
// always used ("missing field `x`", "unknown field `x`, expected ...").
//
// Values come from `tessal_platform::json::parse` with repeated members
// refused, so a member given twice never gets this far.
#include "platform/json.hpp"
#include "store/snapshots/digest.hpp"

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_card::plan::strict {

using tessal_platform::json::ReadError;
using tessal_platform::json::Value;
template <class T>
using Read = std::expected<T, ReadError>;
using Names = std::span<const std::string_view>;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(Names names);

ReadError missing_field(std::string_view name);
ReadError unknown_field(std::string_view name, Names expected);  // "there are no fields" when empty
ReadError unknown_variant(std::string_view name, Names expected);
ReadError invalid_type(const Value& value, std::string_view expected);

// Plain member values.
Read<std::uint64_t> u64(const Value& value);
Read<std::uint32_t> u32(const Value& value);
Read<std::int64_t> i64(const Value& value);
Read<bool> boolean(const Value& value);
Read<std::string> text(const Value& value);
Read<tessal_store::snapshots::Sha256> digest(const Value& value);

// The tag of a tagged record: the object's member `tag`, a string naming one
// of `variants`; gives its index.
Read<std::size_t> tag_of(const Value& object, std::string_view tag, Names variants);

// A sequence, each element read with `read`; the first refusal wins.
template <class T, class F>
Read<std::vector<T>> list(const Value& value, F read) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto got = read(element);
        if (!got) return std::unexpected(got.error());
        out.push_back(std::move(*got));
    }
    return out;
}

// The members of one record, read in the record's declared order. Value
// refusals win over missing members, as when the members are read in turn
// and the missing ones are counted at the end.
class Members {
public:
    // `value` must be an object (else a type error expecting `what`) whose
    // member names all lie in `names`; `tag`, when given, is set aside.
    static Read<Members> of(const Value& value, std::string_view what, Names names,
                            std::string_view tag = {});

    // A required member, read into `out` with `read`.
    template <class T, class F>
    void need(std::string_view name, T& out, F&& read) {
        const Value* v = find(name);
        if (!v) {
            if (!missing_) missing_ = std::string(name);
            return;
        }
        take(out, *v, read);
    }
    // An optional member: missing or null reads as absent.
    template <class T, class F>
    void may(std::string_view name, std::optional<T>& out, F&& read) {
        const Value* v = find(name);
        if (!v || v->is_null()) return;
        T value{};
        take(value, *v, read);
        if (!error_) out = std::move(value);
    }
    // An optional member whose reader takes null itself.
    template <class T, class F>
    void may_raw(std::string_view name, T& out, F&& read) {
        if (const Value* v = find(name)) take(out, *v, read);
    }

    // The first refusal: a bad value, or else the first missing member.
    Read<void> done() const;
    // `value` when nothing was refused.
    template <class T>
    Read<std::decay_t<T>> result(T&& value) const {
        if (auto checked = done(); !checked) return std::unexpected(checked.error());
        return std::forward<T>(value);
    }

private:
    explicit Members(const Value& object) : object_(&object) {}
    const Value* find(std::string_view name) const;
    template <class T, class F>
    void take(T& out, const Value& v, F& read) {
        if (error_) return;
        auto got = read(v);
        if (!got) {
            error_ = std::move(got.error());
            return;
        }
        out = std::move(*got);
    }

    const Value* object_;
    std::optional<ReadError> error_;
    std::optional<std::string> missing_;
};

// Parses one JSON text as the strict files read it: repeated members refused.
Read<Value> parse(std::string_view text);

}  // namespace tessal_card::plan::strict
