#pragma once
// A page of the document's sources as they last checked, bounded by the
// count asked for and by 61,440 bytes of rows.
#include "host/protocol/project/domain.hpp"
#include "host/protocol/project/result.hpp"
#include "store/projects/observer.hpp"

#include <atomic>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessal_host::protocol::project::sources {

// The page of `count` (1 to 128) rows from `start`. Takes the domain lock.
result::Sources page(ProjectDomain& domain, std::uint32_t start, std::uint32_t count);

// Where the source's locator resolved: `included` only when the locator is a
// path of plain names inside the project folder and resolves inside it.
wire::sources::SourceStorage storage_of(const std::optional<std::filesystem::path>& project_folder,
                                        const tessal_store::sources::SourceRegistry& registry,
                                        tessal_store::sources::SourceId source);

// Follows a collect for its job: counts the copies read back equal, stops
// the collect when the job is cancelled, and commits the job once the
// staged folder is verified; once the folder is in place nothing stops it.
class Collecting final : public tessal_store::projects::Transitions {
public:
    Collecting(protocol::jobs::Counter& counter, const std::atomic<bool>& cancel) : counter_(counter), cancel_(cancel) {}

    tessal_store::projects::observer::Reached reached(const tessal_store::projects::observer::Transition& transition,
                                                      const std::filesystem::path& path) override;

    std::uint32_t files() const { return files_; }
    // Whether this hook stopped the collect.
    bool stopped() const { return stopped_; }

private:
    protocol::jobs::Counter& counter_;
    const std::atomic<bool>& cancel_;
    std::uint32_t files_ = 0;
    bool stopped_ = false;
};

}  // namespace tessal_host::protocol::project::sources
