/*
 * Opens registered sources by content hash and serves their frames. On first use, open takes the
 * registered descriptor or path and limits a reel file's decoding to its RIFF form. It checks the
 * decoder's rate, channel count and frame count against the version, then compares the whole-file
 * digest with the version's hash, and only then caches the decoder. read reuses that cached
 * OpenSource, seeks only when the requested start differs from where the last read stopped, and
 * copies whole interleaved frames out of the decoder's current block. insert and insert_handle
 * drop any cached decoder, so the next read reopens and proves the file again.
 */
#include "render/file_sources.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "media/decoding/identity.hpp"
#include "morphagene/inspect/source.hpp"
#include "morphagene/inspect/walk.hpp"
#include "platform/files.hpp"

namespace tessal_render::file_sources {

namespace {

using tessal_media::decoding::DecodeError;
using tessal_media::decoding::StreamDecoder;
using tessal_platform::UniqueFd;
namespace err = sources::source_error;
namespace inspect = tessal_morphagene::inspect;

// Where the RIFF form that holds a file's audio ends, when the reel inspector
// takes the file and finds its audio there. Bytes after the form (left behind
// by other programs) are then never shown to the decoder. Nothing for files
// the inspector does not take (FLAC, AIFF, ...), which decode whole.
std::optional<std::uint64_t> audio_bound(int fd) {
    // The file's length comes from seeking to its end. A failed seek leaves the file unbounded, so
    // it decodes whole.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return std::nullopt;
    auto source = inspect::source::ReaderSource::borrowing(fd, static_cast<std::uint64_t>(end));
    auto inspection = inspect::walk::run(source);
    // If the inspection fails, or finds no audio data, there is no bound and the whole file is
    // decoded.
    if (!inspection || !inspection->data) return std::nullopt;
    return inspection->riff.declared_end;
}

// Two duplicates are made. The first is used only to find the bound and is closed at the end of
// the block; the second goes to the decoder. The registered descriptor itself stays with
// FileSources.
std::expected<StreamDecoder, SourceError> open_handle(int registered) {
    std::optional<std::uint64_t> bound;
    {
        auto probe = tessal_media::decoding::duplicate(registered);
        // A failed duplicate is reported as Unknown, the same error as an unregistered hash.
        if (!probe) return std::unexpected(SourceError{err::Unknown{}});
        bound = audio_bound(probe->get());
    }
    auto dup = tessal_media::decoding::duplicate(registered);
    if (!dup) return std::unexpected(SourceError{err::Unknown{}});
    auto decoder = StreamDecoder::open_file_observed(std::move(*dup), std::nullopt, bound);
    if (!decoder) return std::unexpected(SourceError{err::Decode{decoder.error()}});
    return std::move(*decoder);
}

std::expected<StreamDecoder, SourceError> open_path(const std::string& path) {
    std::optional<std::uint64_t> bound;
    // Non-blocking, so that a FIFO at the path cannot hold the render; the
    // decoder then refuses anything that is not a regular file.
    if (auto file = tessal_platform::open_file(path, O_RDONLY | O_NONBLOCK)) bound = audio_bound(file->get());
    auto decoder = bound ? StreamDecoder::open_within(path, *bound) : StreamDecoder::open(path);
    if (!decoder) return std::unexpected(SourceError{err::Decode{decoder.error()}});
    return std::move(*decoder);
}

}  // namespace

// A hash keeps at most one registration. Erasing open_ drops a decoder that was proven for the old
// file.
void FileSources::insert(const ContentHash& hash, std::string path) {
    open_.erase(hash);
    handles_.erase(hash);
    paths_[hash] = std::move(path);
}

void FileSources::insert_handle(const ContentHash& hash, UniqueFd fd) {
    open_.erase(hash);
    paths_.erase(hash);
    handles_[hash] = std::move(fd);
}

std::expected<FileSources::OpenSource*, SourceError> FileSources::open(const tessal_reel::SourceVersion& version) {
    // A decoder that has already been proven is reused with no new shape or content check.
    if (auto it = open_.find(version.hash); it != open_.end()) return &it->second;

    // This stays Unknown when neither map holds the hash, for example when the file was registered
    // under another hash.
    std::expected<StreamDecoder, SourceError> decoder = std::unexpected(SourceError{err::Unknown{}});
    if (auto h = handles_.find(version.hash); h != handles_.end())
        decoder = open_handle(h->second.get());
    else if (auto p = paths_.find(version.hash); p != paths_.end())
        decoder = open_path(p->second);
    if (!decoder) return std::unexpected(decoder.error());

    const auto& props = decoder->properties();
    // The shape is checked before the digest. A decoder that cannot give a frame count is refused
    // as Mismatch.
    if (props.sample_rate != version.rate || props.channels != version.channels || !props.frames ||
        *props.frames != version.frames)
        return std::unexpected(SourceError{err::Mismatch{}});

    // The whole file is proven against the version's content before any of
    // its frames is used.
    auto digest = decoder->source_digest();
    if (!digest) return std::unexpected(SourceError{err::Decode{digest.error()}});
    // advance yields nothing until the digest of the whole content is ready. The loop repeats
    // until then, and any decode error ends it.
    for (;;) {
        auto step = digest->advance();
        if (!step) return std::unexpected(SourceError{err::Decode{step.error()}});
        if (!*step) continue;
        // The digest's text is compared with the hash's text, and any difference is reported as
        // ContentChanged.
        if (**step != version.hash.text()) return std::unexpected(SourceError{err::ContentChanged{}});
        break;
    }

    // The new entry has an empty block at position 0, so a first read from frame 0 needs no seek.
    auto [it, _] = open_.insert_or_assign(version.hash, OpenSource{std::move(*decoder), {}, 0, 0});
    return &it->second;
}

std::expected<std::uint64_t, SourceError> FileSources::read(const tessal_reel::SourceVersion& version,
                                                            std::uint64_t start, std::uint64_t count,
                                                            std::vector<double>& out) {
    auto opened = open(version);
    if (!opened) return std::unexpected(opened.error());
    OpenSource& src = **opened;

    // A seek happens only for a read that does not continue the last one. For example, reads of
    // 0–100 and then 100–200 do not seek, but a read from 50 after them seeks once and discards
    // the buffered block.
    if (start != src.position) {
        if (auto moved = src.decoder.seek(start); !moved) return std::unexpected(SourceError{err::Decode{moved.error()}});
        ++seeks_;
        src.position = start;
        src.block.clear();
        src.cursor = 0;
    }

    const std::size_t channels = src.decoder.properties().channels;
    std::uint64_t delivered = 0;
    // Each pass either refills the block or copies frames out of it, until count frames are
    // delivered or the stream ends.
    while (delivered < count) {
        if (src.cursor >= src.block.size()) {
            auto next = src.decoder.next_block();
            if (!next) return std::unexpected(SourceError{err::Decode{next.error()}});
            // At the end of the stream the loop stops early, so the read returns fewer frames than
            // asked, down to 0.
            if (!*next) break;
            src.block = std::move((*next)->samples);
            src.cursor = 0;
            continue;
        }
        const std::uint64_t left = (src.block.size() - src.cursor) / channels;
        if (left == 0) {  // never a partial frame: the decoder gives whole ones
            src.cursor = src.block.size();
            continue;
        }
        // For example, count 10 with 4 delivered and 3 frames left in the block gives take 3.
        const std::uint64_t take = std::min(count - delivered, left);
        const auto first = src.block.begin() + static_cast<std::ptrdiff_t>(src.cursor);
        out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(take * channels));
        src.cursor += take * channels;
        delivered += take;
    }
    // The position moves by what was delivered. A read that starts there continues without a seek,
    // including one at the last frame, which returns 0.
    src.position += delivered;
    return delivered;
}

}  // namespace tessal_render::file_sources
