#!/usr/bin/env python3
"""Plants one-line faults in the library's code and reports those no native test catches.

Each fault (a mutant) is one line of crypto/, authenticity/, companion/, client/ or text/
changed: an operator swapped, a constant moved by one, a statement deleted, a condition
negated. Workers, each with its own copy of the tree and its own native build folder under
build/mutate/, build a mutant, run the native tests on it (fast tests first, stopping at the
first failure, every run time-limited) and put the line back. The working tree is never
touched.

A development tool: it prints every fault that survived and a score per file, and exits 0
whatever the score (1 only when it cannot run).

    scripts/mutate.py [--jobs N] [--files PATH,...] [--sample N] [--seed N] [--list]

MUTATE_FILES, MUTATE_SAMPLE and MUTATE_JOBS in the environment are the defaults of --files,
--sample and --jobs (the Makefile's `make mutate` passes them on).
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "mutate")
# The tree the mutants are made from: the working tree, or a revision exported (--revision).
SOURCE = ROOT
FOLDERS = ["crypto", "authenticity", "companion", "client", "text"]
# Tests that take longer than this on the unchanged code run last, each in its own process.
SLOW_TEST_SECONDS = 2.0


@dataclass
class Mutant:
    path: str  # relative to the tree
    line: int  # 1-based
    original: str
    mutated: str
    what: str
    status: str = ""  # killed, timeout, survived, not-compiled
    detail: str = ""  # the test run that caught it
    seconds: float = 0.0


# ---------------------------------------------------------------------------------------
# Finding the faults to plant


def mask(line, in_block_comment):
    """The line with comments and the insides of string and character literals blanked out,
    so that operators are only looked for in code. Returns the masked line and whether a
    block comment is still open at its end."""
    out = []
    i = 0
    n = len(line)
    while i < n:
        if in_block_comment:
            end = line.find("*/", i)
            if end < 0:
                out.append(" " * (n - i))
                return "".join(out), True
            out.append(" " * (end + 2 - i))
            i = end + 2
            in_block_comment = False
            continue
        c = line[i]
        if line.startswith("//", i):
            out.append(" " * (n - i))
            break
        if line.startswith("/*", i):
            in_block_comment = True
            out.append("  ")
            i += 2
            continue
        if c in "\"'":
            # u"...", u'x': the prefix stays, the contents go.
            j = i + 1
            while j < n and line[j] != c:
                j += 2 if line[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out), in_block_comment


# Binary operators are written with a blank on each side in this code, which tells them from
# template brackets, pointers, references and unary signs.
BINARY_SWAPS = [
    (" < ", [" <= ", " > "]),
    (" <= ", [" < "]),
    (" > ", [" >= ", " < "]),
    (" >= ", [" > "]),
    (" == ", [" != "]),
    (" != ", [" == "]),
    (" + ", [" - "]),
    (" - ", [" + "]),
    (" * ", [" / "]),
    (" / ", [" * "]),
    (" % ", [" / "]),
    (" << ", [" >> "]),
    (" >> ", [" << "]),
    (" & ", [" | "]),
    (" | ", [" & "]),
    (" ^ ", [" | "]),
    (" && ", [" || "]),
    (" || ", [" && "]),
    (" += ", [" -= "]),
    (" -= ", [" += "]),
    (" |= ", [" &= "]),
    (" &= ", [" |= "]),
    (" ^= ", [" |= "]),
    (" <<= ", [" >>= "]),
    (" >>= ", [" <<= "]),
]
WORD_SWAPS = [("true", "false"), ("false", "true"), ("break", "continue"), ("continue", "break")]
NUMBER = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)([uU]?[lL]{0,2})(?![\w.])")
DECLARATION = re.compile(
    r"^\s*(?:(?:const|constexpr|static|inline|volatile|auto)\s+)*"
    r"[A-Za-z_][\w:]*(?:<[^;]*>)?[\s*&]+(?:const\s+)?[A-Za-z_]\w*\s*(?:=|;|\[|\{|\()")
STATEMENT_START = re.compile(r"^\s*(?:if\s*\(|return\b|[A-Za-z_][\w:.>\-\[\]]*\s*(?:\(|=|\+=|-=|\|=|&=|\^=|<<=|>>=)|\+\+|--|\*)")


def occurrences(masked, needle):
    start = 0
    while True:
        at = masked.find(needle, start)
        if at < 0:
            return
        yield at
        start = at + 1


def matching_paren(masked, open_at):
    depth = 0
    for i in range(open_at, len(masked)):
        if masked[i] == "(":
            depth += 1
        elif masked[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


def mutations_of_line(line, masked, previous_masked):
    """(mutated line, description) for every fault planted in this line."""
    found = []

    def replace(at, old, new, what):
        found.append((line[:at] + new + line[at + len(old):], what))

    for old, news in BINARY_SWAPS:
        for at in occurrences(masked, old):
            for new in news:
                replace(at, old, new, f"'{old.strip()}' -> '{new.strip()}'")

    for old, new in WORD_SWAPS:
        for m in re.finditer(rf"\b{old}\b", masked):
            replace(m.start(), old, new, f"{old} -> {new}")

    for m in re.finditer(r"\+\+|--", masked):
        old = m.group()
        new = "--" if old == "++" else "++"
        replace(m.start(), old, new, f"'{old}' -> '{new}'")

    for m in re.finditer(r"(?<![\w)\]])!(?!=)", masked):
        replace(m.start(), "!", "", "'!' removed")
    for m in re.finditer(r"(?<![\w)\]])~", masked):
        replace(m.start(), "~", "", "'~' removed")

    declaration = DECLARATION.match(masked) is not None
    for m in NUMBER.finditer(masked):
        text, suffix = m.group(1), m.group(2)
        if declaration and masked[:m.start()].rstrip().endswith("[") and masked[m.end():].lstrip().startswith("]"):
            continue  # the size of a buffer
        value = int(text, 16) if text[:2].lower() == "0x" else int(text)
        variants = {value + 1}
        variants.add(value - 1 if value > 0 else 1)
        for v in sorted(variants):
            new = (hex(v) if text[:2].lower() == "0x" else str(v)) + suffix
            replace(m.start(), m.group(), new, f"constant {text} -> {v}")

    for m in re.finditer(r"\b(if|while)\s*\(", masked):
        open_at = m.end() - 1
        close_at = matching_paren(masked, open_at)
        if close_at < 0:
            continue
        negated = line[:open_at + 1] + "!(" + line[open_at + 1:close_at] + ")" + line[close_at:]
        found.append((negated, f"{m.group(1)} condition negated"))

    stripped = masked.strip()
    starts_statement = previous_masked.rstrip().endswith((";", "{", "}", ":")) or previous_masked.strip() == ""
    if (stripped.endswith(";") and starts_statement and STATEMENT_START.match(masked)
            and not DECLARATION.match(masked) and not stripped.startswith(("return", "case", "default"))):
        indent = line[:len(line) - len(line.lstrip())]
        found.append((indent + ";" + ("\n" if line.endswith("\n") else ""), "statement deleted"))
    return found


def skip_line(masked_stripped):
    return (not masked_stripped or masked_stripped.startswith("#include") or masked_stripped.startswith("#pragma")
            or masked_stripped.startswith(("#if", "#endif", "#else", "#undef", "namespace", "}", "static_assert",
                                           "using ", "extern \"C\"")))


def mutants_of_file(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        lines = f.readlines()
    result = []
    in_comment = False
    previous = ""
    for number, line in enumerate(lines, 1):
        masked, in_comment = mask(line, in_comment)
        if skip_line(masked.strip()):
            if masked.strip():
                previous = masked
            continue
        for mutated, what in mutations_of_line(line, masked, previous):
            if mutated != line:
                result.append(Mutant(path, number, line.rstrip("\n"), mutated.rstrip("\n"), what))
        previous = masked
    return result


def library_files(worker):
    """The library's sources that the native build compiles, and every header beside them."""
    with open(os.path.join(worker.build, "compile_commands.json"), encoding="utf-8") as f:
        compiled = {os.path.relpath(entry["file"], worker.source) for entry in json.load(f)}
    files = []
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(SOURCE, folder))):
            path = f"{folder}/{name}"
            if name.endswith(".h") or (name.endswith(".cpp") and path in compiled):
                files.append(path)
    return files


