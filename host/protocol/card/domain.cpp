#include "host/protocol/card/domain.hpp"

namespace tessal_host::protocol::card {

std::expected<OperationResult, Refusal> serve(Operation operation) {
    if (std::holds_alternative<op::Volumes>(operation)) {
        auto volumes = volumes_in(volumes_folder::current());
        if (!volumes) return std::unexpected(volumes.error());
        return result::Volumes{std::move(*volumes)};
    }
    return std::unexpected(Refusal{Unavailable{}});
}

}  // namespace tessal_host::protocol::card
