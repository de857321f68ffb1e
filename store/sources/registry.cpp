/*
 * Keeps the registry's three maps in step: sources_ gives each source its entry and current
 * version id, versions_ holds one record per version, and by_file_ finds a version from the
 * SHA-256 of a file's bytes. Registration first refuses empty audio. It then matches the path
 * against every entry's locator, resolved path and device/inode, looks the bytes up by digest, and
 * only then issues ids. Version and source ids come from two counters that are only ever raised,
 * and a refused registration can still have raised the version counter. Recheck, relink and
 * reassess read the file again and compare its digest with the current record before changing
 * anything.
 */
#include "store/sources/registry.hpp"

#include <sys/stat.h>

#include <limits>
#include <string_view>

#include "store/sources/io.hpp"
#include "store/sources/scan.hpp"

namespace tessal_store::sources::registry {

namespace {

using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;

// The last value either counter can issue; each counter is compared with it before it is raised,
// so it never wraps to 0.
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

std::unexpected<RegistryError> refuse(RegistryError error) { return std::unexpected(std::move(error)); }
// The refusal that relink and reassess give when the file's bytes differ from the current
// version's; register_file answers the same case with PlaceHeld instead.
std::unexpected<RegistryError> other_bytes() {
    return refuse({RegistryError::File{FileVerdict{Kind::Changed, std::nullopt, Reason::OtherBytes}}});
}

// Where a path lies on disk; either part stays absent when the filesystem call for it fails, for
// example when the file is missing.
struct Place {
    std::optional<std::filesystem::path> resolved;
    std::optional<FileIdentity> identity;
};

Place place_of(const std::filesystem::path& path) {
    Place place;
    std::error_code ec;
    // The error_code overload keeps a failed canonicalisation from throwing; it only leaves
    // resolved absent.
    auto canonical = std::filesystem::canonical(path, ec);
    if (!ec) place.resolved = std::move(canonical);
    struct stat st {};
    // stat follows symbolic links, so a link and its target give the same device and inode, and so
    // do two hard links to one file.
    if (::stat(path.c_str(), &st) == 0)
        place.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return place;
}

// Splits a path into its components: whether it is absolute, then its names,
// with repeated separators, a trailing separator and inner "." left out.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    // The first element marks the path as absolute or relative, so "/a" and "a" never compare
    // equal.
    out.push_back(path.starts_with('/') ? "/" : "");
    std::size_t at = 0;
    // Running up to at == size takes in the last name; after a trailing separator that name is
    // empty and dropped, and the loop ends once at passes the end. Example: "a//./b/" gives "",
    // "a", "b"; "./a" keeps its leading "." and so differs from "a"; ".." is kept as it stands.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(at, end - at);
        const bool leading_dot = name == "." && at == 0;
        if (!name.empty() && (name != "." || leading_dot)) out.push_back(name);
        at = end + 1;
    }
    return out;
}

// A purely textual comparison with no filesystem access, so it still matches a locator whose file
// is gone.
bool same_components(std::string_view a, std::string_view b) { return components(a) == components(b); }

}  // namespace

// The place is read from the locator as stored, at the moment the entry is made, and is not
// refreshed later.
Entry Entry::at(std::string locator, SourceVersionId current) {
    Entry entry(std::move(locator), current);
    Place place = place_of(entry.locator_);
    entry.resolved_ = std::move(place.resolved);
    entry.identity_ = place.identity;
    return entry;
}

const Record* SourceRegistry::current_record(SourceId source) const {
    const auto entry = sources_.find(source);
    if (entry == sources_.end()) return nullptr;
    return record(entry->second.current_);
}

const Entry* SourceRegistry::entry(SourceId source) const {
    const auto found = sources_.find(source);
    return found == sources_.end() ? nullptr : &found->second;
}

const Record* SourceRegistry::record(SourceVersionId version) const {
    const auto found = versions_.find(version);
    return found == versions_.end() ? nullptr : &found->second;
}

