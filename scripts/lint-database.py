#!/usr/bin/env python3
"""Writes the compile database `make lint` checks, with the list of its sources and of the
Windows-only ones among them: every source of the library and the tools once, as the native
build compiles it, and the Windows-only sources as the win32 build does, with clang in place of
the cross compiler. A header that none of them includes is checked through a source of its own
that includes it, compiled like the sources beside it (like win32.cpp when it includes
<windows.h>).

Usage: lint-database.py SOURCE_DIR NATIVE_DB WIN32_DB OUTPUT_DIR
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

FOLDERS = ("crypto", "text", "platform", "authenticity", "companion", "client", "tools", "include")
WINDOWS_ONLY = ("platform/win32.cpp", "client/dll_main.cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^>"]+)[>"]', re.M)


def Arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


# CMake passes the win32 build's include folders in response files.
def ExpandResponseFiles(arguments, directory):
    expanded = []
    for argument in arguments:
        if argument.startswith("@"):
            with open(os.path.join(directory, argument[1:])) as response:
                expanded += shlex.split(response.read())
        else:
            expanded.append(argument)
    return expanded


def SearchDirs(compiler):
    """The folders the compiler searches for <...> headers, in its order."""
    probe = subprocess.run([compiler, "-xc++", "-E", "-v", os.devnull], capture_output=True,
                           text=True, check=True).stderr.splitlines()
    start = probe.index("#include <...> search starts here:") + 1
    end = probe.index("End of search list.")
    return [os.path.normpath(line.strip()) for line in probe[start:end]]


def ClangFor(cross_compiler):
    """clang reading the headers the cross compiler reads: its C++ library, then clang's own
    built-in headers in place of GCC's, then MinGW's (the last folder; its parent is the
    sysroot). By itself clang finds no C++ library for the posix variant, and without the
    sysroot it would also search the host's /usr/include."""
    dirs = SearchDirs(cross_compiler)
    clang = ["clang++", "--target=i686-w64-mingw32", "--sysroot=" + os.path.dirname(dirs[-1])]
    for folder in dirs:
        if "/c++" in folder:
            clang += ["-isystem", folder]
    return clang


def Includes(path):
    with open(path) as source:
        return INCLUDE.findall(source.read())


def Headers(source_dir):
    found = []
    for folder in FOLDERS:
        for parent, _, names in os.walk(os.path.join(source_dir, folder)):
            found += [os.path.relpath(os.path.join(parent, name), source_dir)
                      for name in names if name.endswith(".h")]
    return sorted(found)


def ReachedHeaders(source_dir, sources):
    """The headers of ours the sources include, directly or through other headers. A name is
    looked up as the build's -I folders and the including file's own folder give it."""
    reached = set()
    pending = list(sources)
    while pending:
        path = pending.pop()
        for kind, name in Includes(os.path.join(source_dir, path)):
            if kind != '"':
                continue
            for folder in ("", "include", os.path.dirname(path)):
                candidate = os.path.normpath(os.path.join(folder, name))
                if os.path.isfile(os.path.join(source_dir, candidate)):
                    if candidate not in reached:
                        reached.add(candidate)
                        pending.append(candidate)
                    break
    return reached


def Main(source_dir, native_db, win32_db, output_dir):
    chosen = {}
    # The native database also holds the 32-bit benchmark's copies of the crypto sources.
    for entry in json.load(open(native_db)):
        name = os.path.relpath(entry["file"], source_dir)
        arguments = Arguments(entry)
        if name.split("/")[0] in FOLDERS and name not in chosen and "-m32" not in arguments:
            chosen[name] = dict(directory=entry["directory"], file=entry["file"], arguments=arguments)

    for entry in json.load(open(win32_db)):
        name = os.path.relpath(entry["file"], source_dir)
        if name in WINDOWS_ONLY:
            arguments = ExpandResponseFiles(Arguments(entry), entry["directory"])
            chosen[name] = dict(directory=entry["directory"], file=entry["file"],
                                arguments=ClangFor(arguments[0]) + arguments[1:])

    missing = [name for name in WINDOWS_ONLY if name not in chosen]
    if missing:
        sys.exit("lint: %s missing from %s" % (", ".join(missing), win32_db))
    windows = list(WINDOWS_ONLY)

    reached = ReachedHeaders(source_dir, list(chosen))
    shutil.rmtree(os.path.join(output_dir, "headers"), ignore_errors=True)
    for header in Headers(source_dir):
        if header in reached:
            continue
        source = os.path.join(output_dir, "headers", header.replace("/", "_") + ".cpp")
        os.makedirs(os.path.dirname(source), exist_ok=True)
        with open(source, "w") as out:
            out.write('#include "%s"\n' % header)
        if ("<", "windows.h") in Includes(os.path.join(source_dir, header)):
            like = "platform/win32.cpp"
        else:
            beside = [name for name in chosen if os.path.dirname(name) == os.path.dirname(header)
                      and name not in WINDOWS_ONLY]
            like = beside[0] if beside else "crypto/big_number.cpp"
        template = chosen[like]
        name = os.path.relpath(source, source_dir)
        chosen[name] = dict(directory=template["directory"], file=os.path.abspath(source),
                            arguments=[os.path.abspath(source) if argument == template["file"]
                                       else argument for argument in template["arguments"]])
        if like in WINDOWS_ONLY:
            windows.append(name)

    os.makedirs(output_dir, exist_ok=True)
    with open(os.path.join(output_dir, "compile_commands.json"), "w") as out:
        json.dump([chosen[name] for name in sorted(chosen)], out, indent=1)
    with open(os.path.join(output_dir, "sources.txt"), "w") as out:
        out.writelines(chosen[name]["file"] + "\n" for name in sorted(chosen))
    with open(os.path.join(output_dir, "windows-only.txt"), "w") as out:
        out.writelines(name + "\n" for name in windows)


if __name__ == "__main__":
    Main(*sys.argv[1:])
