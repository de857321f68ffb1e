#pragma once
// Test builders for the project domain: registries whose sources sit at
// chosen places (restored, not assessed), and a domain over a reel session
// of the test's own, without autosave ticks unless asked for.
#include "host/protocol/project/domain.hpp"
#include "host/protocol/reel/testing/reels.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessal_host::protocol::project::testing {

using tessal_store::sources::SourceRegistry;

// Sources 1 to n at the given places, each with one version of 4,800 frames.
inline SourceRegistry registry_at(const std::vector<std::string>& places) {
    tessal_store::sources::RegistryRecords records;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto n = static_cast<std::uint64_t>(i + 1);
        const auto hash = reel::testing::hash_of(static_cast<std::uint8_t>(n));
        auto version = *tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(n), hash, 48'000, 2, 4'800);
        tessal_store::sources::FileSha256 file;
        file.bytes = hash.bytes;
        records.sources.push_back({places[i], {{version, file, {}, 0}}, tessal_store::sources::SourceId::issued(n),
                                   version.id});
    }
    records.next_source = places.size() + 1;
    records.next_version = places.size() + 1;
    auto restored = SourceRegistry::restore(records);
    if (!restored) throw std::runtime_error(restored.error().text());
    return std::move(*restored);
}

// A domain over a fresh reel session; its autosave thread ticks only after
// an hour unless the interval is given.
inline std::shared_ptr<domain::ProjectDomain> domain_over(
    std::optional<std::filesystem::path> untitled, bool exporting = false,
    std::chrono::milliseconds interval = std::chrono::hours(1)) {
    auto reel = reel::ReelDomain::over(reel::testing::new_session());
    return domain::ProjectDomain::make({std::move(untitled), interval}, std::move(reel),
                                       [exporting] { return exporting; });
}

// A fresh folder under the temporary folder (canonical), removed with all it holds.
class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessal-project-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = std::filesystem::canonical(pattern);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tessal_host::protocol::project::testing
