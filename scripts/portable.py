#!/usr/bin/env python3
"""Compiles every source of the tree without linking with clang-16 and
libc++ 16, the Macs' toolchain family, for arm64: the nearest this machine
gets to an Apple Silicon Mac's compiler, and a cross compile in which char is
unsigned (it is signed in the x86-64 build, which fails on a comparison that
can never hold). The few sources with code of their own for one processor
are compiled for x86-64 as well, as an Intel Mac would. Any error or warning
fails the check.

Called by scripts/portable after it has configured a CMake folder for clang;
the folder only lends its compile_commands.json (the flags of every source,
with the tree's own warning options). The sources are checked with
-fsyntax-only, in batches: every header of the libraries is parsed into a
precompiled header once per pass and kind of source (library or test), and
the sources of one CMake target are included a batch at a time into one
translation unit. A batch that fails is checked again a source at a time, so
a clash of file-local names between two sources of a batch never shows as a
fault, and every fault is reported against a source compiled alone. `--each`
checks every source alone, with no batch and no precompiled header: slower,
and it also finds a source that leans on a header that another includes for
it.
"""
import argparse
import concurrent.futures
import functools
import json
import os
import re
import shlex
import subprocess
import sys
import threading
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), '..'))
# The precompiled header: the heavy headers of the standard library and of
# the libraries we use. Only theirs: a header of ours seen by every source
# would change what names mean in sources that do not include it.
PRECOMPILED = ['<algorithm>', '<array>', '<atomic>', '<chrono>', '<cstdint>', '<cstring>', '<expected>',
               '<filesystem>', '<functional>', '<map>', '<memory>', '<mutex>', '<optional>', '<set>', '<span>',
               '<string>', '<string_view>', '<thread>', '<unordered_map>', '<variant>', '<vector>',
               '<nlohmann/json.hpp>', '<fmt/format.h>']
# The test programs' one has GoogleTest's as well (its `testing` namespace
# must not meet the other sources).
PRECOMPILED_TESTS = PRECOMPILED + ['<gtest/gtest.h>', '<gmock/gmock.h>']


# Code of its own for one processor: Highway (its kernels are compiled for
# every target of the processor), a processor's intrinsics, or a test of the
# compiler's processor macros, in a source or in a header of ours it includes.
PROCESSOR_SPECIFIC = re.compile(
    r'#\s*include\s*[<"](hwy/|immintrin\.h|x86intrin\.h|arm_neon\.h|arm_sve\.h)'
    r'|\b__(x86_64|amd64|i386|aarch64|arm64|ARM_\w+|SSE\w*|AVX\w*)'
    r'|\b_M_(X64|AMD64|IX86|ARM64)\b|__builtin_cpu_|target_clones')
OUR_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


class Variant:
    def __init__(self, name, extra, every_source):
        self.name = name
        self.extra = extra
        self.every_source = every_source  # or only those with processor-specific code
        self.pch_args = {}  # by kind of source: 'lib' or 'test'


def source_args(entry):
    """The flags of one compile command without the compiler, the output, the
    source and anything precompiled-header related; -O levels made one."""
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    out = []
    i = 1
    while i < len(args):
        a = args[i]
        if a in ('-o', '-MF', '-MT', '-MQ'):
            i += 2
            continue
        if a == '-Xclang' and i + 1 < len(args) and args[i + 1] in ('-include-pch', '-include'):
            i += 4
            continue
        if a in ('-c', '-Winvalid-pch', '-fpch-instantiate-templates', '-MD', '-MMD') or a.startswith('-O'):
            i += 1
            continue
        if a == '-include':
            i += 2
            continue
        if os.path.realpath(os.path.join(entry['directory'], a)) == os.path.realpath(entry['file']):
            i += 1
            continue
        out.append(a)
        i += 1
    return out


