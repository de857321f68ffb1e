/*
 * Maps each DecodeError to its enumerator's name as text.
 */
#include "media/decoding/error.hpp"

namespace tessal_media::decoding {

std::string_view text(DecodeError error) {
    switch (error) {
    case DecodeError::Unsupported: return "Unsupported";
    case DecodeError::Malformed: return "Malformed";
    case DecodeError::Truncated: return "Truncated";
    case DecodeError::Corrupt: return "Corrupt";
    case DecodeError::Limit: return "Limit";
    case DecodeError::Unreadable: return "Unreadable";
    case DecodeError::SourceChanged: return "SourceChanged";
    case DecodeError::NonFinite: return "NonFinite";
    case DecodeError::InvalidFrame: return "InvalidFrame";
    case DecodeError::Failed: return "Failed";
    }
    // A value outside the enumerators, such as one cast from an integer, falls out of the switch
    // and shows as "Failed".
    return "Failed";
}

}  // namespace tessal_media::decoding
