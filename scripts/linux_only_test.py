#!/usr/bin/env python3
"""What scripts/linux_only finds in a piece of source, and what it passes by:
names in code are found; the same names in comments and string literals, in
longer identifiers, and the one-argument pthread_setname_np are not; paths are
found in literals however they are written."""
import importlib.machinery
import importlib.util
import pathlib
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "linux_only"
loader = importlib.machinery.SourceFileLoader("linux_only", str(SCRIPT))
spec = importlib.util.spec_from_loader("linux_only", loader)
linux_only = importlib.util.module_from_spec(spec)
loader.exec_module(linux_only)

# (source, the names found in it)
CASES = [
    ("int fds[2]; ::pipe2(fds, O_CLOEXEC);", ["pipe2"]),
    ("(void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);", ["posix_fadvise", "POSIX_FADV_DONTNEED"]),
    ("syscall(SYS_pidfd_open, pid, 0);", ["SYS_pidfd_open"]),
    ("return st.st_mtim;", ["st_mtim"]),
    ("open_file(path, O_PATH);", ["O_PATH"]),
    ("pthread_setname_np(pthread_self(), name);", ["pthread_setname_np"]),
    ("pthread_setname_np(name.substr(0, 15).c_str());", []),
    ("#include <sys/statfs.h>\n#include <linux/fs.h>\n#include <sys/stat.h>", ["<sys/statfs.h>", "<linux/fs.h>"]),
    ('auto text = read_all("/proc/self/mountinfo");', ["/proc"]),
    ('auto text = read_all("/pr" "oc/self/mountinfo");', ["/proc"]),
    ('auto text = read_all(R"(/sys/block)");', ["/sys"]),
    ('if (type == "vfat") return 0x65735546;', ['"vfat"', "0x65735546"]),
    # Passed by: comments, texts, longer names, and Linux's names as parts of paths.
    ("// ::pipe2(fds, O_CLOEXEC) would do on Linux\n/* getrandom,\n   renameat2 */", []),
    ('error("pipe2 failed: " + why); auto p = "folder/proc/x";', []),
    ("open(p, O_RDONLY | O_DIRECTORY); int my_pipe2 = 0; probe::statfs(p); x.pipe2_count;", []),
    # Literals that a naive reading would end too early or too late.
    ('auto s = R"x(a )" pipe2 "( b)x"; ::getrandom(b, n, 0);', ["getrandom"]),
    ("char q = '\"'; ::renameat2(a, b, c, d, 0);", ["renameat2"]),
    ("const long n = 20'260'101; ::getrandom(b, n, 0); char c = '\\'';", ["getrandom"]),
    ('auto s = "a \\" // pipe2"; ::pipe2(f, 0);', ["pipe2"]),
]


class Findings(unittest.TestCase):
    def test_names_found_and_passed_by(self):
        for source, names in CASES:
            with self.subTest(source=source):
                self.assertEqual([name for _, name, _ in linux_only.findings(source)], names)

    def test_lines_are_counted_past_comments_and_literals(self):
        source = ('/* one\n   two */\n// three \\\n four\nauto s = R"(five\nsix)";\nauto t = "seven\\\n'
                  'eight";\n::pipe2(f, 0);\nint x = st.st_mtim;\n')
        self.assertEqual([(line, name) for line, name, _ in linux_only.findings(source)], [(9, "pipe2"), (10, "st_mtim")])

    def test_product_code_leaves_out_tests_tools_and_the_linux_bodies(self):
        files = {str(p.relative_to(linux_only.ROOT)) for p in linux_only.product_files()}
        self.assertIn("card/volume/child.cpp", files)
        self.assertIn("platform/processes.hpp", files)
        self.assertIn("host/main.cpp", files)
        for left_out in ("platform/processes_linux.cpp", "platform/random_test.cpp", "platform/testing/tmpfs.hpp",
                         "tools/diskutil/process.cpp", "card/tests/outside_tools_test.cpp"):
            self.assertNotIn(left_out, files)
        self.assertFalse([f for f in files if f.startswith(("tools/", "bench/", "tests/"))])


if __name__ == "__main__":
    unittest.main()
