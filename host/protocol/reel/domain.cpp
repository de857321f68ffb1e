#include "host/protocol/reel/domain.hpp"

namespace tessal_host::protocol::reel {

const std::shared_ptr<ReelDomain>& REEL() {
    // Never destroyed: job threads may still hold the domain when the process ends.
    static const auto* domain = new std::shared_ptr<ReelDomain>(ReelDomain::from_environment());
    return *domain;
}

std::expected<OperationResult, Refusal> serve(Operation operation) {
    if (auto* import = std::get_if<op::Import>(&operation)) {
        // The import route: the project domain will take its lock here and
        // name the open project's `sources` folder. With no project domain
        // there is no project open, so there is no folder.
        return result::Import{REEL()->start(import->files, std::nullopt)};
    }
    return REEL()->dispatch(std::move(operation));
}

}  // namespace tessal_host::protocol::reel
