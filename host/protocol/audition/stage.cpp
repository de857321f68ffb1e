/*
 * Keeps one file path per content hash and turns the map into fresh file-source providers or a
 * plain list of paths.
 */
#include "host/protocol/audition/stage.hpp"

#include "render/file_sources.hpp"

namespace tessal_host::protocol::audition::stage {

void FileSourceFactory::insert(const tessal_reel::ContentHash& hash, std::string path) {
    paths_[hash] = std::move(path);
}

// Each call copies every pair into a new FileSources, so no two providers share reading state.
std::unique_ptr<tessal_render::sources::SourceProvider> FileSourceFactory::provider() const {
    auto sources = std::make_unique<tessal_render::file_sources::FileSources>();
    for (const auto& [hash, path] : paths_) sources->insert(hash, path);
    return sources;
}

std::vector<std::string> FileSourceFactory::paths() const {
    std::vector<std::string> out;
    out.reserve(paths_.size());
    // A path stored under two hashes appears twice.
    for (const auto& [hash, path] : paths_) out.push_back(path);
    return out;
}

}  // namespace tessal_host::protocol::audition::stage
