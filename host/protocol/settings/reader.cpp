/*
 * Answers `settings.read_card`. It finds the listed volume for a key, refuses one classified as
 * not a card or no longer mounted as listed, takes the `settings_read` card act, and reads
 * `options.txt` from the card's root. Every refusal returns before `memory.learn_from_card`, so
 * only a read, found or not, changes the memory.
 */
#include "host/protocol/settings/reader.hpp"

#include "card/inventory/root.hpp"
#include "card/volume/probe.hpp"
#include "host/protocol/card/act.hpp"
#include "host/protocol/card/volumes.hpp"

#include <cerrno>
#include <chrono>

namespace tessal_host::protocol::settings::reader {

namespace probe = tessal_card::volume::probe;
namespace classify = tessal_card::volume::classify;

namespace {

constexpr std::string_view settings_name = "options.txt";

// The volume of that key in the last listing, or in a fresh one.
std::optional<probe::Volume> find_volume(const text::Digest& key) {
    // A second listing is made only when the key is absent; a failed listing is answered as no
    // such card.
    if (auto volume = card::listed(key.str())) return volume;
    if (!card::volumes_in(card::volumes_folder::current())) return std::nullopt;
    return card::listed(key.str());
}

// The volume is still mounted where, from what and as what it was listed.
bool same_mount(const probe::Volume& volume) {
    // Compares the mount path, the device and the file system type. Another card mounted at the
    // same folder has a different device and fails.
    auto now = probe::statfs(volume.mount_path);
    return now && probe::same_path(now->mounted_on, volume.mount_path) && now->mounted_from == volume.device &&
           now->type_name == volume.type_name;
}

// Clamps to the 32-bit range: a clock before the epoch gives 0, and one past 4,294,967,295 seconds
// gives that maximum.
std::uint32_t seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    if (seconds < 0) return 0;
    if (seconds > 4'294'967'295) return 4'294'967'295u;
    return static_cast<std::uint32_t>(seconds);
}

// The card's `options.txt`: its first bytes, none when the root holds no
// regular file of that name, or unreadable.
std::expected<std::optional<std::string>, wire::CardRead> settings_bytes(const std::string& mount_path) {
    auto root = tessal_card::inventory::walk::Root::open(mount_path);
    if (!root) return std::unexpected(wire::card_read::Unreadable{});
    const std::string name(settings_name);
    auto file = root->open_file(std::span<const std::string>(&name, 1));
    if (!file) {
        // No entry, not a regular file, or a link that is not followed.
        const int code = file.error().code;
        // These three codes read as `found` false; any other error is `Unreadable`.
        if (code == ENOENT || code == EINVAL || code == ELOOP) return std::optional<std::string>();
        return std::unexpected(wire::card_read::Unreadable{});
    }
    auto bytes = card_file::read_at_most(file->file.get(), card_file::most_held_bytes);
    if (!bytes) return std::unexpected(wire::card_read::Unreadable{});
    return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

wire::CardRead read_card(card_file::Memory& memory, const text::Digest& key,
                         const std::function<void()>& holding_act) {
    auto volume = find_volume(key);
    if (!volume) return wire::card_read::NoSuchCard{};
    if (std::holds_alternative<classify::Refusal>(volume->classification.verdict)) return wire::card_read::NotACard{};
    if (!same_mount(*volume)) return wire::card_read::NoSuchCard{};
    const std::uint32_t read_at = seconds_now();

    // If the act cannot be taken, `Busy` is answered before anything is read. Otherwise the lease
    // stays held to the end, covering the read and the learning.
    auto lease = card::act::process::ACTS()->take(card::act::CardAct::settings_read);
    if (!lease) return wire::card_read::Busy{};
    if (holding_act) holding_act();

    auto bytes = settings_bytes(volume->mount_path);
    if (!bytes) return bytes.error();
    // Taken before `*bytes` is moved into `learned`.
    const bool found = bytes->has_value();
    // The origin is the card's label, no snapshot, and the read time; the bytes are none when no
    // file was found.
    const card_file::Learned learned{{text::Detail::lossy(volume->label), std::nullopt, read_at}, std::move(*bytes)};
    memory.learn_from_card(key, learned);
    return wire::card_read::Read{found};
}

wire::CardRead read_card(const text::Digest& key) { return read_card(card_file::process::MEMORY(), key); }

}  // namespace tessal_host::protocol::settings::reader
