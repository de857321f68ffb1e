// Plans and journals as tools that are not ours see them: Python's JSON
// writer, sha256sum, cut and strace.
#include "card/journal/store.hpp"
#include "card/journal/testing/files.hpp"
#include "card/plan/testing/plans.hpp"
#include "tests/support/strace.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace tessal_card::outside_tools_test {
namespace {

namespace fs = std::filesystem;
using tessal_card::testing::read_file;
using tessal_card::testing::TempDir;
using tessal_card::testing::write_file;
using tessal_testing::run_program;

// Path of the walk tool, fixed at build time. The tests drive it through its canonical, create and
// append commands.
const std::string walk = TESSAL_CARD_WALK;

// Wraps a path in single quotes so that bash does not split it or expand anything in it.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Runs through bash -c so that pipes and redirections in the command work.
tessal_testing::ProgramRun shell(const std::string& command) { return run_program({"/bin/bash", "-c", command}); }

// Takes the sample plan and fills a few string and number fields from the seeded generator. The
// same seed gives the same sequence of plans.
plan::types::WritePlan seeded_plan(std::mt19937& random) {
    // The alphabet holds a quote, a backslash, a tab, control bytes, DEL, a slash, and two-byte
    // and four-byte UTF-8 sequences. Each of these must survive escaping and unescaping.
    const std::string alphabet[] = {"a", "\"", "\\", "\t", "\x01", "\x1f", "\x7f", "/", "\xc3\xa9", "\xf0\x9f\x8e\xb5", "Z"};
    // The length is drawn from 0 to `most`, so empty strings occur too.
    auto text = [&](std::size_t most) {
        std::string out;
        for (std::size_t i = random() % (most + 1); i > 0; --i) out += alphabet[random() % std::size(alphabet)];
        return out;
    };
    auto plan = plan::testing::sample_plan();
    plan.volume.uuid = text(10);
    // Up to 2^32 - 1 from mt19937, negated, so large negative values are exercised.
    plan.space.final_change = -static_cast<std::int64_t>(random());
    // std::get throws unless the sample plan's first target has File content and its sixth line is
    // Untouched.
    std::get<plan::types::content::File>(plan.targets[0].new_file.content).path = "/" + text(16);
    plan.targets[2].edits[0].old_value = text(4);
    std::get<plan::types::line::Untouched>(plan.lines[5]).path = text(8);
    return plan;
}

// Each of 12 plans is reformatted by Python. Our tool must turn the result back into the exact
// canonical bytes, followed by their SHA-256, which must also be the plan id.
TEST(OutsideTools, PlansWrittenByPythonReadBackToTheSameBytesAndId) {
    TempDir dir;
    std::mt19937 random(1307);
    for (int round = 0; round < 12; ++round) {
        const auto plan = seeded_plan(random);
        const std::string bytes = *plan.canonical();
        write_file(dir / "plan.json", bytes);
        // Sorted members, indentation, and every non-ASCII character and
        // control byte as a \u escape.
        const auto python = shell("/usr/bin/python3 -c 'import json,sys; "
                                  "print(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), "
                                  "ensure_ascii=True, sort_keys=True, indent=1))' " +
                                  quoted((dir / "plan.json").string()) + " > " + quoted((dir / "other.json").string()));
        ASSERT_EQ(python.status, 0) << python.err;
        // The Python text must differ from the canonical one. Otherwise the tool would only copy
        // bytes through and the round trip would prove nothing.
        ASSERT_NE(read_file(dir / "other.json"), bytes);
        const auto ours = shell(quoted(walk) + " canonical < " + quoted((dir / "other.json").string()));
        ASSERT_EQ(ours.status, 0) << ours.err;
        // cut keeps the 64 hex digits and drops the file name that sha256sum appends.
        const auto sum = shell("/usr/bin/sha256sum " + quoted((dir / "plan.json").string()) + " | /usr/bin/cut -c1-64");
        EXPECT_EQ(ours.out, bytes + "\n" + sum.out);
        EXPECT_EQ(sum.out, plan.id()->to_hex() + "\n");
    }
}

// Every line's checksum, by cut and sha256sum: one "ok" or "bad" per line.
std::string checked_by_tools(const fs::path& journal) {
    // For each line, the first tab-separated field, with its newline stripped, is hashed and
    // compared with the second field. wc -l counts newlines, so a final line without one is not
    // checked.
    const std::string script =
        "f=" + quoted(journal.string()) + "; n=$(/usr/bin/wc -l < \"$f\"); for i in $(/usr/bin/seq 1 $n); do "
        "a=$(/usr/bin/sed -n \"${i}p\" \"$f\" | /usr/bin/cut -f1 | /usr/bin/tr -d '\\n' | /usr/bin/sha256sum | /usr/bin/cut -c1-64); "
        "b=$(/usr/bin/sed -n \"${i}p\" \"$f\" | /usr/bin/cut -f2); "
        "if [ \"$a\" = \"$b\" ]; then echo ok; else echo bad; fi; done";
    return shell(script).out;
}

// The journal made by create gets one line, then three appended records. All four checksums must
// agree with the outside tools.
TEST(OutsideTools, EveryJournalLineChecksByCutAndSha256sum) {
    TempDir dir;
    const auto plan = plan::testing::sample_plan();
    const auto id = plan.id()->to_hex();
    write_file(dir / "plan.json", *plan.canonical());
    write_file(dir / "records",
               "{\"event\":\"run\",\"run\":1,\"token\":\"0123456789ab\"}\n"
               "{\"event\":\"precondition\",\"run\":1,\"changed\":[]}\n"
               "{\"event\":\"stopped\",\"run\":1,\"reason\":\"a \\\"quoted\\\"\\ttab and \\u00e9\"}\n");
    const std::string journals = (dir / "journals").string();
    auto created = shell(quoted(walk) + " create " + quoted(journals) + " < " + quoted((dir / "plan.json").string()));
    ASSERT_EQ(created.status, 0) << created.err;
    auto appended = shell(quoted(walk) + " append " + quoted(journals) + " " + id + " < " + quoted((dir / "records").string()));
    ASSERT_EQ(appended.status, 0) << appended.err;
    EXPECT_EQ(appended.out, "next 4\n");
    const fs::path journal = fs::path(journals) / (id + ".journal");
    EXPECT_EQ(checked_by_tools(journal), "ok\nok\nok\nok\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(journals)) names.push_back(entry.path().filename().string());
    // Only the journal remains in the folder, with no leftover temporary.
    EXPECT_EQ(names, std::vector<std::string>{id + ".journal"});

    // A flipped byte is caught by the tools too.
    std::string bytes = read_file(journal);
    // Changes the first "quoted", which the expectation places in the fourth line's first field.
    // Only that line's hash stops matching.
    bytes[bytes.find("quoted")] = 'Q';
    write_file(journal, bytes);
    EXPECT_EQ(checked_by_tools(journal), "ok\nok\nok\nbad\n");
}

// The calls strace saw on the journal's files and folder, one a line, with
// descriptors and paths named.
struct Trace {
    // Entries look like "write journal" or "link journal-new journal".
    std::vector<std::string> calls;
};

// Runs the command under strace, following child processes. It keeps only the calls on the
// journals folder and its files, naming each by the text after the last dot of its path.
Trace traced(const std::string& command, const fs::path& trace_file, const std::string& journals) {
    const auto run = shell(tessal_testing::strace_command(
        "-f -qq -e trace=openat,write,fsync,fdatasync,link,linkat,unlink,unlinkat,rename,renameat,renameat2,close -o " +
        quoted(trace_file.string()) + " " + command));
    EXPECT_EQ(run.status, 0) << run.err;
    // Descriptors are named by what they were opened on, under the journals folder only.
    std::map<std::string, std::string> named;
    Trace trace;
    std::istringstream in(read_file(trace_file));
    std::string line;
    const std::regex opened(R"re(openat\(AT_FDCWD, "([^"]*)".*\) = (\d+))re");
    const std::regex on_fd(R"re((write|fsync|fdatasync|close)\((\d+))re");
    const std::regex paths(R"re((link|unlink|rename)\("([^"]*)"(?:, "([^"]*)")?)re");
    const std::regex at_paths(R"re((linkat|unlinkat|renameat2?)\(AT_FDCWD, "([^"]*)"(?:, AT_FDCWD, "([^"]*)")?)re");
    auto short_name = [&](const std::string& path) -> std::optional<std::string> {
        if (path == journals) return std::string("folder");
        // For example, "<folder>/<id>.journal-new" becomes "journal-new".
        if (path.starts_with(journals + "/")) return path.substr(path.rfind('.') + 1);
        return std::nullopt;
    };
    for (; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, opened)) {
            // Opens outside the journals folder are never named, so later calls on those
            // descriptors are skipped.
            if (auto name = short_name(m[1])) named[m[2]] = *name;
        } else if (std::regex_search(line, m, on_fd)) {
            auto at = named.find(m[2]);
            if (at == named.end()) continue;
            if (m[1] == "close") {
                named.erase(at);
                continue;
            }
            trace.calls.push_back(std::string(m[1]) + " " + at->second);
        } else if (std::regex_search(line, m, paths) || std::regex_search(line, m, at_paths)) {
            // A call on no path of the journals folder is not the journal's (a
            // sanitizer's runtime removes files of its own).
            std::string call = m[1];
            bool on_journals = false;
            // Groups 2 and 3 hold the paths. An unmatched second path is left out, and a path
            // outside the folder shows as "?".
            for (std::size_t i = 2; i < m.size(); ++i) {
                if (!m[i].matched) continue;
                const auto name = short_name(m[i]);
                on_journals = on_journals || name.has_value();
                call += " " + name.value_or("?");
            }
            if (on_journals) trace.calls.push_back(call);
        }
    }
    return trace;
}

TEST(OutsideTools, StraceSeesEveryLineFlushedAndTheJournalLinkedBeforeTheFolderIsFlushed) {
    // Skipped where strace cannot trace even a trivial program.
    if (shell("/usr/bin/strace -o /dev/null /bin/true").status != 0) GTEST_SKIP() << "strace cannot trace here";
    TempDir dir;
    const auto plan = plan::testing::sample_plan();
    const auto id = plan.id()->to_hex();
    write_file(dir / "plan.json", *plan.canonical());
    write_file(dir / "records",
               "{\"event\":\"run\",\"run\":1,\"token\":\"0123456789ab\"}\n"
               "{\"event\":\"precondition\",\"run\":1,\"changed\":[]}\n"
               "{\"event\":\"written\",\"run\":1}\n");
    const std::string journals = (dir / "journals").string();
    fs::create_directories(journals);
    const auto created = traced(quoted(walk) + " create " + quoted(journals) + " < " + quoted((dir / "plan.json").string()),
                                dir / "create.trace", journals);
    // The journal gets its final name only after its bytes are flushed. The folder is flushed only
    // after the link and the removal of the temporary name.
    EXPECT_EQ(created.calls, (std::vector<std::string>{"write journal-new", "fsync journal-new", "link journal-new journal",
                                                        "unlink journal-new", "fsync folder"}));
    const auto appended = traced(quoted(walk) + " append " + quoted(journals) + " " + id + " < " +
                                     quoted((dir / "records").string()),
                                 dir / "append.trace", journals);
    // Each record is written and flushed before the next is written, one pair per record.
    EXPECT_EQ(appended.calls, (std::vector<std::string>{"write journal", "fsync journal", "write journal", "fsync journal",
                                                         "write journal", "fsync journal"}));
}

}  // namespace
}  // namespace tessal_card::outside_tools_test
