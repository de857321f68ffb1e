#pragma once
// What the reel session hands audition so that a revision can be rendered
// later, on another thread, however the session has changed by then: the
// compiled plan and a factory of fresh source providers for it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reel/plan.hpp"
#include "reel/source.hpp"
#include "render/sources.hpp"

namespace tessal_host::protocol::audition::stage {

class SourceFactory {
public:
    virtual ~SourceFactory() = default;
    // A new provider of the sources, owned by the caller; nothing is shared
    // between two providers.
    virtual std::unique_ptr<tessal_render::sources::SourceProvider> provider() const = 0;
    // The files the sources are read from, so that a render can tell whether
    // it reads from a card.
    virtual std::vector<std::string> paths() const = 0;
};

// Sources in files on disk, by content hash. Filled once, then only read, so
// that any number of threads may use it at once.
class FileSourceFactory final : public SourceFactory {
public:
    // Records `path` for `hash`, replacing an earlier path for it.
    void insert(const tessal_reel::ContentHash& hash, std::string path);

    // File sources holding every (hash, path), in ascending hash order.
    std::unique_ptr<tessal_render::sources::SourceProvider> provider() const override;
    // Every path in ascending hash order, once per hash.
    std::vector<std::string> paths() const override;

private:
    std::map<tessal_reel::ContentHash, std::string> paths_;
};

struct StagedRevision {
    std::shared_ptr<const tessal_reel::RenderPlan> plan;
    std::shared_ptr<const SourceFactory> sources;
    std::uint32_t reel = 0;      // on the wire
    std::uint32_t revision = 0;  // on the wire
};

}  // namespace tessal_host::protocol::audition::stage
