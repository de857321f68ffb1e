#pragma once
// A compact JSON writer that appends straight to a string: answers are written
// member by member in their published order, with no tree built first.
//
// Commas are placed by one flag: a value or a closed container sets it, an
// opening bracket or a key clears it, and the next key, value or opening
// bracket writes a comma when it is set. Texts are escaped as nlohmann's
// compact dump escapes them (the quotation mark, the reverse solidus and the
// characters below U+0020); other bytes pass through unchanged.
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessal_platform::json {

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A member name; `name` is written as it is and must need no escaping.
    void key(std::string_view name) {
        comma();
        out_ += '"';
        out_ += name;
        out_ += "\":";
        comma_ = false;
    }

    void unsigned_number(std::uint64_t v) { number(v); }
    void signed_number(std::int64_t v) { number(v); }
    // A JSON array of integers, formatted through a local buffer.
    template <class Int>
    void numbers(std::span<const Int> values) {
        comma();
        char buf[2048];
        char* p = buf;
        *p++ = '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (p > buf + sizeof buf - 24) {
                out_.append(buf, p);
                p = buf;
            }
            if (i) *p++ = ',';
            p = std::to_chars(p, buf + sizeof buf, values[i]).ptr;
        }
        *p++ = ']';
        out_.append(buf, p);
        comma_ = true;
    }
    void boolean(bool v) {
        comma();
        out_ += v ? "true" : "false";
        comma_ = true;
    }
    void string(std::string_view text);
    // Already encoded JSON, written as one value.
    void raw(std::string_view json) {
        comma();
        out_ += json;
        comma_ = true;
    }

    // Shorthands for a member and its value.
    void member(std::string_view name, std::uint32_t v) {
        key(name);
        unsigned_number(v);
    }
    void member_signed(std::string_view name, std::int32_t v) {
        key(name);
        signed_number(v);
    }
    void member_bool(std::string_view name, bool v) {
        key(name);
        boolean(v);
    }
    void member_string(std::string_view name, std::string_view v) {
        key(name);
        string(v);
    }

private:
    template <class Int>
    void number(Int v) {
        char buf[24];
        char* p = buf;
        if (comma_) *p++ = ',';
        p = std::to_chars(p, buf + sizeof buf, v).ptr;
        out_.append(buf, p);
        comma_ = true;
    }
    void comma() {
        if (comma_) out_ += ',';
    }
    void open(char c) {
        comma();
        out_ += c;
        comma_ = false;
    }
    void close(char c) {
        out_ += c;
        comma_ = true;
    }

    std::string& out_;
    bool comma_ = false;
};

}  // namespace tessal_platform::json
