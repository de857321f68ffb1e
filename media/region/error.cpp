/*
 * Maps every RegionError member to a string view of its own identifier, with one switch case per
 * member.
 */
#include "media/region/error.hpp"

namespace tessal_media::region {

std::string_view text(RegionError error) {
    switch (error) {
    case RegionError::InvalidRegion: return "InvalidRegion";
    case RegionError::Unsupported: return "Unsupported";
    case RegionError::Limit: return "Limit";
    case RegionError::InvalidSamples: return "InvalidSamples";
    case RegionError::MalformedMetadata: return "MalformedMetadata";
    case RegionError::UnsupportedMetadata: return "UnsupportedMetadata";
    case RegionError::SourceChanged: return "SourceChanged";
    case RegionError::Unreadable: return "Unreadable";
    }
    // A value outside the enumeration leaves the switch and is named Unreadable.
    return "Unreadable";
}

}  // namespace tessal_media::region
