#include "host/protocol/audition/domain.hpp"

namespace tessal_host::protocol::audition {

// No comparison of two snapshots is kept by this host yet, so no side of a
// row has stored audio to offer.
std::optional<ReturnedAudio> returned_audio(const op::OpenReturn&) { return std::nullopt; }

}  // namespace tessal_host::protocol::audition
