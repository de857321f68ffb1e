#pragma once
// A project's identity for its whole life, and the names musicians give reels.
#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_order.hpp"
#include "store/identity.hpp"

namespace tessal_store::projects::names {

class ProjectId {
public:
    explicit constexpr ProjectId(const identity::Bytes16& bytes) : bytes_(bytes) {}

    // A new identity, made once when a project is created.
    static ProjectId generate();
    // The identity spelled by exactly 32 lowercase hexadecimal digits.
    static std::optional<ProjectId> from_hex(std::string_view text);

    const identity::Bytes16& bytes() const { return bytes_; }
    // 32 lowercase hexadecimal digits.
    std::string to_hex() const { return identity::to_hex(bytes_); }

    bool operator==(const ProjectId&) const = default;
    std::strong_ordering operator<=>(const ProjectId& other) const {
        return tessal_platform::compare_bytes(bytes_, other.bytes_);
    }

private:
    identity::Bytes16 bytes_;
};

// 1 to 255 bytes of UTF-8 with no character below U+0020 and none from
// U+007F to U+009F.
class ReelName {
public:
    static std::optional<ReelName> make(std::string_view text);

    const std::string& text() const { return text_; }
    bool operator==(const ReelName&) const = default;

private:
    explicit ReelName(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace tessal_store::projects::names

namespace tessal_store::projects {
using names::ProjectId;
using names::ReelName;
}  // namespace tessal_store::projects
