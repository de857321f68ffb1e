#pragma once
// Why a walk of a card gave no inventory. The texts are lower-case phrases
// that callers put into their own reasons and answers.
#include "platform/sys_error.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace tessal_card::inventory {

namespace inventory_error {
struct TooDeep {
    std::uint32_t depth;
    std::string path;  // the first entry found too deep
    bool operator==(const TooDeep&) const = default;
};
struct TooManyEntries {
    std::uint32_t limit;
    bool operator==(const TooManyEntries&) const = default;
};
struct TooManyBytes {
    std::uint64_t limit;
    bool operator==(const TooManyBytes&) const = default;
};
struct Io {
    std::string path;  // display path; empty for the root
    tessal_platform::SysError error;
    bool operator==(const Io&) const = default;
};
}  // namespace inventory_error

struct InventoryError {
    using TooDeep = inventory_error::TooDeep;
    using TooManyEntries = inventory_error::TooManyEntries;
    using TooManyBytes = inventory_error::TooManyBytes;
    using Io = inventory_error::Io;

    std::variant<TooDeep, TooManyEntries, TooManyBytes, Io> value;

    template <class T>
    const T* get() const { return std::get_if<T>(&value); }

    // "a/b is nested deeper than 16 levels", "the volume holds more than
    // 50000 files and folders", "the volume's files hold more than … bytes",
    // "{path}: {os error text}".
    std::string text() const;
    bool operator==(const InventoryError&) const = default;
};

}  // namespace tessal_card::inventory
