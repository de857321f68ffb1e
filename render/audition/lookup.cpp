// Proving an entry on disk to be the render of a plan, check by check and
// finally byte by byte. Reads only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/files.hpp"
#include "platform/page_cache.hpp"
#include "platform/sha256.hpp"
#include "render/audition/cache.hpp"
#include "render/audition/layout.hpp"
#include "render/audition/machine.hpp"
#include "render/profile.hpp"
#include "render/receipt.hpp"
#include "media/derivative/velmar.hpp"

namespace tessal_render::audition::cache {

namespace {

// The WAV is hashed in blocks of this many bytes through one heap buffer.
constexpr std::size_t hash_block = 1'048'576;

// At most one byte more than a record may hold, so that a longer file shows.
std::optional<std::string> read_record(const std::filesystem::path& path) {
    auto fd = tessal_platform::open_file(path, O_RDONLY);
    if (!fd) return std::nullopt;
    std::string bytes(record::max_record_bytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd->get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // A short file ends the loop early, and an interrupted read is retried.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > record::max_record_bytes) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

std::optional<std::string> file_sha256(const std::filesystem::path& path) {
    auto fd = tessal_platform::open_file(path, O_RDONLY);
    if (!fd) return std::nullopt;
    tessal_platform::advise_sequential_reads(fd->get());
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(hash_block);
    tessal_platform::Sha256Hasher hasher;
    for (;;) {
        const ssize_t n = ::read(fd->get(), buffer.get(), hash_block);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        hasher.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(n)));
    }
    const auto digest = hasher.finish();
    // The digest is compared as hex text with the record's file_sha256.
    return receipt::hex(digest);
}

}  // namespace

bool needs_conversion(const tessal_reel::RenderPlan& plan) {
    // Only source runs read a source. A rate other than the profile's means the render was
    // converted.
    for (const auto& run : plan.runs())
        if (const auto* source = std::get_if<tessal_reel::plan::SourceRun>(&run.kind))
            if (source->version.rate != plan.profile().rate) return true;
    return false;
}

Lookup AuditionCache::lookup(const std::string& key, const tessal_reel::RenderPlan& plan) const {
    using lookup::Unusable;
    const auto wav = layout::wav_path(shared_->root, key);
    const auto record_file = layout::record_path(shared_->root, key);
    struct stat wav_st {}, record_st {};
    // lstat keeps links from passing as files, and both names must be regular files.
    const bool has_wav = ::lstat(wav.c_str(), &wav_st) == 0;
    const bool has_record = ::lstat(record_file.c_str(), &record_st) == 0;
    // When neither file exists, it is a plain miss rather than a defect.
    if (!has_wav && !has_record) return lookup::Miss{};
    if (!has_wav || !has_record || !S_ISREG(wav_st.st_mode) || !S_ISREG(record_st.st_mode))
        return Unusable{Defect::Unpaired};

    const auto bytes = read_record(record_file);
    if (!bytes) return Unusable{Defect::RecordUnreadable};
    auto parsed = Record::parse(*bytes);
    // Besides parsing, the record must carry the schema tag and be exactly its own encoding. A
    // record in another form, such as splices written as arrays, is therefore unreadable here.
    if (!parsed || parsed->schema != record::schema_tag || parsed->encode() != *bytes)
        return Unusable{Defect::RecordUnreadable};
    const Record& r = *parsed;
    // The checks run from the cheapest to the costliest, in the order of Defect.
    if (r.plan_digest != receipt::hex(plan.plan_digest())) return Unusable{Defect::PlanMismatch};
    if (r.audio_digest != receipt::hex(plan.audio_digest())) return Unusable{Defect::AudioMismatch};
    // All three profiles must match: the plan's renderer, the velmar variant tag and the reel
    // writer profile.
    if (r.renderer_profile != plan.profile().renderer || r.src_profile != tessal_media::derivative::velmar::kVariantTag ||
        r.writer_profile != receipt::reel_writer_profile)
        return Unusable{Defect::ProfileMismatch};
    if (r.frames != plan.frames() || r.splices != record::splice_table(plan.splices()))
        return Unusable{Defect::ShapeMismatch};
    const bool converts = needs_conversion(plan);
    if (r.converted != converts) return Unusable{Defect::ConversionMismatch};
    // The machine class matters only for converted renders, so an unconverted entry is accepted
    // whatever machine it names.
    if (converts && r.machine != machine::machine_class()) return Unusable{Defect::MachineMismatch};
    // The cheap length check comes before the whole file is hashed.
    if (r.file_bytes != static_cast<std::uint64_t>(wav_st.st_size)) return Unusable{Defect::LengthMismatch};
    const auto digest = file_sha256(wav);
    // A read failure while hashing also counts as a content mismatch.
    if (!digest || *digest != r.file_sha256) return Unusable{Defect::ContentMismatch};
    // The parsed record is moved into the hit together with the WAV path it was checked against.
    return lookup::Hit{CacheEntry{std::move(*parsed), wav}};
}

}  // namespace tessal_render::audition::cache
