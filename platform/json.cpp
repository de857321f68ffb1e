/*
 * Parses JSON strictly through nlohmann's SAX interface, writes it back as canonical or
 * order-keeping compact text, and reads typed member values with error texts of one shape. parse
 * and parse_ordered both run parse_as, which refuses a byte-order mark and then lets a
 * StrictBuilder assemble the tree callback by callback. The builder keeps a stack of pointers to
 * the open containers and, for each open object, the names seen so far. The read_* functions name
 * a refused value through describe.
 */
#include "platform/json.hpp"

#include <fmt/format.h>

#include "platform/float_text.hpp"

#include <limits>
#include <set>
#include <vector>

namespace tessal_platform::json {
namespace {

// Builds the document through the SAX interface so that depth, duplicate
// members and `-0` can be judged while parsing.
template <class J>
class StrictBuilder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    StrictBuilder(J& root, Duplicates dup) : root_(root), dup_(dup) {}

    bool null() { return put(J(nullptr)); }
    bool boolean(bool b) { return put(J(b)); }
    // The lexer reads a plain `0` as unsigned; a signed zero can only be `-0`,
    // which is not an integer.
    bool number_integer(number_integer_t v) { return v == 0 ? put(J(-0.0)) : put(J(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
    bool string(string_t& s) { return put(J(std::move(s))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(J::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(J::array()); }
    bool end_array() { return close(); }

    // keys_.back() is the innermost open object's set, so a name repeated inside a nested object
    // does not clash with the same name in the outer one.
    bool key(string_t& k) {
        if (dup_ == Duplicates::refuse) {
            auto& seen = keys_.back();
            if (!seen.insert(k).second) return fail(fmt::format("duplicate field `{}`", k));
        }
        pending_key_ = std::move(k);
        return true;
    }

    // Keeps only the first message, cuts off nlohmann's bracketed error id and adds the byte
    // position.
    bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) {
        if (error_.empty()) error_ = fmt::format("{} (at byte {})", strip(ex.what()), pos);
        return false;
    }

    const std::string& error() const { return error_; }

private:
    static std::string strip(std::string_view what) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> after "] "
        auto p = what.find("] ");
        return std::string(p == std::string_view::npos ? what : what.substr(p + 2));
    }

    bool fail(std::string text) {
        if (error_.empty()) error_ = std::move(text);
        return false;
    }

    // Returns where the value now lives so that open can push it. Pointers on stack_ stay valid
    // because a parent gets no new element until its open child has been closed.
    J* place(J&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        J& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        J& slot = parent[pending_key_];  // a repeated member keeps its last value
        slot = std::move(v);
        return &slot;
    }

    bool put(J&& v) {
        place(std::move(v));
        return true;
    }

    // The check runs when 127 containers are already open, so 127 nested levels parse and the
    // 128th opening bracket fails.
    bool open(J&& container) {
        if (static_cast<int>(stack_.size()) >= max_depth)
            return fail("recursion limit exceeded");
        bool is_object = container.is_object();
        J* at = place(std::move(container));
        stack_.push_back(at);
        if (is_object) keys_.emplace_back();
        return true;
    }

    bool close() {
        // An object's key set is dropped together with the object, so keys_.back() is again the
        // enclosing object's set.
        if (stack_.back()->is_object()) keys_.pop_back();
        stack_.pop_back();
        return true;
    }

    J& root_;
    Duplicates dup_;
    std::vector<J*> stack_;
    std::vector<std::set<std::string>> keys_;
    string_t pending_key_;
    std::string error_;
};

template <class J>
std::expected<J, ReadError> parse_as(std::string_view text, Duplicates dup) {
    // Checked on the raw bytes before the parser runs, so the error names the mark.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(ReadError{"a byte-order mark is not JSON"});
    J root;
    StrictBuilder<J> builder(root, dup);
    // The final true makes parsing strict: only whitespace may follow the one value, so `{} {}`
    // and `{}x` fail. A false return comes either from a refusing callback or from a syntax error.
    bool ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok) {
        std::string msg = builder.error().empty() ? "invalid JSON" : builder.error();
        return std::unexpected(ReadError{std::move(msg)});
    }
    return root;
}

template <class J>
std::string canonical_of(const J& v) {
    // Value keeps members sorted by name, so its compact dump (indent -1, non-ASCII left as it is)
    // is already canonical. The replace handler writes U+FFFD for invalid UTF-8 instead of
    // throwing.
    if constexpr (std::is_same_v<J, Value>) {
        return v.dump(-1, ' ', false, Value::error_handler_t::replace);
    } else {
        // An Ordered value goes through text into a Value, so objects at every depth are
        // re-sorted. Because the dump replaces bad UTF-8, the reparse does not fail on it.
        Value sorted = Value::parse(v.dump(-1, ' ', false, Ordered::error_handler_t::replace));
        return sorted.dump(-1, ' ', false, Value::error_handler_t::replace);
    }
}

}  // namespace

std::expected<Value, ReadError> parse(std::string_view text, Duplicates dup) {
    return parse_as<Value>(text, dup);
}

std::expected<Ordered, ReadError> parse_ordered(std::string_view text, Duplicates dup) {
    return parse_as<Ordered>(text, dup);
}

std::string canonical(const Value& value) { return canonical_of(value); }
std::string canonical(const Ordered& value) { return canonical_of(value); }

std::expected<std::string, ReadError> compact(const Ordered& value) {
    try {
        // The default dump throws on a string that is not valid UTF-8, and its message becomes the
        // error.
        return value.dump();
    } catch (const std::exception& e) {
        return std::unexpected(ReadError{e.what()});
    }
}

// Strings go through dump, so they appear quoted and escaped (string "7"). Floats go through
// float_text, which the tests show giving `-0.0` and `1000.0`.
std::string describe(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Value::value_t::string: return fmt::format("string {}", v.dump());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
    }
}

namespace {
std::string int_name(bool is_signed, int bits) { return fmt::format("{}{}", is_signed ? 'i' : 'u', bits); }
}  // namespace

// For bits below 64 the limit is 2^bits - 1, e.g. 4294967295 for 32; 64 gets its own case because
// shifting by 64 is undefined. A signed integer is reported as an invalid value, and any other
// type, floats included, as an invalid type.
std::expected<std::uint64_t, ReadError> read_unsigned(const Value& v, int bits) {
    const std::uint64_t max = bits >= 64 ? std::numeric_limits<std::uint64_t>::max()
                                         : (std::uint64_t{1} << bits) - 1;
    auto name = int_name(false, bits);
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > max) return std::unexpected(ReadError{fmt::format("invalid value: integer `{}`, expected {}", n, name)});
        return n;
    }
    if (v.is_number_integer())
        return std::unexpected(ReadError{fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), name)});
    return std::unexpected(ReadError{fmt::format("invalid type: {}, expected {}", describe(v), name)});
}

// For 32 bits, max is 2^31 - 1 = 2147483647 and min is -2147483648. An unsigned number is checked
// only against max, so 2147483648 fails for i32.
std::expected<std::int64_t, ReadError> read_signed(const Value& v, int bits) {
    const std::int64_t max = bits >= 64 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t{1} << (bits - 1)) - 1;
    const std::int64_t min = -max - 1;
    auto name = int_name(true, bits);
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(max))
            return std::unexpected(ReadError{fmt::format("invalid value: integer `{}`, expected {}", n, name)});
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < min || n > max)
            return std::unexpected(ReadError{fmt::format("invalid value: integer `{}`, expected {}", n, name)});
        return n;
    }
    return std::unexpected(ReadError{fmt::format("invalid type: {}, expected {}", describe(v), name)});
}

std::expected<bool, ReadError> read_bool(const Value& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(ReadError{fmt::format("invalid type: {}, expected a boolean", describe(v))});
}

std::expected<std::string, ReadError> read_string(const Value& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(ReadError{fmt::format("invalid type: {}, expected a string", describe(v))});
}

}  // namespace tessal_platform::json