def units_of(database):
    """Every compile command of the tree as (flags, source, members, kind): a
    unity batch of CMake's lists its members, any other source only itself;
    the kind says which precompiled header it takes."""
    units = []
    for e in json.load(open(database)):
        path = os.path.realpath(e['file'])
        if not path.startswith(ROOT + os.sep) or '/cmake/' in path:
            continue
        flags = [x for x in source_args(e) if x != '-DNDEBUG'] + ['-O2', '-DNDEBUG']
        # A source built without fmt (a small launcher) takes no precompiled
        # header: the compiler refuses one made with other definitions.
        kind = 'test' if '-DGTEST_HAS_PTHREAD=1' in flags else 'lib' if '-DFMT_SHARED' in flags else None
        if os.path.basename(path).startswith('unity_'):
            members = [line.split('"')[1] for line in open(path) if line.startswith('#include "')]
            # A file generated at build time is not there before the build.
            members = [m for m in members if not m.startswith(os.path.join(ROOT, 'build'))]
            units.append((flags, path, members, kind))
        elif path.endswith('.cpp') and not path.startswith(os.path.join(ROOT, 'build')):
            units.append((flags, path, [path], kind))
    return units


class Runner:
    def __init__(self, jobs, verbose):
        self.pool = concurrent.futures.ThreadPoolExecutor(jobs)
        self.lock = threading.Lock()
        self.faults = []  # (variant, source, text)
        self.pending = 0
        self.done = threading.Condition(self.lock)
        self.verbose = verbose
        self.runs = 0

    def run(self, argv, cwd):
        r = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        with self.lock:
            self.runs += 1
        return r.returncode, r.stdout

    def submit(self, fn, *args):
        with self.lock:
            self.pending += 1

        def task():
            try:
                fn(*args)
            except Exception as e:  # a fault of this script, not of the tree
                self.fault('(portable)', repr(fn), repr(e))
            finally:
                with self.lock:
                    self.pending -= 1
                    self.done.notify_all()
        self.pool.submit(task)

    def wait(self):
        with self.lock:
            while self.pending:
                self.done.wait()

    def fault(self, variant, source, text):
        with self.lock:
            self.faults.append((variant, source, text))
            print(f'--- {variant}: {os.path.relpath(source, ROOT) if source.startswith("/") else source}\n{text}',
                  flush=True)


COMPILER = 'clang++-16'


def build_pch(runner, variant, workdir, flags, kind):
    header = os.path.join(workdir, f'{variant.name}-{kind}.hpp')
    with open(header, 'w') as h:
        for t in (PRECOMPILED_TESTS if kind == 'test' else PRECOMPILED):
            h.write(f'#include {t}\n')
    out = header + '.pch'
    argv = [COMPILER, *flags, *variant.extra, '-fpch-instantiate-templates', '-x', 'c++-header', header, '-o', out]
    variant.pch_args[kind] = ['-include-pch', out]
    rc, text = runner.run(argv, workdir)
    if rc != 0 or text.strip():
        runner.fault(variant.name, f'the precompiled header ({kind})', text)
        return False
    return True


def check_alone(runner, variant, flags, source, kind):
    """One source alone; with the precompiled header of `kind`, or with none."""
    argv = [COMPILER, *flags, *variant.extra, *(variant.pch_args[kind] if kind else []), '-fsyntax-only', source]
    rc, text = runner.run(argv, ROOT)
    if rc != 0 or text.strip():
        runner.fault(variant.name, source, text)


def check_unit(runner, variant, flags, unit, members, kind):
    if len(members) == 1 and members[0] == unit:
        check_alone(runner, variant, flags, unit, kind)
        return
    argv = [COMPILER, *flags, *variant.extra, *(variant.pch_args[kind] if kind else []), '-fsyntax-only', unit]
    rc, text = runner.run(argv, ROOT)
    if rc == 0 and not text.strip():
        return
    if rc == 0:
        # Warnings only: they name the source and line themselves.
        runner.fault(variant.name, f'{len(members)} sources in {os.path.basename(unit)}', text)
        return
    # An error: each source of the batch alone says which.
    for m in members:
        runner.submit(check_alone, runner, variant, flags, m, kind)