std::expected<SourceVersion, RegistryError> SourceRegistry::new_version(const SourceFacts& facts) {
    // The check comes before the increment, so the largest id is still issued once and only the
    // call after it answers ZeroId. The id is spent even when SourceVersion::make then refuses the
    // facts, for example a zero rate or zero channels.
    if (last_version_ == largest) return refuse({RegistryError::Model{ModelError::ZeroId{}}});
    ++last_version_;
    auto version = SourceVersion::make(SourceVersionId::issued(last_version_),
                                       tessal_reel::ContentHash{facts.file_sha256.bytes}, facts.rate, facts.channels,
                                       facts.frames);
    if (!version) return refuse({RegistryError::Model{version.error()}});
    return *version;
}

std::expected<Registered, RegistryError> SourceRegistry::register_file(const std::filesystem::path& path,
                                                                       const SourceFacts& facts) {
    // Empty audio is refused before any lookup and before any id is issued.
    if (facts.frames == 0) return refuse({RegistryError::NoFrames{facts}});
    const Place place = place_of(path);

    std::optional<SourceId> last_holder;
    for (const auto& [id, entry] : sources_) {
        // A place is held when the paths match as written, when both resolve to the same canonical
        // path, or when they share device and inode, which catches symbolic and hard links.
        const bool holds = same_components(entry.locator_, path.native()) ||
                           (entry.resolved_ && place.resolved &&
                            same_components(entry.resolved_->native(), place.resolved->native())) ||
                           (entry.identity_ && place.identity && *entry.identity_ == *place.identity);
        if (!holds) continue;
        const Record* current = record(entry.current_);
        // A holder whose current bytes are these bytes answers at once as known; otherwise the
        // last holder met, in ascending source order, is kept for the refusal.
        if (current && current->file_sha256 == facts.file_sha256)
            return Registered{facts, current->source, current->version, true};
        last_holder = id;
    }
    if (last_holder) return refuse({RegistryError::PlaceHeld{*last_holder, facts}});

    // Bytes known at any other place join their version without making a source, and the new path
    // is not recorded.
    if (const auto known = by_file_.find(facts.file_sha256); known != by_file_.end())
        if (const Record* found = record(known->second)) return Registered{facts, found->source, found->version, true};

    // The version id is issued before the source limit is checked, so a refusal for the source
    // limit still advances the version counter.
    auto version = new_version(facts);
    if (!version) return std::unexpected(version.error());
    if (last_source_ == largest)
        return refuse({RegistryError::File{FileVerdict{Kind::Unsupported, std::nullopt, Reason::Limit}}});
    const SourceId source = SourceId::issued(++last_source_);
    // The locator keeps the path as given, not its canonical form.
    sources_.insert_or_assign(source, Entry::at(path.native(), version->id));
    insert(source, *version, facts);
    return Registered{facts, source, *version, false};
}

void SourceRegistry::insert(SourceId source, const SourceVersion& version, const SourceFacts& facts) {
    // by_file_ finds whichever version was inserted last for a digest.
    by_file_.insert_or_assign(facts.file_sha256, version.id);
    versions_.insert_or_assign(
        version.id, Record{facts, source, version, facts.file_sha256, facts.decoded_audio_sha256, facts.file_bytes});
}

FileVerdict SourceRegistry::recheck(SourceId source) const {
    const Record* current = current_record(source);
    if (!current) return {Kind::NoSuchSource, std::nullopt, std::nullopt};
    // Only the file's bytes are hashed; an unreadable or missing file gives io::identify's own
    // verdict, and nothing in the registry changes.
    auto digest = io::identify(sources_.at(source).locator_);
    if (!digest) return digest.error();
    if (*digest == current->file_sha256) return {Kind::Unchanged, std::nullopt, std::nullopt};
    return {Kind::Changed, std::nullopt, Reason::OtherBytes};
}

std::expected<void, RegistryError> SourceRegistry::relink(SourceId source, const std::filesystem::path& path) {
    const Record* current = current_record(source);
    if (!current) return refuse({RegistryError::UnknownSource{source}});
    auto digest = io::identify(path);
    if (!digest) return refuse({RegistryError::File{digest.error()}});
    if (*digest != current->file_sha256) return other_bytes();
    Entry& entry = sources_.at(source);
    // Entry::at builds a fresh entry without a name, so the kept name is moved out first and put
    // back; resolved path and identity are read again at the new path.
    std::optional<std::string> name = std::move(entry.name_);
    entry = Entry::at(path.native(), entry.current_);
    entry.name_ = std::move(name);
    return {};
}

