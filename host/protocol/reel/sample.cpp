/*
 * Makes sure a folder holds the eight generated sample WAV files, each with the bytes its recorded
 * SHA-256 names, and turns the outcome into import entries. provide_all first checks and creates
 * the folder, then runs provide for each recipe in table order. provide hashes whatever is already
 * at the name without following links; only when the name is absent does it synthesise the bytes,
 * check them against the record, and write them through write_new. write_new uses a uniquely named
 * hidden temporary file and a hard link that fails rather than replace an existing name. entries
 * must then get the array from provide_all, whose index i describes recipes[i].
 */
#include "host/protocol/reel/sample.hpp"

#include "host/protocol/reel/reads.hpp"
#include "host/protocol/reel/session.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "store/volumes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace tessal_host::protocol::reel::sample {

namespace {

using tessal_platform::IoKind;

// Wraps a raw errno value in the platform's error type, keeping the code for callers that test it.
IoError os_error(int err) { return IoError::from_errno(err); }

// Every sample file is its recipe name plus ".wav", for example "Chirps.wav".
std::string file_name(const Recipe& recipe) { return std::string(recipe.name) + ".wav"; }

// The first existing folder from `folder` up: found by looking at each
// without following links. None when a look fails for another reason than
// absence.
std::optional<std::filesystem::path> first_existing(const std::filesystem::path& folder, struct stat& found) {
    // Walks upward from the folder itself, so when the folder already exists it is the result.
    std::filesystem::path at = folder;
    for (;;) {
        // lstat does not follow a link, so a link found here is reported as what it is, not as its
        // target.
        if (::lstat(at.c_str(), &found) == 0) return at;
        // Only absence lets the walk go on; an error such as a denied look stops it with no
        // result.
        if (errno != ENOENT) return std::nullopt;
        // A path with no relative part is the root, so there is nowhere further up to look.
        if (!at.has_relative_path()) return std::nullopt;  // even the root is missing
        at = at.parent_path();
    }
}

// Creates the temporary file for `name`, new, trying attempt numbers 0 to 63.
std::expected<std::pair<tessal_platform::UniqueFd, std::filesystem::path>, IoError> create_temporary(
    const std::filesystem::path& folder, std::string_view name) {
    // Each attempt asks for a brand new file. O_EXCL makes opening fail if the name exists, and
    // O_NOFOLLOW refuses a link at that name, so an existing file is never written into.
    for (unsigned n = 0; n < 64; ++n) {
        const std::filesystem::path path = folder / temporary_name(name, n);
        auto fd = tessal_platform::open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        // On success the descriptor and the path are both returned; the path is needed later to
        // link and then unlink the file.
        if (fd) return std::pair{std::move(*fd), path};
        // Only a taken name moves on to the next number; any other failure ends the search at
        // once.
        if (fd.error().code != EEXIST) return std::unexpected(os_error(fd.error().code));
    }
    // All 64 names exist, which is reported as AlreadyExists.
    return std::unexpected(IoError{IoKind::AlreadyExists, "every temporary name is taken"});
}

// write may accept only part of the buffer, so the loop advances by what was taken until every
// byte is written.
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            // A write interrupted by a signal is retried at the same offset.
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        // A write that accepts nothing would loop forever, so it is reported as WriteZero.
        if (n == 0) return std::unexpected(IoError{IoKind::WriteZero, "failed to write whole buffer"});
        off += static_cast<std::size_t>(n);
    }
    return {};
}

// What a place that turned out to be taken holds.
Made judge_taken(const std::filesystem::path& path, std::string_view digest) {
    // Present only when the name holds a regular file whose digest is the recorded one. A link, a
    // FIFO, a folder, other bytes or a failed read all count as other_bytes, so the place is left
    // alone.
    auto look = file_sha256(path);
    if (look)
        if (const auto* hex = std::get_if<std::string>(&*look); hex && *hex == digest) return Made::present;
    return Made::other_bytes;
}

}  // namespace