# ---------------------------------------------------------------------------------------
# Building and testing


def run(command, cwd=None, env=None, timeout=None, log=None):
    """Runs command in its own process group; returns its exit status, or None on timeout."""
    out = open(log, "ab") if log else subprocess.DEVNULL
    try:
        process = subprocess.Popen(command, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return None
    finally:
        if log:
            out.close()


@dataclass
class TestRun:
    name: str
    command: list
    cwd: str
    env: dict
    seconds: float = 0.0
    slow: bool = False


@dataclass
class Worker:
    index: int
    source: str
    build: str
    targets: list = field(default_factory=list)
    runs: list = field(default_factory=list)  # fast groups first, then the slow tests
    kills: dict = field(default_factory=dict)  # file -> run name -> mutants it caught
    last: str = ""  # the file of the last mutant


def tree_files():
    """The tree's files, as paths relative to it; build outputs and git's data left out."""
    for folder, subfolders, names in os.walk(SOURCE):
        relative = os.path.relpath(folder, SOURCE)
        if relative == ".":
            subfolders[:] = [s for s in subfolders if s not in ("build", "dist", ".git")]
            names = [n for n in names if n != ".git"]
        subfolders.sort()
        for name in sorted(names):
            yield os.path.normpath(os.path.join(relative, name))


def tree_key():
    """A digest of the whole tree: results kept for --resume hold only for the same tree."""
    digest = hashlib.sha1()
    for path in tree_files():
        digest.update(path.encode() + b"\0")
        with open(os.path.join(SOURCE, path), "rb") as f:
            digest.update(hashlib.sha1(f.read()).digest())
    return digest.hexdigest()


def sync_tree(destination):
    """Makes destination a copy of the tree. Only files whose contents differ are written, and
    they get the time of writing: an object built from a mutant is then never taken for one
    built from the file put back."""
    kept = set()
    for path in tree_files():
        source = os.path.join(SOURCE, path)
        target = os.path.join(destination, path)
        kept.add(target)
        with open(source, "rb") as f:
            contents = f.read()
        if os.path.exists(target):
            with open(target, "rb") as f:
                if f.read() == contents:
                    continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(contents)
        shutil.copymode(source, target)
    for folder, _, names in os.walk(destination):
        for name in names:
            if os.path.join(folder, name) not in kept:
                os.remove(os.path.join(folder, name))


def export_revision(revision):
    """The files of revision in build/mutate/tree/."""
    tree = os.path.join(WORK, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    archive = subprocess.run(["git", "-C", ROOT, "archive", revision], check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", tree], input=archive, check=True)
    return tree


def ctest_tests(build_dir):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build_dir, check=True,
                             capture_output=True, text=True).stdout
    tests = []
    for test in json.loads(listing)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        for assignment in properties.get("ENVIRONMENT", []):
            key, _, value = assignment.partition("=")
            env[key] = value
        tests.append(TestRun(test["name"], test["command"], properties.get("WORKING_DIRECTORY", build_dir), env))
    return tests


def group_tests(tests, slow):
    """One process per test program for its fast GoogleTest cases, stopping at the first
    failure; each slow test and each test that is not a GoogleTest case on its own."""
    groups = {}
    alone = []
    for test in tests:
        filters = [a for a in test.command if a.startswith("--gtest_filter=")]
        if filters and test.name not in slow:
            key = (test.command[0], test.cwd, tuple(sorted(test.env.items())))
            groups.setdefault(key, []).append(test)
        else:
            alone.append(test)
    runs = []
    for (program, cwd, _), members in groups.items():
        names = ":".join(t.command[1].split("=", 1)[1] for t in members)
        runs.append(TestRun(f"{os.path.basename(program)} ({len(members)} cases)",
                            [program, "--gtest_filter=" + names, "--gtest_fail_fast", "--gtest_brief=1"],
                            cwd, members[0].env, sum(t.seconds for t in members)))
    for test in alone:
        test.slow = test.name in slow
    alone.sort(key=lambda t: t.seconds)
    runs.sort(key=lambda t: t.seconds)
    return runs + alone


def configure_worker(worker, jobs):
    sync_tree(worker.source)
    log = os.path.join(worker.build, "..", "setup.log")
    os.makedirs(worker.build, exist_ok=True)
    status = run(["cmake", "--preset", "native", "-B", worker.build, "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
                  f"-DZELVAR_DEV_KEY_DIR={os.path.join(worker.build, 'dev-key')}"],
                 cwd=worker.source, log=log)
    # Once more on failure: a test program still running from a run cut short keeps its file
    # busy for the first link.
    if status == 0:
        status = run(["cmake", "--build", worker.build, "-j", str(jobs)], log=log)
        if status != 0:
            time.sleep(5)
            status = run(["cmake", "--build", worker.build, "-j", str(jobs)], log=log)
    if status != 0:
        raise SystemExit(f"mutate: the unchanged tree does not build in {worker.build}; see {log}")


def measure_baseline(worker, jobs):
    """Runs every test alone on the unchanged tree: all must pass, and their times set the
    order and the limits of the mutants' runs."""
    tests = ctest_tests(worker.build)
    failures = []

    def one(test):
        start = time.monotonic()
        status = run(test.command, cwd=test.cwd, env=test.env, timeout=600)
        test.seconds = time.monotonic() - start
        if status != 0:
            failures.append(test.name)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(one, tests))
    if failures:
        raise SystemExit("mutate: tests fail on the unchanged tree: " + ", ".join(sorted(failures)))
    slow = {t.name for t in tests if t.seconds > SLOW_TEST_SECONDS}
    return tests, slow


def programs_of(tests, build_dir):
    """The build targets whose programs the tests run."""
    targets = set()
    for test in tests:
        program = test.command[0]
        if program.startswith(build_dir):
            targets.add(os.path.basename(program))
    return sorted(targets)


def rebase(run_, old, new):
    """A test run of one build folder, pointed at another one's copy."""
    def swap(text):
        return text.replace(old, new)
    return TestRun(run_.name, [swap(a) for a in run_.command], swap(run_.cwd),
                   {k: swap(v) for k, v in run_.env.items()}, run_.seconds, run_.slow)


def program_times(worker):
    times = {}
    for test in worker.runs:
        try:
            times[test.command[0]] = os.stat(test.command[0]).st_mtime_ns
        except OSError:
            times[test.command[0]] = None
    return times


def test_mutant(worker, mutant, time_factor, unchanged):
    """'killed', 'timeout' or 'survived', and the run that decided. A program the mutant's
    build did not link again cannot see it and is left out. The quick runs go one after
    another, those that caught this file's mutants first, and the first failure ends them;
    the slow tests then run side by side."""
    def one(test):
        status = run(test.command, cwd=test.cwd, env=test.env, timeout=20 + time_factor * test.seconds)
        if status is None:
            return "timeout", test.name
        return ("killed", test.name) if status != 0 else ("survived", "")

    runs = [t for t in worker.runs if t.command[0] not in unchanged]
    kills = worker.kills.setdefault(mutant.path, {})
    quick = sorted((t for t in runs if not t.slow), key=lambda t: (-kills.get(t.name, 0), t.seconds))
    for test in quick:
        verdict = one(test)
        if verdict[0] != "survived":
            kills[test.name] = kills.get(test.name, 0) + 1
            return verdict
    slow = [t for t in runs if t.slow]
    with concurrent.futures.ThreadPoolExecutor(max(1, len(slow))) as pool:
        for verdict in pool.map(one, slow):
            if verdict[0] != "survived":
                return verdict
    return "survived", ""


def try_mutant(worker, mutant, build_jobs, time_factor):
    started = time.monotonic()
    try:
        return build_and_test(worker, mutant, build_jobs, time_factor)
    finally:
        mutant.seconds = round(time.monotonic() - started, 1)


def build_and_test(worker, mutant, build_jobs, time_factor):
    target = os.path.join(worker.source, mutant.path)
    with open(target, encoding="utf-8") as f:
        lines = f.readlines()
    original = list(lines)
    newline = "\n" if lines[mutant.line - 1].endswith("\n") else ""
    lines[mutant.line - 1] = mutant.mutated + newline
    try:
        with open(target, "w", encoding="utf-8") as f:
            f.writelines(lines)
        log = os.path.join(worker.build, "..", "mutant-build.log")
        if os.path.exists(log):
            os.remove(log)
        before = program_times(worker)
        status = run(["cmake", "--build", worker.build, "-j", str(build_jobs), "--target"] + worker.targets,
                     log=log, timeout=600)
        if status != 0:
            mutant.status = "not-compiled"
            return mutant
        after = program_times(worker)
        unchanged = {p for p, t in after.items() if t is not None and t == before.get(p)}
        mutant.status, mutant.detail = test_mutant(worker, mutant, time_factor, unchanged)
        return mutant
    finally:
        with open(target, "w", encoding="utf-8") as f:
            f.writelines(original)


# ---------------------------------------------------------------------------------------
# Reporting


def report(mutants, started, out):
    by_file = {}
    for m in mutants:
        by_file.setdefault(m.path, []).append(m)
    survivors = [m for m in mutants if m.status == "survived"]
    lines = []
    if survivors:
        lines.append(f"Faults no test caught ({len(survivors)}):")
        for m in sorted(survivors, key=lambda m: (m.path, m.line)):
            lines.append(f"  {m.path}:{m.line}: {m.what}")
            lines.append(f"      - {m.original.strip()}")
            lines.append(f"      + {m.mutated.strip()}")
        lines.append("")
    lines.append(f"{'file':38} {'killed':>7} {'timeout':>8} {'survived':>9} {'not built':>10} {'score':>7}")
    totals = [0, 0, 0, 0]
    for path in sorted(by_file):
        counts = [sum(1 for m in by_file[path] if m.status == s)
                  for s in ("killed", "timeout", "survived", "not-compiled")]
        totals = [a + b for a, b in zip(totals, counts)]
        lines.append(f"{path:38} {counts[0]:7} {counts[1]:8} {counts[2]:9} {counts[3]:10} {score(counts):>7}")
    lines.append(f"{'all':38} {totals[0]:7} {totals[1]:8} {totals[2]:9} {totals[3]:10} {score(totals):>7}")
    lines.append(f"(score: caught / compiled mutants; {time.monotonic() - started:.0f} s)")
    text = "\n".join(lines)
    print(text)
    with open(out, "w", encoding="utf-8") as f:
        f.write(text + "\n")


def score(counts):
    caught = counts[0] + counts[1]
    compiled = caught + counts[2]
    return f"{100.0 * caught / compiled:.1f}%" if compiled else "-"


# ---------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("MUTATE_JOBS") or 8),
                        help="mutants built and tested at once (default 8)")
    parser.add_argument("--files", default=os.environ.get("MUTATE_FILES", ""),
                        help="comma- or space-separated files, or folders, to mutate (default: all)")
    parser.add_argument("--sample", type=int, default=int(os.environ.get("MUTATE_SAMPLE") or 0),
                        help="try only this many mutants, picked at random (default: all)")
    parser.add_argument("--seed", type=int, default=1, help="of the sample")
    parser.add_argument("--time-factor", type=float, default=4.0,
                        help="a test run may take this many times its unchanged time, plus 20 s")
    parser.add_argument("--revision", help="mutate this commit instead of the working tree")
    parser.add_argument("--resume", action="store_true",
                        help="keep the results of an earlier run on the same tree (build/mutate/results.jsonl)")
    parser.add_argument("--list", action="store_true", help="print the mutants and stop")
    args = parser.parse_args()
    global SOURCE
    os.makedirs(WORK, exist_ok=True)
    if args.revision:
        SOURCE = export_revision(args.revision)
    key = tree_key()

    started = time.monotonic()
    cores = os.cpu_count() or 8
    build_jobs = max(1, cores // max(1, args.jobs))

    workers = [Worker(i, os.path.join(WORK, f"w{i}", "src"), os.path.join(WORK, f"w{i}", "build"))
               for i in range(args.jobs)]
    print(f"mutate: building the unchanged tree in {args.jobs} copies under {WORK}", flush=True)
    configure_worker(workers[0], min(cores, 8))
    files = library_files(workers[0])
    if args.files:
        wanted = [w.strip().rstrip("/") for w in re.split(r"[,\s]+", args.files) if w.strip()]
        files = [f for w in wanted for f in files if f == w or f.startswith(w + "/")]
        files = list(dict.fromkeys(files))
        if not files:
            raise SystemExit(f"mutate: no library file matches {args.files!r}")
    mutants = [m for f in files for m in mutants_of_file(f)]
    if args.sample and args.sample < len(mutants):
        mutants = random.Random(args.seed).sample(mutants, args.sample)
    # In the order --files names them, so that a run cut short has done those first.
    rank = {path: i for i, path in enumerate(files)}
    mutants.sort(key=lambda m: (rank[m.path], m.line))
    if args.list:
        for m in mutants:
            print(f"{m.path}:{m.line}: {m.what}: {m.mutated.strip()}")
        print(f"{len(mutants)} mutants in {len(files)} files")
        return 0

    # A few copies at a time, each with a few jobs: the machine is shared.
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(lambda w: configure_worker(w, build_jobs), workers[1:]))
    tests, slow = measure_baseline(workers[0], min(cores, 8))
    targets = programs_of(tests, workers[0].build)
    base_runs = group_tests(tests, slow)
    for w in workers:
        w.targets = targets
        w.runs = [rebase(r, workers[0].build, w.build) for r in base_runs]
    print(f"mutate: {len(mutants)} mutants of {len(files)} files, {len(tests)} tests "
          f"({len(slow)} slow ones run last), {args.jobs} at a time", flush=True)

    results_path = os.path.join(WORK, "results.jsonl")
    earlier = {}
    if args.resume and os.path.exists(results_path):
        with open(results_path, encoding="utf-8") as f:
            for line in f:
                record = json.loads(line)
                if record.pop("tree", None) == key:
                    earlier[(record["path"], record["line"], record["mutated"])] = record
    done = []
    queue = []
    for m in mutants:
        record = earlier.get((m.path, m.line, m.mutated))
        if record:
            m.status, m.detail, m.seconds = record["status"], record["detail"], record["seconds"]
            done.append(m)
        else:
            queue.append(m)
    if done:
        print(f"mutate: {len(done)} mutants' results kept from the last run on this tree", flush=True)
    lock = threading.Lock()
    results = open(results_path, "a" if args.resume else "w", encoding="utf-8")
    if args.resume:
        # Only this tree's results stay.
        results.close()
        with open(results_path, "w", encoding="utf-8") as f:
            for m in done:
                f.write(json.dumps(dict(m.__dict__, tree=key)) + "\n")
        results = open(results_path, "a", encoding="utf-8")

    def work(worker):
        while True:
            with lock:
                if not queue:
                    return
                # Keep to one file while there is one: each change of file rebuilds the last.
                mine = next((i for i, m in enumerate(queue) if m.path == worker.last), 0)
                mutant = queue.pop(mine)
            worker.last = mutant.path
            try_mutant(worker, mutant, build_jobs, args.time_factor)
            with lock:
                done.append(mutant)
                results.write(json.dumps(dict(mutant.__dict__, tree=key)) + "\n")
                results.flush()
                if mutant.status == "survived":
                    print(f"  survived: {mutant.path}:{mutant.line}: {mutant.what}: {mutant.mutated.strip()}",
                          flush=True)
                if len(done) % 100 == 0:
                    print(f"mutate: {len(done)}/{len(mutants)} done, {time.monotonic() - started:.0f} s",
                          flush=True)

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        for future in [pool.submit(work, w) for w in workers]:
            future.result()
    results.close()
    # The copies go back to the unchanged tree's build, ready for the next run.
    report(done, started, os.path.join(WORK, "report.txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
