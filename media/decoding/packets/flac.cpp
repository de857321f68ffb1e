/*
 * Adapts libFLAC's stream decoder to the FormatReader and CodecDecoder interfaces. LibFlacReader
 * feeds libFLAC from a BufferedStream through static callbacks that receive the reader as client
 * data. Each next_packet runs libFLAC one step at a time until the write callback has stored a
 * decoded frame, then returns its timestamp, frame count and byte length. LibFlacDecoder shares
 * the reader and only moves out those samples. When libFLAC fails, failure() rereads the frame
 * with FrameWindow to tell a cut file from a damaged frame.
 */
#include "media/decoding/packets/flac.hpp"

#include <FLAC/stream_decoder.h>

#include <cstring>

#include "media/decoding/packets/flac_frames.hpp"

namespace tessal_media::decoding::packets {

namespace {

// libFLAC's stream decoder over the buffered synthetic stream. It decodes each
// frame as it splits it; the decoded samples travel beside the packet.
class LibFlacReader final : public FormatReader {
public:
    // Keeps its own copy of the 42-byte header, which flac_track and failure() read later.
    LibFlacReader(std::unique_ptr<BufferedStream> stream, const std::uint8_t (&header)[42])
        : stream_(std::move(stream)) {
        std::memcpy(header_, header, 42);
    }
    // finish releases the decoder's stream state before the decoder itself is deleted.
    ~LibFlacReader() override {
        if (decoder_) {
            FLAC__stream_decoder_finish(decoder_);
            FLAC__stream_decoder_delete(decoder_);
        }
    }

    // Creates the decoder, then lets init read all metadata up to the first frame; either failing
    // makes open_flac report Format.
    bool start() {
        decoder_ = FLAC__stream_decoder_new();
        if (!decoder_) return false;
        return init();
    }

    std::optional<TrackParameters> default_track() const override {
        // info_ is always filled here, because init fails without a STREAMINFO block.
        return flac_track(header_, info_.sample_rate, info_.channels);
    }

    std::expected<std::optional<Packet>, LibraryError> next_packet() override {
        // After finish() the stream restarts from offset 0 on the next packet.
        if (needs_init_ && !init()) return std::unexpected(LibraryError::Format);
        // A seek may already have decoded the target frame; that frame is handed out without
        // running libFLAC again.
        if (!pending_) {
            while (true) {
                if (error_) return std::unexpected(failure());
                const auto state = FLAC__stream_decoder_get_state(decoder_);
                if (state == FLAC__STREAM_DECODER_END_OF_STREAM) {
                    // Bytes left after the last whole frame may be a frame cut short.
                    if (frame_start_ < stream_->length() && failure() == LibraryError::Truncated)
                        return std::unexpected(LibraryError::Truncated);
                    return std::nullopt;
                }
                // The states after END_OF_STREAM in libFLAC's enumeration are its error states.
                if (state > FLAC__STREAM_DECODER_END_OF_STREAM) return std::unexpected(failure());
                // One step may only consume metadata or search for a sync, so the loop continues
                // until write_cb sets pending_.
                if (!FLAC__stream_decoder_process_single(decoder_))
                    return std::unexpected(io_failed_ ? LibraryError::Io : failure());
                // error_cb can fire, for example on lost sync or a bad CRC, while the step itself
                // still returns true.
                if (error_) return std::unexpected(failure());
                if (pending_) break;
            }
        }
        pending_ = false;
        Packet p;
        p.track = 0;
        // Timestamps count samples, since flac_track sets the time base denominator to the sample
        // rate.
        p.timestamp = static_cast<std::int64_t>(decoded_timestamp_);
        p.frames = decoded_.frames;
        std::uint64_t end = 0;
        // Consecutive decode positions bound the frame just decoded. Example: 8,200 then 12,300
        // gives a byte_length of 4,100.
        if (FLAC__stream_decoder_get_decode_position(decoder_, &end) && end >= frame_start_)
            p.byte_length = end - frame_start_;
        // The next frame starts where this one ended, which failure() relies on.
        frame_start_ = end;
        return p;
    }