// The recorded files in splice order. Each entry gives the name, the SHA-256 of the complete file,
// the routine that makes the sound and its length in seconds. A digest must equal the hash of what
// file_bytes produces for that routine and length, or provide reports made_differently.
const std::array<Recipe, 8> recipes = {{
    {"Glass Bells",
     "04a3e7251872d53d3ad49a5dc7c4b55b17ed380aa68b0f36aaa67e685a86be2c", recipe::glass_bells, 5},
    {"Bowed Drone",
     "c7aa3a6691cdc24ff8b0e5f7cf4c7ec5a38a41f49758744b60669c9a5075688f", recipe::bowed_drone, 6},
    {"Plucked Wire",
     "b16a3dd97fff2faa3647f60db929e7f84238f0b5f6095b1c6b5e2268eefadc79", recipe::plucked_wire, 4},
    {"Wind Noise",
     "1f3d9b3e39694038a6fd110666877cf8c6ee97865f8f1e2f1efe82afd5c0901b", recipe::wind_noise, 5},
    {"Pulse Train",
     "7704d62e600e5be5ed24a4dd5a299d73ac1af451e13ef8268054911925d596cf", recipe::pulse_train, 4},
    {"Fifth Chord",
     "463f1eb94cbfcaf0d43c27c8c5091582ea43cdfc4769ebee61aca2b932156051", recipe::fifth_chord, 6},
    {"Low Sweep",
     "eaf739a6cfe2136f1b79db87d796d09bf9829ea1841e31e81e82e7c7fec16976", recipe::low_sweep, 3},
    {"Chirps",
     "26f1be5b34f47e032cf81053acd2bb891b965f2572aa41cc27a752c9892ba262", recipe::chirps, 4},
}};

// Forwards the recipe's routine and length to the synthesis and WAV writing in bytes.cpp.
std::expected<std::vector<std::uint8_t>, SynthesisError> file_bytes(const Recipe& recipe) {
    return file_bytes(recipe.routine, recipe.seconds);
}

// The leading dot hides the file in listings. The process id keeps two processes apart, and n
// keeps attempts apart: for "Chirps.wav" in process 1234, attempt 0 is
// ".Chirps.wav.tessal-tmp-1234-0".
std::string temporary_name(std::string_view name, unsigned n) {
    return "." + std::string(name) + ".tessal-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

std::expected<std::variant<NotRegularFile, std::string>, IoError> file_sha256(const std::filesystem::path& path) {
    // Opened without following a final link and without waiting for a FIFO's
    // writer; what was opened is then judged, not the name.
    auto fd = tessal_platform::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // An absent name reaches the caller as NotFound, which provide treats as the one case in which
    // to make the file.
    if (!fd) {
        // Refused because the name is a link (the folder above was checked).
        if (fd.error().code == ELOOP) return NotRegularFile{};
        return std::unexpected(os_error(fd.error().code));
    }
    // fstat looks at the descriptor, so the type judged is that of the object actually opened,
    // even if the name changed since.
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(os_error(errno));
    // A folder, FIFO or device that was opened is reported, not read.
    if (!S_ISREG(st.st_mode)) return NotRegularFile{};
    tessal_platform::Sha256Hasher hasher;
    // Reads in 64 KiB pieces, so a file of any size is hashed without holding it all in memory.
    std::vector<std::uint8_t> piece(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd->get(), piece.data(), piece.size());
        if (n < 0) {
            // An interrupted read is retried.
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        // A read of zero bytes is the end of the file.
        if (n == 0) break;
        hasher.update(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n)));
    }
    // The digest as lowercase hexadecimal, the same form as each recipe's record, so the two
    // compare as strings.
    return tessal_platform::to_hex(hasher.finish());
}

// The folder is refused when its path is empty or relative, or when its text or its resolved path
// reaches the volumes area. It is also refused when no ancestor can be looked at, or when it or
// its parent exists but is not a folder. Otherwise it is created with any missing parents.
bool prepare_folder(const std::filesystem::path& folder) {
    const std::string& text = folder.native();
    // The text check runs before anything is looked up on disk.
    if (text.empty() || text.front() != '/' || tessal_store::volumes::path_reaches_volumes(text)) return false;
    struct stat st{};
    // The first part of the path that exists is the one that can be resolved through links.
    const auto existing = first_existing(folder, st);
    if (!existing) return false;
    // Only the folder itself and its parent are required to be folders here; a non-folder higher
    // up makes create_directories fail below.
    if ((*existing == folder || *existing == folder.parent_path()) && !S_ISDIR(st.st_mode)) return false;
    char resolved[PATH_MAX];
    // realpath resolves every link in the existing part, so a link that leads into the volumes
    // area is caught on the next line even when the text did not show it.
    if (::realpath(existing->c_str(), resolved) == nullptr) return false;
    if (tessal_store::volumes::path_reaches_volumes(resolved)) return false;
    std::error_code ec;
    // Creates only what is missing; an existing folder is not an error.
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    return true;
}

