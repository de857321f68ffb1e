/*
 * Clears a cache root while it is opened and reports its complete entries. sweep lists the root,
 * keeps only directories on the given device whose names are two-character shards, and passes each
 * one to sweep_shard. sweep_shard stats each regular file and removes partial files that belong to
 * other processes once they pass the grace period. It then pairs each key's .json record with its
 * .wav file, removes records that have no WAV at once and WAV files that have no record only after
 * the grace period, and adds each complete pair to the shared found map. Names are matched in
 * their lossy UTF-8 form, but every system call uses the raw name.
 */
#include "render/audition/sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <vector>

#include "platform/file_times.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "render/audition/layout.hpp"

namespace tessal_render::audition::sweep {

namespace {

// This marker separates the name of the file being written from its "pid-counter" tail.
constexpr std::string_view partial_mark = ".tessal-partial-";

// Digits only, with an optional leading "+", not empty, within `max`.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max) {
    // The "+" is stripped because from_chars does not accept it, and the digit loop refuses "-1"
    // or " 7"; with max at the uint32 limit, "+4294967295" passes, while "4294967296" fails the
    // value > max test.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// "<key>.wav" or "<key>.json": the key, and whether it is a record.
std::optional<std::pair<std::string, bool>> entry_file(std::string_view name) {
    // A key is 64 characters followed by a dot, so "<key>.wav" is 68 characters long; a shorter
    // name, or a name with anything else at index 64, is refused.
    if (name.size() < 65 || name[64] != '.') return std::nullopt;
    const std::string_view key = name.substr(0, 64), extension = name.substr(65);
    if (!layout::is_key(key)) return std::nullopt;
    if (extension == "json") return std::pair{std::string(key), true};
    if (extension == "wav") return std::pair{std::string(key), false};
    return std::nullopt;
}

// Whether `then` lies at least the grace period before `now`; a time after
// `now` never does.
bool old_enough(const timespec& then, const timespec& now) {
    // A time later than now, for example a modification time from a clock that runs ahead, counts
    // as never old enough.
    if (then.tv_sec > now.tv_sec || (then.tv_sec == now.tv_sec && then.tv_nsec > now.tv_nsec)) return false;
    std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(then.tv_sec);
    // This borrows a second when the nanoseconds fall short: then 40.5 s and now 100.2 s give 60 -
    // 1 = 59, which is under the grace period, while 40.0 s and 100.0 s give exactly 60, which
    // passes.
    if (now.tv_nsec < then.tv_nsec) --seconds;
    return seconds >= grace_seconds;
}

// Keeps the raw name, which unlinkat needs, apart from the lossy key, together with the size and
// the modification time.
struct FileSeen {
    std::string name;
    std::uint64_t length = 0;
    timespec modified{};
};

std::vector<std::string> names_in(DIR* dir) {
    std::vector<std::string> names;
    for (;;) {
        // errno is cleared so that a null from readdir can tell the end of the listing (errno
        // still 0) apart from a read error.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno == 0) break;
            continue;  // an entry that cannot be read is passed over
        }
        const std::string_view name = e->d_name;
        // The "." and ".." entries are skipped here, so callers never stat or unlink them.
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return names;
}

void sweep_shard(int root_fd, const std::string& shard, std::uint32_t pid, const timespec& now,
                 std::map<std::string, Found>& found) {
    // O_NOFOLLOW keeps a symbolic link in place of a shard from being entered; a shard that cannot
    // be opened is skipped.
    const int fd = ::openat(root_fd, shard.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // On success the DIR owns fd and closedir closes it; on failure fd has to be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::map<std::string, FileSeen> records, wavs;
    for (const auto& raw : names_in(dir)) {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW with S_ISREG passes over links, directories and any file that cannot
        // be stated.
        if (::fstatat(fd, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string name = tessal_platform::utf8::lossy(raw);
        if (auto partial = partial_name(name)) {
            // Partial files carrying this process's own pid are kept whatever their age.
            if (partial->pid != pid && old_enough(tessal_platform::modified_time(st), now)) ::unlinkat(fd, raw.c_str(), 0);
            continue;
        }
        auto file = entry_file(name);
        // A well-named entry file that sits in the wrong shard is left alone, not removed.
        if (!file || layout::shard_name(file->first) != shard) continue;
        (file->second ? records : wavs)[file->first] =
            FileSeen{raw, static_cast<std::uint64_t>(st.st_size), tessal_platform::modified_time(st)};
    }
    for (const auto& [key, wav] : wavs) {
        if (records.contains(key)) continue;
        // Another host may have published this WAV file a moment ago and be
        // about to write its record: only a WAV file left alone for the whole
        // grace period is a leftover.
        if (old_enough(wav.modified, now)) ::unlinkat(fd, wav.name.c_str(), 0);
    }
    // A record without its WAV file is removed at once, with no grace period.
    for (const auto& [key, record] : records) {
        const auto wav = wavs.find(key);
        if (wav == wavs.end()) {
            ::unlinkat(fd, record.name.c_str(), 0);
            continue;
        }
        // For example, a 300-byte record and a 1,000,044-byte WAV file are reported as 1,000,344
        // bytes, with the record's modification time.
        found[key] = Found{record.length + wav->second.length, record.modified};
    }
    ::closedir(dir);
}

}  // namespace

// For example, ".<key>.wav.tessal-partial-1234-7" gives that key, pid 1234 and counter 7; the
// leading dot is required.
std::optional<PartialName> partial_name(std::string_view name) {
    if (name.empty() || name.front() != '.') return std::nullopt;
    const std::string_view rest = name.substr(1);
    const std::size_t mark = rest.find(partial_mark);
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view file = rest.substr(0, mark);
    if (file.size() < 65 || file[64] != '.' || !layout::is_key(file.substr(0, 64))) return std::nullopt;
    if (file.substr(65) != "wav" && file.substr(65) != "json") return std::nullopt;
    const std::string_view tail = rest.substr(mark + partial_mark.size());
    // Only the first dash after the marker divides pid from counter, so a tail such as "12-7-8"
    // fails because "7-8" is not all digits.
    const std::size_t dash = tail.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto pid = decimal(tail.substr(0, dash), std::numeric_limits<std::uint32_t>::max());
    const auto counter = decimal(tail.substr(dash + 1), std::numeric_limits<std::uint64_t>::max());
    if (!pid || !counter) return std::nullopt;
    return PartialName{std::string(file.substr(0, 64)), static_cast<std::uint32_t>(*pid), *counter};
}

std::map<std::string, Found> sweep(const std::filesystem::path& root, dev_t device, std::uint32_t pid,
                                   timespec now) {
    std::map<std::string, Found> found;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return found;
    // root_fd belongs to dir and is closed by closedir; it is not closed on its own.
    const int root_fd = ::dirfd(dir);
    for (const auto& raw : names_in(dir)) {
        struct stat st {};
        if (::fstatat(root_fd, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The device check keeps the sweep inside the cache's own file system and off anything
        // mounted beneath it.
        if (!S_ISDIR(st.st_mode) || st.st_dev != device) continue;
        // A shard passes only if it is two characters long, maps back to itself through
        // layout::shard_name, and makes a valid key when padded with 62 zeros.
        if (raw.size() != 2 || layout::shard_name(raw) != raw || !layout::is_key(raw + std::string(62, '0')))
            continue;
        sweep_shard(root_fd, raw, pid, now, found);
    }
    ::closedir(dir);
    return found;
}

}  // namespace tessal_render::audition::sweep
