#pragma once
// A card reel that the client names back, after its check: the exact slot
// file name, the SHA-256 its bytes must still have, and its slot.
#include "platform/sha256.hpp"
#include "store/returns/card_file.hpp"

#include <string>

namespace tessal_card::snapshot::editable {

struct ObservedReel {
    std::string name;
    tessal_platform::Sha256Bytes version{};
    tessal_store::returns::card_file::Slot slot;
    bool operator==(const ObservedReel&) const = default;
};

}  // namespace tessal_card::snapshot::editable
