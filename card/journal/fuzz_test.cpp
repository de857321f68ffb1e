// Seeded mutations of journals and plans: reading never crashes, refuses
// with a reason, and whatever it accepts writes and reads back alike.
#include "card/journal/store.hpp"
#include "card/journal/testing/files.hpp"
#include "card/plan/testing/plans.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

namespace tessal_card::journal::store::journal_fuzz_test {
namespace {

namespace event = record::event;
using plan::testing::digest_of;

// One journal line per sample record: a plan, a run and a write's steps through stopped, numbered
// from zero. Every round starts from a copy of these lines.
std::vector<std::string> valid_lines() {
    const auto plan = plan::testing::sample_plan();
    const record::Target one = record::Target::reel(*plan::slot::Slot::from_number(1));
    const std::vector<Record> records = {
        event::Plan{plan},
        event::Run{1, *plan::slot::Token::parse("0123456789ab")},
        event::Precondition{1, {{one, plan::types::Expected::absent(), plan::types::Expected::of(3, digest_of("x"))}},
                            {{"mg4.wav", digest_of("4"), std::nullopt}}},
        event::Staging{1, one, "tessal-tmp-1-0123456789ab.wav"},
        event::Staged{1, one, "tessal-tmp-1-0123456789ab.wav", 1000, digest_of("reel one")},
        event::Publishing{1, one, "tessal-tmp-1-0123456789ab.wav", record::Mode::Exclusive},
        event::ReadBack{1, one, digest_of("reel one"), true},
        event::Remounted{true, {}},
        event::Stopped{1, "a \"reason\""},
    };
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < records.size(); ++i) lines.push_back(*line(i, records[i]));
    return lines;
}

// The line with its JSON changed by `mutate` and its checksum made right
// again, so that the reader, not the checksum, meets the change.
std::string resealed(const std::string& line, const std::function<void(std::string&)>& mutate) {
    // The JSON is everything before the last tab; its checksum and line feed are dropped and
    // rebuilt. A line left without a tab by an earlier cut is taken whole.
    std::string json = line.substr(0, line.rfind('\t'));
    mutate(json);
    return json + "\t" + tessal_platform::sha256_hex(json) + "\n";
}

TEST(JournalFuzz, MutatedJournalsAreReadOrRefusedNeverMisread) {
    tessal_card::testing::TempDir dir;
    const auto lines = valid_lines();
    // Fixed seed: every run makes the same mutations, so a failure reproduces.
    std::mt19937 random(2207);
    // JSON punctuation, digits, the letters of the literals, a tab, a line feed and bytes outside
    // ASCII.
    const std::string noise = "{}[]\",:\\\t\n 0123456789-.eE+nulltruefalse\x01\xff\xc3";
    const auto path = dir / "j.journal";
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> journal = lines;
        // One to three changes per round, each on a randomly chosen line.
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int c = 0; c < changes; ++c) {
            auto& target = journal[random() % journal.size()];
            // A random position within s; 0 for an empty string, since modulo zero is undefined.
            auto at = [&](const std::string& s) { return s.empty() ? 0 : random() % s.size(); };
            switch (random() % 8) {
            // A single flipped bit with the old checksum left in place.
            case 0: target[at(target)] ^= static_cast<char>(1 << (random() % 8)); break;  // checksum catches it
            case 1: target = resealed(target, [&](std::string& j) { j[at(j)] = noise[random() % noise.size()]; }); break;
            case 2: target = resealed(target, [&](std::string& j) { j.erase(at(j), random() % 40); }); break;
            case 3: target = resealed(target, [&](std::string& j) { j.insert(at(j), 1, noise[random() % noise.size()]); }); break;
            // Duplicates a line and inserts the copy before a random position.
            case 4: journal.insert(journal.begin() + random() % journal.size(), journal[random() % journal.size()]); break;
            case 5: journal.erase(journal.begin() + random() % journal.size()); break;
            // Up to 299 opening brackets, for nesting deeper than the reader may accept.
            case 6: target = resealed(target, [&](std::string& j) { j.insert(at(j), std::string(random() % 300, '[')); }); break;
            default: target.resize(at(target)); break;  // a torn or short line
            }
            // Removing lines can empty the journal; one empty line keeps the next random() %
            // journal.size() from dividing by zero.
            if (journal.empty()) journal.push_back("");
        }
        std::string bytes;
        for (const auto& l : journal) bytes += l;
        // Through a file now and then; the rest straight from memory, past
        // the same checks.
        std::expected<JournalRead, JournalError> read = std::unexpected(JournalError{});
        // Rounds 0, 100, …, 2900, 30 in all, go through a real file.
        if (round % 100 == 0) {
            testing::write_file(path, bytes);
            read = read_file(path);
        } else {
            read = read_bytes(bytes, path, std::nullopt);
        }
        if (!read) {
            // A refusal must carry a reason, never an empty text.
            EXPECT_FALSE(read.error().text().empty());
            continue;
        }
        ++accepted;
        // What was accepted writes and reads back to the same records.
        std::string again = *line(0, event::Plan{read->plan});
        for (std::size_t i = 0; i < read->records.size(); ++i) again += *line(i + 1, read->records[i]);
        // The re-read is given the id the first read reported.
        auto back = read_bytes(again, path, read->id);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->plan, read->plan);
        EXPECT_EQ(back->records, read->records);
    }
    // At least one mutated journal must be accepted, or the round-trip checks never ran.
    EXPECT_GT(accepted, 0);
}