bool SourceRegistry::keep_name(SourceId source, std::string name) {
    const auto found = sources_.find(source);
    if (found == sources_.end()) return false;
    found->second.name_ = std::move(name);
    return true;
}

std::expected<SourceFacts, RegistryError> SourceRegistry::reassess(SourceId source, ModuleFormat module) {
    const Record* current = current_record(source);
    if (!current) return refuse({RegistryError::UnknownSource{source}});
    auto assessed = scan::assess_open(sources_.at(source).locator_, module);
    if (!assessed) return refuse({RegistryError::File{assessed.error()}});
    // Bytes are compared before decoded audio, so a file with other bytes is refused as OtherBytes
    // even if it would decode the same.
    if (assessed->facts.file_sha256 != current->file_sha256) return other_bytes();
    if (assessed->facts.decoded_audio_sha256 != current->decoded_audio_sha256)
        return refuse({RegistryError::DecodedAudioDiffers{current->version.id}});
    // Written through versions_ because current points to a const record; the facts are replaced
    // only after both digests agree, which is how a restored record gets its facts back.
    versions_.at(current->version.id).facts = assessed->facts;
    return std::move(assessed->facts);
}

std::expected<Registered, RegistryError> SourceRegistry::accept_change(SourceId source, ModuleFormat module) {
    const auto found = sources_.find(source);
    if (found == sources_.end()) return refuse({RegistryError::UnknownSource{source}});
    Entry& entry = found->second;
    auto assessed = scan::assess_open(entry.locator_, module);
    if (!assessed) return refuse({RegistryError::File{assessed.error()}});
    SourceFacts& facts = assessed->facts;
    // Unlike register_file, zero frames are refused only after the file has been assessed again.
    if (facts.frames == 0) return refuse({RegistryError::NoFrames{std::move(facts)}});

    if (const auto known = by_file_.find(facts.file_sha256); known != by_file_.end()) {
        if (const Record* held = record(known->second)) {
            // Bytes already held as a version of another source are refused; bytes of this
            // source's own earlier version make that version current again with no new id.
            if (held->source != source) return refuse({RegistryError::VersionOfAnother{held->source, known->second}});
            entry.current_ = known->second;
            return Registered{std::move(facts), source, held->version, true};
        }
    }
    auto version = new_version(facts);
    if (!version) return std::unexpected(version.error());
    // The record is inserted before the entry points at it, so current_ never names a missing
    // record here.
    insert(source, *version, facts);
    entry.current_ = version->id;
    return Registered{std::move(facts), source, *version, false};
}

std::optional<SourceVersion> SourceRegistry::current_version(SourceId source) const {
    const Record* current = current_record(source);
    if (!current) return std::nullopt;
    return current->version;
}

std::optional<std::filesystem::path> SourceRegistry::resolved_locator(SourceId source) const {
    const Entry* found = entry(source);
    return found ? found->resolved_ : std::nullopt;
}

std::optional<std::string> SourceRegistry::locator(SourceId source) const {
    const Entry* found = entry(source);
    if (!found) return std::nullopt;
    return found->locator_;
}

std::optional<std::string> SourceRegistry::kept_name(SourceId source) const {
    const Entry* found = entry(source);
    return found ? found->name_ : std::nullopt;
}

std::optional<SourceId> SourceRegistry::owner(SourceVersionId version) const {
    const Record* found = record(version);
    if (!found) return std::nullopt;
    return found->source;
}

std::vector<SourceId> SourceRegistry::source_ids(std::size_t skip, std::size_t take) const {
    std::vector<SourceId> out;
    for (const auto& [id, entry] : sources_) {
        // take is checked before skip is spent, so take 0 answers an empty list at once; the map's
        // key order makes the ids ascending. Example: ids 1, 2, 3 with skip 1 and take 1 give 2.
        if (out.size() == take) break;
        if (skip > 0) {
            --skip;
            continue;
        }
        out.push_back(id);
    }
    return out;
}

}  // namespace tessal_store::sources::registry