    std::expected<SeekedTo, LibraryError> seek(std::uint32_t track, std::uint64_t ts) override {
        // Only track 0 exists.
        if (track != 0) return std::unexpected(LibraryError::Seek);
        if (needs_init_ && !init()) return std::unexpected(LibraryError::Seek);
        // Both flags are cleared so that a frame or error reported during the seek belongs to the
        // seek.
        pending_ = false;
        error_ = false;
        if (!FLAC__stream_decoder_seek_absolute(decoder_, ts)) {
            // flush clears the failed seek's state so the decoder can be used again.
            FLAC__stream_decoder_flush(decoder_);
            // A target in a last frame that the end of the file cut short.
            if (auto info = wide_flac::read_streaminfo(header_)) {
                FrameWindow frames(*stream_, *info);
                // The seek is Truncated only when the target is at or after the cut frame's first
                // sample. Example: with a cut frame from sample 40,960, a target of 41,000 is
                // Truncated, and 30,000 is a plain Seek failure.
                if (auto cut = frames.cut_frame_at_end(); cut && *cut <= ts)
                    return std::unexpected(LibraryError::Truncated);
            }
            return std::unexpected(LibraryError::Seek);
        }
        // An error reported while the seek decoded frames fails the seek, even though libFLAC
        // accepted it.
        if (error_) return std::unexpected(LibraryError::Seek);
        std::uint64_t at = 0;
        FLAC__stream_decoder_get_decode_position(decoder_, &at);
        frame_start_ = at;
        // libFLAC decodes the target frame during the seek and hands it over
        // starting exactly at the target.
        const std::uint64_t restart = pending_ ? decoded_timestamp_ : ts;
        return SeekedTo{ts, restart};
    }

    // The decoded samples of the last packet handed out.
    DecodedBuffer& decoded() { return decoded_; }

    // Ends the stream and answers libFLAC's MD5 verdict.
    Verdict finish() {
        // Without an initialised stream there is no MD5 result to give.
        if (needs_init_) return Verdict::None;
        // false means the MD5 check failed. needs_init_ makes the next packet or seek start again
        // from offset 0.
        const bool good = FLAC__stream_decoder_finish(decoder_);
        needs_init_ = true;
        return good ? Verdict::Good : Verdict::Bad;
    }

    // Takes effect at the next init, where MD5 checking is applied.
    void set_verify(bool verify) { verify_ = verify; }

private:
    // Why libFLAC failed at the frame that starts at frame_start_: the file
    // ended inside it (Truncated), or the frame is damaged (Decode). libFLAC
    // tells neither apart, so the frame is read again with our own reader.
    LibraryError failure() {
        // frame_start_ is the offset of the frame libFLAC was on when it failed.
        auto info = wide_flac::read_streaminfo(header_);
        if (!info) return LibraryError::Decode;
        FrameWindow frames(*stream_, *info);
        auto frame = frames.frame_at(frame_start_, false);
        // FrameWindow reports Cut only when the frame runs up to the end of the stream.
        if (!frame && frame.error() == FrameWindow::Failure::Cut) return LibraryError::Truncated;
        if (!frame && frame.error() == FrameWindow::Failure::Io) return LibraryError::Io;
        return LibraryError::Decode;
    }

