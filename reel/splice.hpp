#pragma once
// A splice: an identified, labelled list of spans, played in order.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "reel/error.hpp"
#include "reel/ids.hpp"
#include "reel/span.hpp"

namespace tessal_reel::splice {

// The musician's name of a splice: at most 255 bytes of UTF-8 without control
// characters (U+0000..U+001F, U+007F..U+009F). May be empty.
class SpliceLabel {
public:
    SpliceLabel() = default;
    // Refuses 256 bytes or more, a control character, or bytes that are not
    // UTF-8, with `InvalidLabel`.
    static std::expected<SpliceLabel, ModelError> make(std::string_view text);

    const std::string& text() const { return text_; }
    bool operator==(const SpliceLabel&) const = default;

private:
    explicit SpliceLabel(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

struct Splice {
    SpliceId id;
    SpliceLabel label;
    std::vector<Span> spans;  // at least one

    // Refuses an empty span list with `EmptySplice`; checks nothing else.
    static std::expected<Splice, ModelError> make(SpliceId id, SpliceLabel label, std::vector<Span> spans);

    bool operator==(const Splice&) const = default;
};

}  // namespace tessal_reel::splice

namespace tessal_reel {
using splice::Splice;
using splice::SpliceLabel;
}  // namespace tessal_reel
