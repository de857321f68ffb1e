#include "host/protocol/reel/domain.hpp"

namespace tessal_host::protocol::reel {

const std::shared_ptr<ReelDomain>& REEL() {
    // Never destroyed: job threads may still hold the domain when the process ends.
    static const auto* domain = new std::shared_ptr<ReelDomain>(ReelDomain::from_environment());
    return *domain;
}

std::expected<OperationResult, Refusal> serve(Operation operation) {
    if (auto* import = std::get_if<op::Import>(&operation)) {
        // The dispatcher hands imports to the project domain, which starts
        // them under its lock with the held project's `sources` folder; a
        // caller that reaches this route has no project, so no folder.
        return result::Import{REEL()->start(import->files, std::nullopt)};
    }
    return REEL()->dispatch(std::move(operation));
}

}  // namespace tessal_host::protocol::reel