TEST(JournalFuzz, MutatedPlansAreReadOrRefused) {
    const std::string bytes = *plan::testing::sample_plan().canonical();
    std::mt19937 random(2208);
    const std::string noise = "{}[]\",:\\ 0123456789-.eE+nul\x01\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string text = bytes;
        for (int c = 1 + static_cast<int>(random() % 4); c > 0; --c) {
            // text is never empty here, since an emptied text is replaced by "{" below.
            const std::size_t at = random() % text.size();
            if (random() % 2)
                text[at] = noise[random() % noise.size()];
            else
                text.erase(at, 1 + random() % 8);
            if (text.empty()) text = "{";
        }
        auto plan = plan::types::read_plan(std::string_view(text));
        if (!plan) continue;
        // Whatever read_plan accepts must encode again and read back equal.
        auto canonical = plan->canonical();
        ASSERT_TRUE(canonical);
        auto again = plan::types::read_plan(std::string_view(*canonical));
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(*again, *plan);
    }
}

TEST(JournalFuzz, AnEndlessJournalIsReadNoFurtherThanTheLimitAndOneByte) {
    tessal_card::testing::TempDir dir;
    const auto fifo = dir / "endless.journal";
    // A named pipe never reaches end of file while the writer keeps writing, so only the reader's
    // limit can stop the read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    std::uint64_t written = 0;
    int capacity = 0;
    std::thread writer([&] {
        // Opening for writing blocks until read_file opens the other end.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        // How much the pipe buffers; this bounds how far the writer can get ahead of the reader.
        capacity = ::fcntl(fd, F_GETPIPE_SZ);
        const std::string chunk(4096, 'x');
        // Stops at 64 MiB, so the thread also ends if the reader takes more than its limit.
        while (written < (64ull << 20)) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0) break;
            written += static_cast<std::uint64_t>(n);
        }
        ::close(fd);
    });
    // Must stop and close the pipe itself, or join() below would wait until the 64 MiB are
    // written.
    auto read = read_file(fifo);
    writer.join();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "the journal is damaged at line 0: larger than 16777216 bytes");
    ASSERT_GT(capacity, 0);
    // The writer can outrun the reader by at most what the pipe buffers, so the written total
    // stays within the limit, one byte and the capacity.
    EXPECT_LE(written, largest_journal + 1 + static_cast<std::uint64_t>(capacity));
}

}  // namespace
}  // namespace tessal_card::journal::store::journal_fuzz_test
