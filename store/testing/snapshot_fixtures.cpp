/*
 * Gives snapshot tests scratch folders, whole-file reading and writing, a fixed example manifest,
 * random manifests from a seeded generator, and digests from the sha256sum program.
 * `generated_manifest` draws paths, entries, clutter and a completion in turn from the one
 * generator, so the same generator state and entry count give the same manifest. `PrintTo` lets
 * gtest show a manifest in its written form.
 */
#include "store/testing/snapshot_fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace tessal_store::snapshots::testing {

namespace fs = std::filesystem;
namespace m = manifest;

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tessal-snapshots-XXXXXX").string();
    // mkdtemp fills in the X's in place; the stored path is canonical, with any symlinks in the
    // temporary directory resolved.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // A test may have taken permissions away; give them back so all goes.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // Reads the whole file in binary mode through its stream buffer.
    all << in.rdbuf();
    return all.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string example_bytes() {
    return read_file(fs::path(TESSAL_SOURCE_DIR) / "store/testing/partial_manifest.json");
}

Manifest example_manifest() {
    Manifest man;
    man.schema = 1;
    man.taken_at_unix_ms = 1765796400000;
    man.volume = VolumeRecord{"5D1C8A2E-7B44-4F0B-8E21-6A9C3B7D0F14", 31914983424, "msdos", "NO NAME", false};
    // One skipped-entries reason, matching the one Skipped entry below.
    man.completion = m::Partial{{m::reason::SkippedEntries{1}}};
    man.entries = {
        m::entry::Directory{"backup"},
        m::entry::Skipped{"backup/loop", SkipKind::Symlink},
        m::entry::File{"options.txt", 3, Sha256::of("abc")},
    };
    man.clutter = {ClutterEntry{".Trashes", ClutterKind::Directory, 0, std::nullopt}};
    return man;
}

Manifest example_complete() {
    Manifest man = example_manifest();
    // Drops the Skipped entry at index 1, then marks the manifest complete with a content digest
    // over the two entries left.
    man.entries.erase(man.entries.begin() + 1);
    man.completion = m::Complete{};
    man.content_digest = m::content_digest(man.entries);
    return man;
}

namespace {

std::string awkward_text(std::mt19937_64& rng) {
    static const std::string pieces[] = {
        "a", "Z", "mg1.wav", " ", "\"", "\\", "\t", "\n", "\r", "\b", "\f", "\x01", "\x1f", "\x7f", "/",
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5", "options.txt", ".", "0", std::string(1, '\0'),
    };
    std::string out;
    // One to six pieces, drawn from escapes, control bytes, a NUL, non-ASCII bytes, separators and
    // ordinary names.
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) out += pieces[rng() % std::size(pieces)];
    return out;
}

Sha256 random_digest(std::mt19937_64& rng) {
    Sha256 d;
    // Each digest byte is the low 8 bits of one draw.
    for (auto& b : d.bytes) b = static_cast<std::uint8_t>(rng());
    return d;
}

}  // namespace

Manifest generated_manifest(std::mt19937_64& rng, std::size_t entries) {
    Manifest man;
    man.taken_at_unix_ms = rng();
    man.volume = VolumeRecord{awkward_text(rng), rng(), awkward_text(rng), awkward_text(rng), rng() % 2 == 0};
    std::set<std::string> paths;
    while (paths.size() < entries) paths.insert(awkward_text(rng) + std::to_string(paths.size()));
    bool any_skipped = false;
    for (const auto& path : paths) {
        switch (rng() % 3) {
        // Shifting by a random 0 to 63 bits spreads file sizes from full 64-bit values down to
        // small ones.
        case 0: man.entries.push_back(m::entry::File{path, rng() >> (rng() % 64), random_digest(rng)}); break;
        case 1: man.entries.push_back(m::entry::Directory{path}); break;
        default:
            // Only one in four of this branch is skipped; the rest become directories.
            if (rng() % 4 == 0) {
                man.entries.push_back(m::entry::Skipped{path, static_cast<SkipKind>(rng() % 9)});
                any_skipped = true;
            } else {
                man.entries.push_back(m::entry::Directory{path});
            }
        }
    }
    std::set<std::string> clutter_paths;
    const std::size_t clutter = rng() % 4;
    while (clutter_paths.size() < clutter) clutter_paths.insert(awkward_text(rng));
    for (const auto& path : clutter_paths) {
        if (rng() % 2 == 0)
            man.clutter.push_back(ClutterEntry{path, ClutterKind::Directory, 0, std::nullopt});
        else
            man.clutter.push_back(ClutterEntry{path, ClutterKind::File, rng() % 5000,
                                               rng() % 2 ? std::optional(random_digest(rng)) : std::nullopt});
    }
    // Any skipped entry forces a partial completion; otherwise one manifest in three is partial.
    if (any_skipped || rng() % 3 == 0) {
        std::vector<PartialReason> reasons;
        if (any_skipped) reasons.push_back(m::reason::SkippedEntries{1});
        // With a skipped entry, 0 to 3 more reasons follow it; without one, 1 to 4 are drawn, so a
        // partial reason list is never empty.
        const std::size_t more = any_skipped ? rng() % 4 : 1 + rng() % 4;
        for (std::size_t i = 0; i < more; ++i) {
            switch (rng() % 8) {
            case 0: reasons.push_back(m::reason::ChangedDuringCapture{awkward_text(rng)}); break;
            case 1: reasons.push_back(m::reason::AppearedDuringCapture{awkward_text(rng)}); break;
            case 2: reasons.push_back(m::reason::VanishedDuringCapture{awkward_text(rng)}); break;
            case 3: reasons.push_back(m::reason::Unreadable{awkward_text(rng), awkward_text(rng)}); break;
            case 4: reasons.push_back(m::reason::VolumeLost{awkward_text(rng)}); break;
            case 5: reasons.push_back(m::reason::VolumeChanged{awkward_text(rng)}); break;
            case 6: reasons.push_back(m::reason::UnsettledTimestamp{awkward_text(rng)}); break;
            default: reasons.push_back(m::reason::MoreReasons{rng()}); break;
            }
        }
        man.completion = m::Partial{std::move(reasons)};
    } else {
        // Only complete manifests get a content digest, computed over their entries.
        man.completion = m::Complete{};
        man.content_digest = m::content_digest(man.entries);
    }
    return man;
}

std::string sha256sum(const fs::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[256] = {};
    // Only the first line is read, and its first 64 characters are taken as the hex digest; an
    // empty string means the command could not be started or printed nothing.
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return got ? std::string(line, 64) : std::string();
}

}  // namespace tessal_store::snapshots::testing

namespace tessal_store::snapshots::manifest {
// gtest prints manifests in assertion messages through this, as the text `write` gives.
void PrintTo(const Manifest& manifest, std::ostream* out) { *out << write(manifest); }
}  // namespace tessal_store::snapshots::manifest
