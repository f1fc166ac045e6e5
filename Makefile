# The two set-up commands are `make demo` and `make test`; both install what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n > 8 ? 8 : n )))
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24"
# The makes that cmake --build runs below this one would otherwise each announce their folder;
# the scripts' builds inherit it too.
MAKEFLAGS += --no-print-directory

.PHONY: all deps native win32 native-release release test test-native test-win32 test-release \
        lint demo bench fuzz screenshots mutate coverage clean

all: native win32

deps:
	@scripts/install-deps.sh

native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

native-release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# dist/: the SDK archive (CPack, from the install rules), zvsign for Linux, README, SHA256SUMS.
# Needs ZELVAR_PUBLIC_KEY and ZELVAR_SIGNING_KEY (the product's key pair) from the environment,
# or ZELVAR_DEVELOPMENT_RELEASE=1; ZELVAR_INSTALLER_URL is optional (scripts/release.sh).
release: deps
	@scripts/release.sh

win32: deps
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

# A session through the reference chain under Wine; scripts/demo.sh installs and builds what
# it needs, one line per step.
demo:
	@scripts/demo.sh

# Our MD5, RSA and whole module check beside OpenSSL, measured in one run: x86-64, then 32-bit
# x86 built as the DLL is, against OpenSSL's 32-bit library.
bench: native-release
	cmake --build --preset release -j $(JOBS) --target crypto_bench32
	mkdir -p build/release/bench-work
	build/release/bench/crypto_bench build/release/bench-work
	build/release/bench/crypto_bench32 build/release/bench-work

# The four message boxes as PNG files under docs/.
screenshots: win32
	scripts/screenshots.sh

# clang-tidy (.clang-tidy) and cppcheck over the library and the tools, each file as the
# native or the win32 build compiles it; any finding fails (scripts/lint.sh). Needs only the
# two configured, not built.
lint: deps
	cmake --preset native >/dev/null
	cmake --preset win32 >/dev/null
	JOBS=$(JOBS) scripts/lint.sh

test-native: native
	ctest --preset native -j $(CTEST_JOBS)

test-win32: win32
	$(XVFB) ctest --preset win32 -j $(CTEST_JOBS)

# Two release builds from two copies of the tree must give the same bytes.
test-release: deps
	scripts/check-release.sh

# libFuzzer targets (fuzz/), side by side: `make fuzz` runs each FUZZ_SECONDS on its corpus in
# build/fuzz in FUZZ_FORKS processes (a third of the machine each); test-fuzz, part of
# `make test`, runs each about 10 s in one process and fails on any finding.
FUZZ_SECONDS ?= 300
FUZZ_FORKS ?= $(shell n=$$(( $$(nproc) / 3 )); echo $$(( n > 1 ? n : 1 )))
FUZZ_SMOKE_SECONDS ?= 10
.PHONY: fuzz-build test-fuzz

# The signed modules of the win32 build, where it has run, seed fuzz_image_check (a CMake list).
empty :=
FUZZ_SEED_MODULES = $(subst $(empty) $(empty),;,$(abspath $(wildcard build/win32/kavrinzelvar_client.dll \
                    build/win32/reference/zvcom.dll build/win32/tests/e2e/companions)))

fuzz-build: deps
	cmake --preset fuzz "-DZELVAR_FUZZ_SEED_MODULES=$(FUZZ_SEED_MODULES)" >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	fuzz/run_fuzzers.sh $(FUZZ_SECONDS) $(FUZZ_FORKS)

test-fuzz: fuzz-build
	fuzz/run_fuzzers.sh $(FUZZ_SMOKE_SECONDS)

# One-line faults planted in the library's code, each built and tested in a copy of the tree
# under build/mutate/; prints those no native test catches and a score per file. A development
# tool, not part of `make test`. MUTATE_FILES=crypto/rsa.cpp,text (files or folders),
# MUTATE_SAMPLE=N (that many, picked at random), MUTATE_JOBS=N (at once, default 8).
mutate: native
	scripts/mutate.py

# Line and branch coverage of the library's code from the native tests, in a build of its own
# without sanitizers: an HTML report in build/coverage/ and the totals.
coverage: deps
	cmake --preset coverage >/dev/null
	cmake --build --preset coverage -j $(JOBS)
	find build/coverage-build -name '*.gcda' -delete
	# Not zvsign_tests: its file cases run zvsign as another user, who cannot write the counters.
	ctest --preset coverage -j $(CTEST_JOBS) -E '^zvsign_tests$$'
	scripts/coverage-report.sh

# Lint, the quick fuzz smoke and the release checks first, so the test summaries close the run.
test: lint test-fuzz test-release test-native test-win32

clean:
	rm -rf build dist
