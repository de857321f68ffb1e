// Mutated canonical files: bytes flipped, cuts, members moved, numbers
// grown, parts repeated. The reader must give a project or a refusal, never
// crash, never allocate far beyond the file; what it accepts must be a fixed
// point of the writer.
#include "store/projects/manifest.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "platform/json.hpp"
#include "store/projects/testing/base_file.hpp"
#include "store/projects/testing/generate.hpp"

namespace tessal_store::projects::manifest_fuzz_test {
namespace {

using namespace testing;

const std::filesystem::path folder = "/p/Song.tessal";

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    std::string operator()(std::string text) {
        const int kinds = below(10) < 7 ? 1 : 2 + static_cast<int>(below(2));
        for (int k = 0; k < kinds && !text.empty(); ++k) {
            switch (below(7)) {
                case 0: flip(text); break;
                case 1: text.resize(below(text.size())); break;
                case 2: text.erase(below(text.size()), 1 + below(40)); break;
                case 3: grow_number(text); break;
                case 4: move_member(text); break;
                case 5: repeat(text); break;
                default: nest(text); break;
            }
        }
        return text;
    }

private:
    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    void flip(std::string& text) {
        for (std::size_t i = 0, n = 1 + below(4); i < n; ++i) {
            char& c = text[below(text.size())];
            static constexpr std::string_view swaps = "0123456789abcdefA{}[]\":,-e.\\ \n\x01\x80\xff";
            c = below(3) == 0 ? static_cast<char>(c ^ (1 << below(8))) : swaps[below(swaps.size())];
        }
    }

    void grow_number(std::string& text) {
        static const char* grown[] = {"18446744073709551615", "18446744073709551616", "99999999999999999999999999",
                                      "4294967296", "65536", "-1", "-0", "1e999", "0.5", "0", "00", "8388609", "256"};
        for (int tries = 0; tries < 20; ++tries) {
            const std::size_t at = below(text.size());
            if (text[at] < '0' || text[at] > '9') continue;
            std::size_t start = at, end = at;
            while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            text.replace(start, end - start, grown[below(std::size(grown))]);
            return;
        }
    }

    // Moves one member of a random object to its end, through the parser.
    void move_member(std::string& text) {
        auto parsed = tessal_platform::json::parse_ordered(text);
        if (!parsed) return;
        std::vector<tessal_platform::json::Ordered*> objects;
        std::vector<tessal_platform::json::Ordered*> stack{&*parsed};
        while (!stack.empty()) {
            auto* v = stack.back();
            stack.pop_back();
            if (v->is_object() && v->size() > 1) objects.push_back(v);
            if (v->is_structured())
                for (auto& child : *v) stack.push_back(&child);
        }
        if (objects.empty()) return;
        auto& object = *objects[below(objects.size())];
        auto it = object.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(below(object.size())));
        const std::string key = it.key();
        auto value = it.value();
        object.erase(key);
        object[key] = std::move(value);
        text = parsed->dump() + "\n";
    }

    void repeat(std::string& text) {
        const std::size_t start = below(text.size());
        const std::string part = text.substr(start, 1 + below(200));
        text.insert(below(text.size()), part);
    }

    void nest(std::string& text) {
        const std::size_t depth = 1 + below(300);
        const std::size_t at = text.find(":", below(text.size()));
        if (at == std::string::npos) return;
        text.insert(at + 1, std::string(depth, '[') + "1" + std::string(depth, ']') + ",\"x\":");
    }

    std::mt19937_64 random_;
};

// The address space now, with the heap's free top given back first.
std::uint64_t address_space_bytes() {
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A sanitizer reserves address space of its own past any such cap: there the
// sanitizer itself watches the reads.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool capped = false;
#else
constexpr bool capped = true;
#endif

void cap_address_space(rlim_t bytes) {
    const rlimit limit{bytes, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
}

// Runs in a child process whose address space may grow by at most a small
// multiple of each file, so an allocation sized by a number in the file ends
// it. Answers the number of faults found.
int fuzz(std::uint64_t seeds, int per_seed) {
    int faults = 0;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        Shape shape;
        shape.sources = 1 + static_cast<int>(seed % 4);
        shape.reels = 1 + static_cast<int>(seed % 3);
        const std::string canonical = seed == 1 ? base_file()
                                                : *encode_manifest(Generator(seed).project(shape, folder), seed, folder);
        Mutator mutate(seed);
        for (int n = 0; n < per_seed; ++n) {
            const std::string file = mutate(canonical);
            if (capped) cap_address_space(address_space_bytes() + 16 * file.size() + (4u << 20));
            auto read = decode_manifest(file, folder);
            if (capped) cap_address_space(RLIM_INFINITY);
            if (read) {
                auto again = encode_manifest(read->project, read->revision, folder);
                if (!again || *again != file) {
                    std::fprintf(stderr, "seed %llu mutation %d: accepted but not a fixed point\n",
                                 static_cast<unsigned long long>(seed), n);
                    ++faults;
                }
            }
        }
    }
    return faults;
}

TEST(ManifestFuzz, MutatedFilesAreReadOrRefusedWithinBoundedMemory) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int faults = 1;
        try {
            faults = fuzz(40, 60);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "exception: %s\n", e.what());
        }
        std::fflush(stderr);
        ::_exit(faults == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the reader crashed (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tessal_store::projects::manifest_fuzz_test
