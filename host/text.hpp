#pragma once
// The checked text types of the wire. Each wraps a text that is known to
// satisfy its rule; the readers leave the text unchanged (no trimming, no
// case folding) and refuse with the type's one message.
#include "host/schema.hpp"
#include "platform/json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessal_host::text {

namespace detail {
template <class Tag>
class Checked {
public:
    const std::string& str() const { return text_; }
    bool operator==(const Checked&) const = default;

protected:
    explicit Checked(std::string text) : text_(std::move(text)) {}
    std::string text_;
};
}  // namespace detail

#define TESSAL_TEXT_TYPE(Name)                                                              \
    class Name : public detail::Checked<struct Name##Tag> {                                  \
    public:                                                                                  \
        static constexpr std::string_view type_name = #Name;                                 \
        static bool valid(std::string_view text);                                            \
        static std::optional<Name> make(std::string text) {                                  \
            if (!valid(text)) return std::nullopt;                                           \
            return Name(std::move(text));                                                    \
        }                                                                                    \
        static std::expected<Name, std::string> read(const tessal_platform::json::Value& v); \
        static schema::Json schema();                                                        \
        static const std::string& message();                                                 \
                                                                                             \
    private:                                                                                 \
        using detail::Checked<struct Name##Tag>::Checked;                                    \
        friend class Detail;                                                                 \
    };

TESSAL_TEXT_TYPE(RequestId)
TESSAL_TEXT_TYPE(Token)
TESSAL_TEXT_TYPE(Digest)
TESSAL_TEXT_TYPE(Commit)
TESSAL_TEXT_TYPE(Label)
TESSAL_TEXT_TYPE(HostPath)
#undef TESSAL_TEXT_TYPE

// Free text made safe for the wire: printable ASCII, at most 256 characters.
class Detail : public detail::Checked<struct DetailTag> {
public:
    static constexpr std::string_view type_name = "Detail";
    static bool valid(std::string_view text);
    // Never fails: every character outside U+0020..U+007E becomes one "?";
    // the text is cut after 256 characters.
    static Detail lossy(std::string_view text);
    static schema::Json schema();
    // Detail("...") with `"` and `\` escaped: the form in diagnostics.
    std::string debug() const;

private:
    using detail::Checked<struct DetailTag>::Checked;
};

// The schema of a text type, registered under its name.
template <class T>
schema::Json ref(schema::Generator& gen) {
    return gen.ref(std::string(T::type_name), [](schema::Generator&) { return T::schema(); });
}

}  // namespace tessal_host::text