// The file is written and flushed under a temporary name before it gets its final name. So the
// final name is either absent or names complete bytes, and link never replaces an existing name.
// Each step taken is reported to the hook, if one was given.
Made write_new(const std::filesystem::path& folder, std::string_view name, std::string_view digest,
               std::span<const std::uint8_t> bytes, const StepHook& hook) {
    // Calls the hook only when one was given, so callers without one pay nothing.
    const auto step = [&](WriteStep s) {
        if (hook) hook(s);
    };
    // The name that must not already exist; link is what makes the file appear under it.
    const std::filesystem::path final_path = folder / name;
    auto created = create_temporary(folder, name);
    std::optional<IoError> failure;
    if (!created) {
        failure = created.error();
    } else {
        auto& [fd, temporary] = *created;
        // Each step is reported only after it succeeded, so a hook can stop the writer at a known
        // state.
        step(WriteStep::created);
        auto wrote = write_all(fd.get(), bytes);
        if (wrote) step(WriteStep::written);
        if (wrote) {
            // The bytes are flushed to storage before the file gets its final name, so the name
            // never points at data that was not written out.
            if (auto flushed = tessal_platform::full_flush(fd.get()); !flushed)
                wrote = std::unexpected(os_error(flushed.error().code));
            else
                step(WriteStep::flushed);
        }
        // The descriptor is closed before linking; the data stays reachable through the temporary
        // name.
        fd.reset();
        if (!wrote) {
            failure = wrote.error();
        } else if (::link(temporary.c_str(), final_path.c_str()) != 0) {
            failure = os_error(errno);
        } else {
            step(WriteStep::linked);
        }
        ::unlink(temporary.c_str());
        step(WriteStep::unlinked);
    }
    if (!failure) {
        // Flushes the folder so the new name itself is recorded; a failure to open or flush the
        // folder does not change the result.
        if (auto dir = tessal_platform::open_folder(folder)) (void)tessal_platform::full_flush(dir->get());
        step(WriteStep::folder_flushed);
        return Made::written;
    }
    // The final name was taken meanwhile: present if it holds the recorded bytes, other_bytes
    // otherwise.
    if (failure->kind == IoKind::AlreadyExists) return judge_taken(final_path, digest);
    // Every other failure, including one while writing or flushing the temporary file, leaves
    // nothing under the final name.
    return Made::not_made;
}

// Returns present, other_bytes, not_made, made_differently, or whatever write_new reports.
Made provide(const std::filesystem::path& folder, const Recipe& recipe, const StepHook& hook) {
    const std::filesystem::path path = folder / file_name(recipe);
    auto look = file_sha256(path);
    if (look) {
        const auto* hex = std::get_if<std::string>(&*look);
        // A NotRegularFile at the name counts as other_bytes, the same as a regular file with
        // other bytes.
        return hex && *hex == recipe.digest ? Made::present : Made::other_bytes;
    }
    // Only a plain absence leads to making the file; any other failure to look leaves the place
    // untouched.
    if (look.error().kind != IoKind::NotFound) return Made::not_made;
    auto bytes = file_bytes(recipe);
    if (!bytes) return Made::not_made;
    // The made bytes are hashed before anything is written, so a file is written only when it
    // holds the recorded bytes.
    if (tessal_platform::to_hex(tessal_platform::sha256(*bytes)) != recipe.digest) return Made::made_differently;
    // The recorded digest is passed on so that a name taken meanwhile can still be judged as
    // present.
    return write_new(folder, file_name(recipe), recipe.digest, *bytes, hook);
}

std::array<Made, 8> provide_all(const std::filesystem::path& folder, const StepHook& hook) {
    std::array<Made, 8> made;
    // Starts with every file not_made, which is the answer for all eight when the folder is
    // refused.
    made.fill(Made::not_made);
    if (!prepare_folder(folder)) return made;
    // Each recipe is handled on its own, so one failure does not stop the rest, and made[i] always
    // describes recipes[i].
    for (std::size_t i = 0; i < recipes.size(); ++i) made[i] = provide(folder, recipes[i], hook);
    return made;
}

std::vector<import::Prepared> entries(const std::filesystem::path& folder, const std::array<Made, 8>& made) {
    std::vector<import::Prepared> out;
    for (std::size_t i = 0; i < recipes.size(); ++i) {
        const std::string name = file_name(recipes[i]);
        // A file at its place becomes a path to read; any other outcome becomes a refused entry
        // carrying the matching problem, so every recipe yields exactly one entry.
        switch (made[i]) {
        case Made::present:
        case Made::written: out.emplace_back(folder / name); break;
        case Made::not_made:
            out.emplace_back(import::Refused{session::display_name(name), import::ImportProblem::not_made});
            break;
        case Made::made_differently:
            out.emplace_back(import::Refused{session::display_name(name), import::ImportProblem::made_differently});
            break;
        case Made::other_bytes:
            out.emplace_back(import::Refused{session::display_name(name), import::ImportProblem::other_bytes});
            break;
        }
    }
    return out;
}

}  // namespace tessal_host::protocol::reel::sample
