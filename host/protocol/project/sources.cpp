/*
 * Builds pages of source rows for the wire and follows collect jobs. page copies the checks and
 * found lists from the document state under the domain lock, reads the registry rows inside the
 * reel session, trims them to the byte budget outside the lock, then locks again for the total.
 * Each row's storage comes from storage_of, which reports included only when both the locator and
 * its resolution lie inside the project folder. Collecting is a store transition hook that counts
 * verified files, commits the job once the staged folder verifies, and stops on cancel until the
 * folder is placed.
 */
#include "host/protocol/project/sources.hpp"

#include "host/protocol/project/reasons.hpp"
#include "host/protocol/returns/store.hpp"
#include "platform/utf8.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::project::sources {

namespace fs = std::filesystem;
using tessal_reel::Overload;
using tessal_store::sources::SourceId;
using tessal_store::sources::SourceRegistry;
using wire::sources::SourceCheckRow;
using wire::sources::SourceStorage;

namespace {

// The path after `folder`'s components, when `path` lies inside `folder`;
// none otherwise.
std::optional<std::string_view> inside(std::string_view folder, std::string_view path) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    // The prefix must end at a component boundary: "/a/bc" is not inside "/a/b", since its rest
    // "c" does not start with '/'.
    if (path.substr(0, folder.size()) != folder) return std::nullopt;
    std::string_view rest = path.substr(folder.size());
    // The root keeps its one '/', so any path with its prefix is inside it.
    if (folder != "/") {
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
    }
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // Rest is empty when path equals folder; plain_names rejects that.
    return rest;
}

// A non-empty relative path whose every component is a plain name in UTF-8.
bool plain_names(std::string_view rest) {
    if (rest.empty() || !tessal_platform::utf8::valid(rest)) return false;
    std::size_t pos = 0;
    // Running to pos == size makes a trailing '/' yield an empty last part, so "a/" and "a//b" are
    // rejected like "a/./b" and "a/../b".
    while (pos <= rest.size()) {
        const std::size_t end = std::min(rest.find('/', pos), rest.size());
        const std::string_view part = rest.substr(pos, end - pos);
        if (part.empty() || part == "." || part == "..") return false;
        pos = end + 1;
    }
    return true;
}

// What a row needs of the document besides the registry.
struct Context {
    std::optional<fs::path> folder;  // the project folder of a held project
    domain::Checks checks;
    domain::Found found;
};

// found_name is the last component of the first found path; a source with no found entries gets an
// empty label and count 0.
SourceCheckRow row_of(const Context& context, const SourceRegistry& registry, SourceId source,
                      const std::optional<fs::path>& managed_root) {
    const auto check = context.checks.find(source);
    const auto found = context.found.find(source);
    const std::size_t found_count = found == context.found.end() ? 0 : found->second.size();
    std::optional<std::string_view> found_name;
    if (found_count > 0) found_name = reasons::last_name(found->second.front().native());
    return SourceCheckRow{
        wire::capped(source.get()),
        reasons::source_name(registry, source),
        returns::store::managed_source(managed_root, registry, source),
        storage_of(context.folder, registry, source),
        check == context.checks.end() ? wire::sources::SourceCheck::unchecked : check->second,
        wire::capped(found_count),
        reasons::label_of(found_name.value_or(std::string_view())),
    };
}

}  // namespace

SourceStorage storage_of(const std::optional<fs::path>& project_folder, const SourceRegistry& registry,
                         SourceId source) {
    // Referenced is the default: no project folder, an unknown source, no locator, or a locator
    // that is not plain names inside the folder.
    if (!project_folder || registry.entry(source) == nullptr) return SourceStorage::referenced;
    const auto locator = registry.locator(source);
    if (!locator) return SourceStorage::referenced;
    const auto rest = inside(project_folder->native(), *locator);
    if (!rest || !plain_names(*rest)) return SourceStorage::referenced;
    const auto resolved = registry.resolved_locator(source);
    // A locator that looks inside but cannot be resolved is unverified; one that resolves outside
    // the folder counts as referenced.
    if (!resolved) return SourceStorage::unverified;
    return inside(project_folder->native(), resolved->native()) ? SourceStorage::included : SourceStorage::referenced;
}

result::Sources page(ProjectDomain& domain, std::uint32_t start, std::uint32_t count) {
    const auto managed_root = returns::store::managed_root();
    result::Sources out;
    out.start = start;
    std::vector<SourceCheckRow> candidates;
    domain.with_now([&](domain::Now& now) {
        // Pending recovery leaves the page with no rows and total unset.
        if (std::holds_alternative<domain::Pending>(now)) return;
        Context context;
        if (auto* held = std::get_if<domain::Held>(&now)) {
            context.folder = held->session.folder();
            context.checks = held->checks;
            context.found = held->found;
        } else {
            context.checks = std::get<domain::Kept>(now).checks;
        }
        domain.reel().with_session([&](const domain::ReelSession& s) {
            for (SourceId source : s.registry.source_ids(start, count))
                candidates.push_back(row_of(context, s.registry, source, managed_root));
        });
    });

    std::size_t total_bytes = 0;
    // Each row counts its encoded size plus one byte; the first row is always kept even above
    // page_bytes, and the page stops at the first row that would pass it.
    for (auto& row : candidates) {
        total_bytes += wire::sources::encode(row).size() + 1;
        if (!out.rows.empty() && total_bytes > wire::sources::page_bytes) break;
        out.rows.push_back(std::move(row));
    }

    // The total is read under a second lock, so it may differ from the registry the rows came
    // from.
    domain.with_now([&](domain::Now& now) {
        if (std::holds_alternative<domain::Pending>(now)) return;
        out.total = domain.reel().with_session(
            [](const domain::ReelSession& s) { return wire::capped(s.registry.source_count()); });
    });
    return out;
}

tessal_store::projects::observer::Reached Collecting::reached(
    const tessal_store::projects::observer::Transition& transition, const fs::path&) {
    using tessal_store::projects::observer::Stage;
    const auto stop = [this]() -> tessal_store::projects::observer::Reached {
        stopped_ = true;
        return std::unexpected(tessal_platform::IoKind::Interrupted);
    };
    switch (transition.stage) {
    // Placement and parent sync return before the cancel check, so a cancel no longer stops the
    // collect once the folder is in place.
    case Stage::CollectPlaced:
    case Stage::CollectParentSynced: return {};
    case Stage::CollectVerified:
        // A failed commit, which is given the cancel flag, stops the collect.
        if (!counter_.commit(cancel_)) return stop();
        return {};
    case Stage::CollectSourceVerified:
        // The count saturates at 0xFFFF'FFFF instead of wrapping to 0.
        if (files_ != 0xFFFF'FFFFu) ++files_;
        counter_.reach(files_);
        break;
    default: break;
    }
    // Other stages, including a verified source, stop when cancelled; stopped_ lets the caller
    // tell this stop from a store failure.
    if (cancel_.load()) return stop();
    return {};
}

}  // namespace tessal_host::protocol::project::sources
