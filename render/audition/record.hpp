#pragma once
// The record of one audition cache entry: what the entry's WAV file is the
// render of, and the file's SHA-256 and length as the render read it back.
// One compact JSON object with its members in a fixed order and no final line
// feed; a stored record is trusted only when it is exactly that encoding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reel/plan.hpp"
#include "render/receipt.hpp"

namespace tessal_render::audition::record {

inline constexpr std::string_view schema_tag = "tessal.audition-entry/1";
// A reader refuses a longer record file.
inline constexpr std::size_t max_record_bytes = 262'144;

struct EntrySplice {
    std::uint64_t id = 0;
    std::uint64_t start = 0;   // first output frame
    std::uint64_t frames = 0;  // length
    bool operator==(const EntrySplice&) const = default;
};

// The plan's splices in order.
std::vector<EntrySplice> splice_table(const std::vector<tessal_reel::PlannedSplice>& splices);

struct Record {
    std::string schema{schema_tag};
    std::string plan_digest;
    std::string audio_digest;
    std::string renderer_profile;
    std::string src_profile;
    std::string writer_profile;
    bool converted = false;
    std::string machine;
    std::string file_sha256;
    std::uint64_t file_bytes = 0;
    std::uint64_t frames = 0;
    std::vector<EntrySplice> splices;

    // The record of a file rendered from `plan` as `receipt` describes it, on
    // a host of class `machine`.
    static Record make(const tessal_reel::RenderPlan& plan, const receipt::RenderReceipt& receipt,
                       std::string machine);

    // The one byte sequence of this record.
    std::string encode() const;

    // The twelve members, each once and of its type, in any order and with
    // white space around the value; none otherwise. Whether the bytes are the
    // canonical encoding is the caller's to check.
    static std::optional<Record> parse(std::string_view bytes);

    bool operator==(const Record&) const = default;
};

}  // namespace tessal_render::audition::record

namespace tessal_render::audition {
using record::EntrySplice;
using record::Record;
}  // namespace tessal_render::audition
