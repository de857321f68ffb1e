/*
 * Turns a mounted volume's type name, subtype and extended mount flags into a Classification, and
 * gives each refusal reason its sentence for the musician. classify starts from the result that
 * any unrecognised name gets, Named with a NotFat refusal, and overwrites both fields only for
 * "msdos" and "exfat". The fskit bit comes from the flags alone, whatever the type. explanation
 * dispatches on the refusal's variant with one lambda per alternative, so a new refusal
 * alternative needs its own lambda here before std::visit will compile.
 */
#include "card/volume/classify.hpp"

#include "reel/overload.hpp"

#include <fmt/format.h>

namespace tessal_card::volume::classify {

using tessal_reel::Overload;

std::string Refusal::explanation() const {
    return std::visit(
        Overload{
            [](const refusal::Exfat&) -> std::string {
                return "This card is formatted as exFAT. The Morphagene reads FAT32 cards only, so Tessal will not "
                       "inspect or write it. Format the card as FAT32 (MS-DOS) in Disk Utility after copying "
                       "anything you want to keep.";
            },
            [](const refusal::Fat16&) -> std::string {
                return "This card is formatted as FAT16. Tessal works with FAT32 cards only, because that is the "
                       "format the Morphagene and Tessal's tests use.";
            },
            [](const refusal::FatUnrecognised& r) -> std::string {
                // The subtype is printed as its number, so subtype 7 reads "(subtype 7)" in the
                // sentence.
                return fmt::format("This volume is a FAT variant Tessal has not measured (subtype {}), so Tessal "
                                   "will not inspect or write it.",
                                   r.subtype);
            },
            [](const refusal::FixedMedia&) -> std::string {
                return "This volume is on a fixed drive, not on removable media, so Tessal does not treat it as a "
                       "Morphagene card.";
            },
            [](const refusal::NotFat& r) -> std::string {
                return fmt::format("This volume uses the {} file system, not FAT32, so it is not a Morphagene card.",
                                   r.type_name);
            },
        },
        reason);
}

Classification classify(const std::string& type_name, std::uint32_t subtype, std::uint32_t extended_flags) {
    // This default covers every type name other than the two compared below, and the comparison is
    // exact, so "MSDOS" or "" end up here too. fskit tests only the fskit_flag bit: flags 0x3 give
    // true, 0x1 gives false.
    Classification out{filesystem::Named{type_name}, Refusal{refusal::NotFat{type_name}},
                       (extended_flags & fskit_flag) != 0};
    // Only subtype 2 is supported. Subtype 1 is refused as FAT16, and any other subtype keeps its
    // number in both the filesystem and the refusal.
    if (type_name == "msdos") {
        if (subtype == 2) {
            out.filesystem = filesystem::Fat32{};
            out.verdict = Supported{};
        } else if (subtype == 1) {
            out.filesystem = filesystem::Fat16{};
            out.verdict = Refusal{refusal::Fat16{}};
        } else {
            out.filesystem = filesystem::FatSubtype{subtype};
            out.verdict = Refusal{refusal::FatUnrecognised{subtype}};
        }
    } else if (type_name == "exfat") {
        // exFAT is refused whatever its subtype.
        out.filesystem = filesystem::Exfat{};
        out.verdict = Refusal{refusal::Exfat{}};
    }
    return out;
}

}  // namespace tessal_card::volume::classify