def processor_specific(source, seen=None):
    """Whether the source, or a header of ours that it includes, has code of
    its own for one processor."""
    seen = set() if seen is None else seen
    if source in seen or not os.path.isfile(source):
        return False
    seen.add(source)
    own, included = scanned(source)
    return own or any(processor_specific(os.path.join(ROOT, name), seen) for name in included)


@functools.cache
def scanned(path):
    """Whether the file itself has processor-specific code, and what of ours it includes."""
    with open(path, errors='replace') as f:
        text = f.read()
    return PROCESSOR_SPECIFIC.search(text) is not None, OUR_INCLUDE.findall(text)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--db', required=True, help="compile_commands.json of a folder configured for clang and libc++")
    p.add_argument('--workdir', required=True)
    p.add_argument('--jobs', type=int, default=os.cpu_count())
    p.add_argument('--each', action='store_true')
    p.add_argument('--only', choices=['arm64', 'x86-64'])
    p.add_argument('--verbose', action='store_true')
    a = p.parse_args()
    a.workdir = os.path.realpath(a.workdir)
    os.makedirs(a.workdir, exist_ok=True)

    # OpenSSL keeps two generated headers per architecture; their contents are
    # the same on every 64-bit Linux, so the host's serves the cross compile.
    arm64_include = os.path.join(a.workdir, 'arm64-include')
    os.makedirs(os.path.join(arm64_include, 'openssl'), exist_ok=True)
    for name in ('configuration.h', 'opensslconf.h'):
        link = os.path.join(arm64_include, 'openssl', name)
        if not os.path.lexists(link):
            os.symlink(f'/usr/include/x86_64-linux-gnu/openssl/{name}', link)

    # -Wtype-limits is in g++'s -Wextra, not in clang's: it is what tells a
    # test of a char's sign that is always false where char is unsigned.
    variants = [
        Variant('arm64', ['--target=aarch64-linux-gnu', '-idirafter', arm64_include, '-Wtype-limits'], True),
        Variant('x86-64', ['-Wtype-limits'], False),
    ]
    if a.only:
        variants = [v for v in variants if v.name == a.only]

    runner = Runner(a.jobs, a.verbose)
    start = time.time()
    counts = {}
    units = units_of(a.db)

    def check_variant(v):
        if not v.every_source:
            # Few sources: each alone, with no precompiled header.
            chosen = [(flags, m) for flags, _, members, _ in units for m in members if processor_specific(m)]
            counts[v.name] = len(chosen)
            for flags, m in chosen:
                runner.submit(check_alone, runner, v, flags, m, None)
            return
        counts[v.name] = sum(len(u[2]) for u in units)
        if a.each:
            for flags, _, members, _ in units:
                for m in members:
                    runner.submit(check_alone, runner, v, flags, m, None)
            return
        # Two precompiled headers, with the flags that the sources share.
        common = [x for x in units[0][0] if not x.startswith('-D') and not x.startswith('-I')]
        built = {}

        def pch(kind, defines):
            built[kind] = build_pch(runner, v, a.workdir, ['-DFMT_SHARED', '-DNDEBUG', *defines, *common], kind)

        with concurrent.futures.ThreadPoolExecutor(2) as both:
            both.submit(pch, 'lib', [])
            both.submit(pch, 'test', ['-DGTEST_HAS_PTHREAD=1'])
        if not all(built.values()):
            return
        # Largest first, so that the cores stay busy to the end.
        for flags, unit, members, kind in sorted(units, key=lambda u: -len(u[2])):
            runner.submit(check_unit, runner, v, flags, unit, members, kind)

    for v in variants:
        runner.submit(check_variant, v)
    runner.wait()
    runner.pool.shutdown()
    took = time.time() - start
    summary = ', '.join(f'{n} sources for {name}' for name, n in counts.items())
    print(f'portable: {summary}; {runner.runs} compiler runs on {a.jobs} cores in {took:.0f} s', flush=True)
    if runner.faults:
        print(f'portable: {len(runner.faults)} faults', flush=True)
        return 1
    print('portable: no error, no warning', flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
