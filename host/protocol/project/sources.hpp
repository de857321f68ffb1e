#pragma once
// A page of the document's sources as they last checked, bounded by the
// count asked for and by 61,440 bytes of rows.
#include "host/protocol/project/domain.hpp"
#include "host/protocol/project/result.hpp"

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

}  // namespace tessal_host::protocol::project::sources
