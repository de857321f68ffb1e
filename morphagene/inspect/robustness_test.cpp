// The inspector against hostile files: whatever the bytes claim, it answers a
// report or a refusal, reads within its budget and never allocates what a
// header merely claims.
//
// This binary replaces the global allocation functions with malloc and free,
// which the compiler cannot see as a matched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "morphagene/testing/inspect_fixture.hpp"

// ---- the largest single allocation while a measurement runs -------------

namespace {
// Set only around the call being measured, so that building the input bytes is not counted.
std::atomic<bool> measuring{false};
std::atomic<std::size_t> largest_allocation{0};

// Raises largest_allocation to n when n is larger. On failure compare_exchange_weak reloads seen,
// and the loop ends once the stored value is at least n. A size of 0 is passed to malloc as 1.
void* allocate(std::size_t n) noexcept {
    if (measuring.load(std::memory_order_relaxed)) {
        std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
        while (n > seen && !largest_allocation.compare_exchange_weak(seen, n)) {
        }
    }
    return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

// Every plain, array and nothrow form is replaced, so that memory from any of
// them is freed through the same malloc and free (a sanitizer checks the pairs;
// the over-aligned forms are left whole to the runtime, which pairs them itself).
void* operator new(std::size_t n) {
    // The throwing form must not return null, so a failed malloc becomes std::bad_alloc.
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
// The array form goes through the plain form and is measured the same way.
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace tessal_morphagene::testing;
namespace source = tessal_morphagene::inspect::source;
using report::ChunkKind;

namespace {

constexpr std::uint64_t mib = 1'048'576;

// Records every read the inspector makes.
class CountingSource final : public source::Source {
public:
    explicit CountingSource(const Bytes& bytes) : inner_(bytes) {}
    // Records the offset and length before forwarding, so that failed reads are counted too.
    std::expected<void, source::IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        reads.push_back({offset, buffer.size()});
        return inner_.read_at(offset, buffer);
    }
    std::uint64_t length() const override { return inner_.length(); }
    struct Read {
        std::uint64_t offset, length;
    };
    std::vector<Read> reads;

private:
    source::MemorySource inner_;
};

struct Outcome {
    std::expected<report::Inspection, tessal_morphagene::inspect::findings::Refusal> result;
    std::vector<CountingSource::Read> reads;
    std::size_t largest_allocation;
};

// Resets the maximum and measures only the walk itself; the reads are moved out once the walk is
// done.
Outcome inspect_counting(const Bytes& bytes) {
    CountingSource src(bytes);
    largest_allocation = 0;
    measuring = true;
    auto result = tessal_morphagene::inspect::walk::run(src);
    measuring = false;
    return {std::move(result), std::move(src.reads), largest_allocation.load()};
}

// Kinds whose bodies the walk reads, up to 1 MiB; other chunks are read only for a preview of up
// to 16 bytes.
bool interpreted(ChunkKind k) {
    return k == ChunkKind::Format || k == ChunkKind::Fact || k == ChunkKind::Cue || k == ChunkKind::List;
}

// Everything the report promises, whatever the file held.
void check_invariants(const Bytes& bytes, const Outcome& o, std::size_t allocation_limit) {
    // Every read stays within 1 MiB and within the file.
    ASSERT_LE(o.largest_allocation, allocation_limit);
    std::uint64_t total = 0;
    for (const auto& r : o.reads) {
        ASSERT_LE(r.length, mib);
        ASSERT_LE(r.offset + r.length, bytes.size());
        total += r.length;
    }
    // A refusal may read no more than the 12-byte RIFF header.
    if (!o.result) {
        ASSERT_LE(total, 12u);
        return;
    }
    const auto& i = *o.result;
    ASSERT_LE(i.chunks.size(), 1024u);
    // 1,024 kept findings plus one FindingsDropped, which may only come last.
    ASSERT_LE(i.findings.size(), 1025u);
    for (std::size_t k = 0; k + 1 < i.findings.size(); ++k)
        ASSERT_FALSE(std::holds_alternative<finding::FindingsDropped>(i.findings[k]));
    ASSERT_LE(i.labels.size(), 4096u);

    // The budget: the RIFF header, one header per chunk (and one more for a
    // chunk refused for its identifier), interpreted bodies and previews.
    std::uint64_t budget = 12 + 8;
    // For example, a 40-byte cue and a 1,000-byte data chunk allow 12 + 8 + (8 + 40) + (8 + 16) =
    // 92 bytes of reads.
    for (std::size_t k = 0; k < i.chunks.size(); ++k) {
        const auto& c = i.chunks[k];
        ASSERT_EQ(c.index, k);
        ASSERT_LE(c.present, c.size);
        budget += 8 + (interpreted(c.kind) ? std::min(c.present, mib) : std::min<std::uint64_t>(c.present, 16));
    }
    ASSERT_LE(total, budget);
    // No read may overlap the bytes of the sample body.
    if (i.data) {  // the samples are never read
        const std::uint64_t from = i.data->offset + 8, to = from + i.data->present;
        for (const auto& r : o.reads) ASSERT_TRUE(r.offset + r.length <= from || r.offset >= to);
    }
    if (i.markers) {
        const auto& m = *i.markers;
        for (std::size_t k = 0; k < m.boundaries.size(); ++k) {
            ASSERT_GT(m.boundaries[k], 0u);
            ASSERT_LT(m.boundaries[k], m.frames);
            if (k > 0) {
                ASSERT_GT(m.boundaries[k], m.boundaries[k - 1]);
            }
        }
        // Splices must tile the frames without gaps, starting at 0 and each ending after it
        // starts.
        std::uint64_t next = 0;
        for (const auto& s : m.splices) {
            ASSERT_EQ(s.start, next);
            ASSERT_GT(s.end, s.start);
            if (s.label) {
                // A label must index an existing entry of labels.
                ASSERT_LT(*s.label, i.labels.size());
            }
            next = s.end;
        }
        ASSERT_EQ(next, m.frames == 0 ? 0 : m.frames);
        ASSERT_EQ(m.splice_count, m.splices.size());
    }
}

// Exercises most interpreted paths at once: an extensible fmt, a fact agreeing with 40 frames,
// three cue points, labl, note and Latin-1 labels, an INFO list, and a three-byte chunk that needs
// a pad.
Bytes rich_file() {
    Bytes ext = fmt_body(0xFFFE, 2, 48000, 384000, 8, 32);
    put_u16(ext, 22);
    put_u16(ext, 32);
    put_u32(ext, 3);
    for (std::uint8_t x : {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}) ext.push_back(x);
    Bytes fact;
    put_u32(fact, 40);
    return Riff()
        .chunk("fmt ", ext)
        .chunk("fact", fact)
        .chunk("data", zero_samples(40))
        .chunk("cue ", cue_body({at(1, 10), at(2, 20), at(3, 30)}))
        .chunk("LIST", list_body("adtl", {label_entry(1, text_bytes("Kick")), label_entry(2, text_bytes("Caf\xc3\xa9"), "note"),
                                          label_entry(3, text_bytes("x\xe9y"))}))
        .chunk("LIST", list_body("INFO", {label_entry(0, text_bytes("Name"), "INAM")}))
        .chunk("odd!", text_bytes("abc"))
        .bytes();
}

}  // namespace

TEST(InspectRobustness, HugeClaimsAndManyChunks) {
    {  // the measurement itself sees a large allocation
        largest_allocation = 0;
        measuring = true;
        std::vector<std::uint8_t> big(300 * 1024);
        measuring = false;
        EXPECT_GE(largest_allocation.load(), big.size());
    }
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // A labl entry claiming 0xFFFFFFFF bytes while carrying only its cue id.
    Bytes lying_label;
    put_id(lying_label, "labl");
    put_u32(lying_label, 0xFFFFFFFF);
    put_u32(lying_label, 1);
    Riff many;
    // 4,096 empty chunks, four times max_chunks.
    for (int k = 0; k < 4096; ++k) many.chunk("tiny", {});
    Riff many_lists;
    // 600 lists of two entries give 1,200 entries.
    for (int k = 0; k < 600; ++k) many_lists.chunk("LIST", list_body("adtl", {label_entry(0, {}), label_entry(1, {})}));
    const Case cases[] = {
        {"data of 4 GiB", Riff().chunk("fmt ", float_stereo_fmt()).chunk_declared("data", 0xFFFFFFFF, Bytes(8, 0)).bytes()},
        {"fmt of 4 GiB", Riff().chunk_declared("fmt ", 0xFFFFFFFF, float_stereo_fmt()).bytes()},
        {"cue of 4 GiB", Riff().chunk_declared("cue ", 0xFFFFFFFF, cue_body({at(0, 1)})).bytes()},
        {"cue just under the limit", Riff().chunk_declared("cue ", 1'048'576, cue_body({at(0, 1)}, 43690)).bytes()},
        {"LIST of 4 GiB", Riff().chunk_declared("LIST", 0xFFFFFFFF, list_body("adtl", {})).bytes()},
        {"label of 4 GiB", Riff().chunk("LIST", list_body("adtl", {lying_label})).bytes()},
        {"cue count of 4 billion", Riff().chunk("cue ", cue_body({at(0, 1)}, 0xFFFFFFFF)).bytes()},
        {"RIFF size of 4 GiB", Riff().riff_size(0xFFFFFFFF).chunk("fmt ", float_stereo_fmt()).bytes()},
        {"odd chunk without pad, cut", Riff().chunk_declared("odd ", 0xFFFFFFFD, Bytes(3, 1), false).bytes()},
        {"4,096 tiny chunks", many.bytes()},
        {"1,200 list entries", many_lists.bytes()},
        {"duplicate everything",
         Riff().chunk("fmt ", float_stereo_fmt()).chunk("fmt ", float_stereo_fmt()).chunk("data", {}).chunk("data", {})
             .chunk("cue ", cue_body({})).chunk("cue ", cue_body({})).chunk("fact", Bytes(4, 0)).chunk("fact", {}).bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = inspect_counting(c.bytes);
        // Every hostile case must still produce a report, not a refusal, within the 256 KiB
        // allocation limit.
        ASSERT_TRUE(o.result) << o.result.error().debug();
        check_invariants(c.bytes, o, 256 * 1024);
    }
}

TEST(InspectRobustness, MutatedReelsAlwaysGiveAReportOrARefusal) {
    const std::vector<Bytes> seeds = {w1_reel(50, {7, 20, 33}), rich_file(), w1_reel(0, {})};
    // Values planted on fields, including sizes either side of the 1,048,576-byte interpreted
    // limit.
    const std::uint32_t interesting[] = {0, 1, 3, 4, 7, 8, 16, 17, 24, 28, 40, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFF8,
                                         1'048'576, 1'048'577};
    // A fixed seed makes each round reproducible from its number.
    std::mt19937_64 rng(0x5EED'7E55A1ull);
    // Returns 0 for n == 0, since a distribution over [0, n - 1] would be invalid there.
    auto pick = [&](std::uint64_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    std::uint64_t refused = 0, reported = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes b = seeds[pick(seeds.size())];
        const int mutations = 1 + static_cast<int>(pick(4));
        for (int m = 0; m < mutations; ++m) {
            switch (pick(6)) {
            case 0:  // flip one byte
                if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1 + pick(255));
                break;
            case 1:  // plant a telling number, often on a size field
                if (b.size() >= 4) {
                    // at is at most size - 4, so the four written bytes fit; half the time it is
                    // rounded down to a multiple of 4.
                    std::uint64_t at = pick(b.size() - 3);
                    if (pick(2) == 0) at &= ~std::uint64_t{3};
                    set_u32(b, at, interesting[pick(std::size(interesting))]);
                }
                break;
            case 2:  // cut the file
                // Any length from 0 up to the whole file.
                b.resize(pick(b.size() + 1));
                break;
            case 3: {  // insert stray bytes
                const std::uint64_t at = pick(b.size() + 1);
                Bytes junk(1 + pick(12));
                for (auto& x : junk) x = static_cast<std::uint8_t>(pick(256));
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
                break;
            }
            case 4: {  // repeat a slice at the end
                if (b.empty()) break;
                // The slice holds 1 to 64 bytes and ends within the file.
                const std::uint64_t from = pick(b.size()), len = 1 + pick(std::min<std::uint64_t>(64, b.size() - from));
                Bytes slice(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + len));
                b.insert(b.end(), slice.begin(), slice.end());
                break;
            }
            default:  // keep the RIFF size honest, so the walk goes deeper
                // Offset 4 holds the RIFF size, which counts the bytes after the first 8.
                if (b.size() >= 8) set_u32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
                break;
            }
        }
        const auto o = inspect_counting(b);
        (o.result ? reported : refused)++;
        check_invariants(b, o, 256 * 1024);
        // An ASSERT inside check_invariants returns only from that helper, so the round and size
        // are reported here and the loop stops at the first failure.
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "round " << round << ", file of " << b.size() << " bytes";
            return;
        }
    }
    // More than half the rounds must give a report, and at least one must be refused.
    EXPECT_GT(reported, 10000u);  // the mutations mostly leave a file worth walking
    EXPECT_GT(refused, 0u);
}
