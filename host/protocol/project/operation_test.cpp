// The project reader: what it decodes, and the JSON reader's words for what
// it refuses (the frame never sends these words; it answers a refused read
// with its own fixed text).
#include "host/protocol/project/operation.hpp"

#include <gtest/gtest.h>

namespace project_operation_test {

using namespace tessal_host::protocol::project;
using namespace tessal_host;
namespace json = tessal_platform::json;

namespace {

// Both helpers dereference the result of make, so they are only given text that make accepts.
// Cases that need a refused path or label are written as raw JSON instead.
text::HostPath path(const std::string& s) { return *text::HostPath::make(s); }
text::Label label(const std::string& s) { return *text::Label::make(s); }

// Parses first and dereferences the parse, so every case text must be well-formed JSON. The
// refusals checked below therefore all come from read_operation, not from the parser.
std::expected<Operation, std::string> read(const std::string& text) { return read_operation(*json::parse(text)); }
// Reads a bare reel change: the object found under `change` in a `project.reel` operation, with no
// `op` member.
std::expected<reels::ReelChange, std::string> change(const std::string& text) {
    return reels::read_change(*json::parse(text));
}

// The tail of the unknown-variant refusal lists all fifteen operation names in this exact order,
// so adding, renaming or reordering an operation changes the expected text.
const std::string all_ops =
    "one of `project.state`, `project.save`, `project.save_as`, `project.new`, `project.open`, `project.recover`, "
    "`project.collect`, `project.search`, `project.relink`, `project.accept`, `project.sources`, `project.job`, "
    "`project.cancel`, `project.reels`, `project.reel`";
// The whole refusal for a bad folder. It requires 1 to 1024 bytes with `/` as the first byte and
// no character in the two excluded control ranges, and it is the same text whatever the offending
// value.
const std::string host_path_words =
    "HostPath must be 1 to 1024 bytes of UTF-8 matching ^/[^\\u0000-\\u001f\\u007f-\\u009f]*$";
// Unlike paths, labels allow zero bytes and any first character; they have a 255-byte ceiling and
// the same excluded ranges.
const std::string label_words = "Label must be 0 to 255 bytes of UTF-8 matching ^[^\\u0000-\\u001f\\u007f-\\u009f]*$";

}  // namespace

// Members are matched by name, so `op` may come first, last or between the others. 4294967295
// reads as the largest u32. `sources` reads counts 0 and 129 because the reader checks only their
// type; run refuses both later.
TEST(ProjectOperations, EachOperationReadsWithItsMembersInAnyOrder) {
    const std::pair<std::string, Operation> cases[] = {
        {R"({"op":"project.state"})", op::State{}},
        {R"({"op":"project.save"})", op::Save{}},
        {R"({"folder":"/Users/m/Take.tessal","op":"project.save_as"})", op::SaveAs{path("/Users/m/Take.tessal")}},
        {R"({"op":"project.new","keep":"discard_autosave"})", op::New{wire::Keep::discard_autosave}},
        {R"({"folder":"/a","op":"project.open"})", op::Open{path("/a")}},
        {R"({"op":"project.recover","choice":"keep_saved"})", op::Recover{wire::Choice::keep_saved}},
        {R"({"op":"project.collect","destination":"/b"})", op::Collect{path("/b")}},
        {R"({"op":"project.search","folder":"/"})", op::Search{path("/")}},
        {R"({"op":"project.relink","source":4294967295})", op::Relink{4294967295u}},
        {R"({"op":"project.accept","source":0})", op::Accept{0}},
        {R"({"count":129,"op":"project.sources","start":0})", op::Sources{0, 129}},
        {R"({"op":"project.sources","start":4294967295,"count":0})", op::Sources{4294967295u, 0}},
        {R"({"op":"project.job","job":7})", op::Job{7}},
        {R"({"op":"project.cancel","job":0})", op::Cancel{0}},
        {R"({"op":"project.reels"})", op::Reels{}},
        {R"({"op":"project.reel","change":{"reel":2,"change":"remove"}})", op::Reel{reels::change::Remove{2}}},
    };
    // ASSERT stops at the first text that fails to read and prints the reader's words. EXPECT_EQ
    // compares the whole decoded Operation.
    for (const auto& [text, expected] : cases) {
        auto got = read(text);
        ASSERT_TRUE(got) << text << ": " << got.error();
        EXPECT_EQ(*got, expected) << text;
    }
}

TEST(ProjectOperations, RefusalsCarryTheJsonReadersWords) {
    // One slash plus 1024 letters makes 1025 bytes, one past the HostPath limit.
    const std::string long_path = "/" + std::string(1024, 'a');
    // A non-object top level fails on type. A missing `op` is reported even when other members are
    // present, and variant names are matched case-sensitively. 4294967296 is refused as a value,
    // while 1.5 and "3" are refused as the wrong type, so nothing is coerced. The last case shows
    // a refusal from the nested reel change passed up word for word.
    const std::pair<std::string, std::string> cases[] = {
        {R"("project.state")", R"(invalid type: string "project.state", expected internally tagged enum Operation)"},
        {R"(null)", "invalid type: null, expected internally tagged enum Operation"},
        {R"({})", "missing field `op`"},
        {R"({"folder":"/a"})", "missing field `op`"},
        {R"({"op":"project.Save"})", "unknown variant `project.Save`, expected " + all_ops},
        {R"({"op":"project.save","x":1})", "unknown field `x`, there are no fields"},
        {R"({"op":"project.reels","reel":1})", "unknown field `reel`, there are no fields"},
        {R"({"op":"project.open","Folder":"/a"})", "unknown field `Folder`, expected `folder`"},
        {R"({"op":"project.sources","begin":0,"count":1})", "unknown field `begin`, expected `start` or `count`"},
        {R"({"op":"project.sources"})", "missing field `start`"},
        {R"({"op":"project.sources","start":0})", "missing field `count`"},
        {R"({"op":"project.sources","count":1})", "missing field `start`"},
        {R"({"op":"project.relink","source":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"op":"project.relink","source":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"op":"project.relink","source":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"op":"project.job","job":"3"})", R"(invalid type: string "3", expected u32)"},
        {R"({"op":"project.open","folder":"relative"})", host_path_words},
        {R"({"op":"project.open","folder":")" + long_path + R"("})", host_path_words},
        {R"({"op":"project.open","folder":3})", "invalid type: integer `3`, expected a string"},
        {R"({"op":"project.new","keep":"Keep_autosave"})",
         "unknown variant `Keep_autosave`, expected `keep_autosave` or `discard_autosave`"},
        {R"({"op":"project.recover","choice":"discard"})", "unknown variant `discard`, expected `recover` or `keep_saved`"},
        {R"({"op":"project.recover","choice":true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"op":"project.new"})", "missing field `keep`"},
        {R"({"op":"project.reel","change":{"change":"new","reel":1}})", "unknown field `reel`, there are no fields"},
    };
    // Each refused text must yield no Operation and exactly these words.
    for (const auto& [text, words] : cases) {
        auto got = read(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error(), words) << text;
    }
}

// Covers each of the six change kinds, both ends of the u32 reel number, and both ends of the 0 to
// 255 byte name.
TEST(ProjectReelChanges, ReadOrRefusedWithTheJsonReadersWords) {
    const std::pair<std::string, reels::ReelChange> read_cases[] = {
        {R"({"change":"new"})", reels::change::New{}},
        {R"({"change":"restore"})", reels::change::Restore{}},
        {R"({"reel":2,"change":"remove"})", reels::change::Remove{2}},
        {R"({"change":"choose","reel":4294967295})", reels::change::Choose{4294967295u}},
        {R"({"change":"duplicate","reel":0})", reels::change::Duplicate{0}},
        {R"({"change":"rename","reel":1,"name":""})", reels::change::Rename{1, label("")}},
        {R"({"change":"rename","reel":1,"name":")" + std::string(255, 'n') + R"("})",
         reels::change::Rename{1, label(std::string(255, 'n'))}},
    };
    for (const auto& [text, expected] : read_cases) {
        auto got = change(text);
        ASSERT_TRUE(got) << text << ": " << got.error();
        EXPECT_EQ(*got, expected) << text;
    }

    // A kind without members refuses any member, even one set to null, while a kind with members
    // names the ones it expects. The `choose` case with only `x` shows that an unknown member is
    // reported ahead of a missing `reel`. 256 bytes is one past the label limit, and tab and
    // U+0085 fall inside the excluded control ranges.
    const std::pair<std::string, std::string> refused[] = {
        {R"([])", "invalid type: sequence, expected internally tagged enum ReelChange"},
        {R"({"reel":1})", "missing field `change`"},
        {R"({"change":"Choose","reel":1})",
         "unknown variant `Choose`, expected one of `choose`, `new`, `duplicate`, `rename`, `remove`, `restore`"},
        {R"({"change":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"change":"new","reel":1})", "unknown field `reel`, there are no fields"},
        {R"({"change":"restore","x":null})", "unknown field `x`, there are no fields"},
        {R"({"change":"choose","reel":1,"x":2})", "unknown field `x`, expected `reel`"},
        {R"({"change":"choose","x":2})", "unknown field `x`, expected `reel`"},
        {R"({"change":"rename","reel":1,"title":"a"})", "unknown field `title`, expected `reel` or `name`"},
        {R"({"change":"rename","reel":1})", "missing field `name`"},
        {R"({"change":"rename"})", "missing field `reel`"},
        {R"({"change":"remove","reel":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"change":"remove","reel":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"change":"remove","reel":"3"})", R"(invalid type: string "3", expected u32)"},
        {R"({"change":"remove","reel":3.0})", "invalid type: floating point `3.0`, expected u32"},
        {R"({"change":"remove","reel":null})", "invalid type: null, expected u32"},
        {R"({"change":"rename","reel":1,"name":5})", "invalid type: integer `5`, expected a string"},
        {R"({"change":"rename","reel":1,"name":")" + std::string(256, 'n') + R"("})", label_words},
        {R"({"change":"rename","reel":1,"name":"a\tb"})", label_words},
        {R"({"change":"rename","reel":1,"name":"a\u0085"})", label_words},
        // `name` stands before `reel`, so its words come first.
        {R"({"change":"rename","name":"\u0001","reel":"3"})", label_words},
    };
    for (const auto& [text, words] : refused) {
        auto got = change(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error(), words) << text;
    }
}

}  // namespace project_operation_test