    bool init() {
        // MD5 checking can only be set while the decoder is uninitialised, so it is set before
        // init_stream.
        FLAC__stream_decoder_set_md5_checking(decoder_, verify_);
        // libFLAC reads the stream from its start, where the 42-byte header begins.
        if (auto s = stream_->seek(0); !s) return false;
        error_ = false;
        pending_ = false;
        if (FLAC__stream_decoder_init_stream(decoder_, &read_cb, &seek_cb, &tell_cb, &length_cb, &eof_cb,
                                             &write_cb, &metadata_cb, &error_cb,
                                             this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        // Initialisation fails unless a STREAMINFO block arrives and no error is reported during
        // metadata.
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || error_ || !have_info_)
            return false;
        FLAC__stream_decoder_get_decode_position(decoder_, &frame_start_);
        needs_init_ = false;
        return true;
    }

    static FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                 size_t* bytes, void* client) {
        auto* self = static_cast<LibFlacReader*>(client);
        // A request for zero bytes is treated as an abort.
        if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        auto got = self->stream_->read(std::span(buffer, *bytes));
        if (!got) {
            // io_failed_ lets next_packet report Io instead of rereading the frame.
            self->io_failed_ = true;
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        *bytes = *got;
        // Returning zero bytes tells libFLAC the stream has ended.
        return *got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                         : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderSeekStatus seek_cb(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                                 void* client) {
        auto* self = static_cast<LibFlacReader*>(client);
        return self->stream_->seek(offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                           : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamDecoderTellStatus tell_cb(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                 void* client) {
        *offset = static_cast<LibFlacReader*>(client)->stream_->position();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus length_cb(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                     void* client) {
        *length = static_cast<LibFlacReader*>(client)->stream_->length();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool eof_cb(const FLAC__StreamDecoder*, void* client) {
        return static_cast<LibFlacReader*>(client)->stream_->at_end();
    }
    static FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* client) {
        auto* self = static_cast<LibFlacReader*>(client);
        const unsigned n = frame->header.blocksize;
        const unsigned ch = frame->header.channels;
        const unsigned bits = frame->header.bits_per_sample;
        // Limiting bits to 1..32 keeps the shift below between 0 and 31.
        if (bits < 1 || bits > 32) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        DecodedBuffer& d = self->decoded_;
        d.frames = n;
        d.channels = ch;
        d.sample_rate = frame->header.sample_rate;
        d.interleaved.resize(std::size_t{n} * ch);
        // Maps a signed n-bit sample into [-1, 1). Example: for 16 bits the scale is 1/32768, so
        // -32768 becomes -1.0 and 32767 about 0.99997.
        const double scale = 1.0 / static_cast<double>(std::uint64_t{1} << (bits - 1));
        double* out = d.interleaved.data();
        // Stereo takes a two-pointer path; other layouts put channel c of frame i at index i * ch
        // + c.
        if (ch == 2) {
            const FLAC__int32* l = buffer[0];
            const FLAC__int32* r = buffer[1];
            for (unsigned i = 0; i < n; ++i) {
                out[2 * i] = l[i] * scale;
                out[2 * i + 1] = r[i] * scale;
            }
        } else {
            for (unsigned c = 0; c < ch; ++c) {
                const FLAC__int32* src = buffer[c];
                for (unsigned i = 0; i < n; ++i) out[std::size_t{i} * ch + c] = src[i] * scale;
            }
        }
        // The frame's first sample becomes the packet timestamp, and pending_ marks the frame as
        // ready for next_packet or seek.
        self->decoded_timestamp_ = frame->header.number.sample_number;
        self->pending_ = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void metadata_cb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
        auto* self = static_cast<LibFlacReader*>(client);
        // Only STREAMINFO is kept; other metadata blocks are ignored.
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        self->info_ = m->data.stream_info;
        self->have_info_ = true;
    }
    static void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
        // Any error status is recorded; next_packet and seek check error_ after each libFLAC call.
        static_cast<LibFlacReader*>(client)->error_ = true;
    }

    std::unique_ptr<BufferedStream> stream_;
    std::uint8_t header_[42];
    FLAC__StreamDecoder* decoder_ = nullptr;
    FLAC__StreamMetadata_StreamInfo info_{};
    bool have_info_ = false;
    // Set by finish; the next use then reruns init from offset 0.
    bool needs_init_ = false;
    bool verify_ = true;
    bool error_ = false;
    bool io_failed_ = false;
    bool pending_ = false;
    std::uint64_t decoded_timestamp_ = 0;
    // Byte offset where the next frame not yet handed out starts.
    std::uint64_t frame_start_ = 0;
    DecodedBuffer decoded_;
};

class LibFlacDecoder final : public CodecDecoder {
public:
    // The reader must outlive this decoder.
    explicit LibFlacDecoder(LibFlacReader& reader) : reader_(reader) {}
    std::expected<DecodedBuffer, LibraryError> decode(const Packet&) override {
        // The packet is ignored and the reader's samples are moved out, so decode must follow the
        // next_packet that produced them, and only once.
        return std::move(reader_.decoded());
    }
    void reset() override {}
    Verdict finish() override { return reader_.finish(); }

private:
    LibFlacReader& reader_;
};

}  // namespace

TrackParameters flac_track(const std::uint8_t (&header)[42], std::uint32_t sample_rate,
                           unsigned channels) {
    TrackParameters t;
    t.codec = Codec::Flac;
    t.sample_rate = sample_rate;
    t.layout = {LayoutKind::Count, channels};
    // The extra data is the header's bytes 8 to 41, 34 bytes in all.
    t.extra_data.assign(header + 8, header + 42);
    // A time base of 1/sample_rate makes timestamps count samples.
    t.time_base_denominator = sample_rate;
    return t;
}

std::expected<std::unique_ptr<FormatReader>, LibraryError> open_flac(std::unique_ptr<BufferedStream> s,
                                                                     const std::uint8_t (&header)[42]) {
    auto reader = std::make_unique<LibFlacReader>(std::move(s), header);
    // A missing decoder, a failed init or no STREAMINFO all become Format.
    if (!reader->start()) return std::unexpected(LibraryError::Format);
    return reader;
}

std::expected<std::unique_ptr<CodecDecoder>, LibraryError> make_flac_decoder(FormatReader& reader,
                                                                             bool verify) {
    // Only readers made by open_flac qualify; any other reader gives Unsupported.
    auto* flac = dynamic_cast<LibFlacReader*>(&reader);
    if (!flac) return std::unexpected(LibraryError::Unsupported);
    flac->set_verify(verify);
    return std::make_unique<LibFlacDecoder>(*flac);
}

bool is_libflac_reader(const FormatReader& reader) {
    return dynamic_cast<const LibFlacReader*>(&reader) != nullptr;
}

}  // namespace tessal_media::decoding::packets
