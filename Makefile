# The README's commands. Every build lives in build/<preset>.
PRESETS    ?= linux32 win32 linux64 linux64-asan linux32-asan linux64-fuzz linux32-fuzz
# make fuzz: every fuzz build, each program for FUZZ_SECONDS, all at once.
FUZZ_PRESETS ?= linux64-fuzz linux32-fuzz
FUZZ_SECONDS ?= 600
SAMPLE     := tools/samples/sample.txt
JOBS       ?= $(shell nproc)

.PHONY: all deps build test lint format fuzz demo bench compare dist coverage clean

all: build

deps:
	@scripts/install-deps.sh

build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test-%: build-%
	ctest --preset $* -j $(JOBS)

build: $(addprefix build-,$(PRESETS))

# Builds and runs every suite in every build; stops at the first failure.
test: deps
	@set -e; for p in $(PRESETS); do \
	  echo "=== $$p"; \
	  $(MAKE) --no-print-directory test-$$p; \
	done

# The .clang-format check over every C++ file, then clang-tidy and cppcheck
# over the code, its tests, fuzzers and benchmarks; fails on any finding. A
# few minutes.
lint: deps
	@JOBS=$(JOBS) scripts/lint.sh

# Rewrites every C++ file of the tree in the style of .clang-format.
format: deps
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

# Line and branch coverage of text/, host/ and platform/ through the whole
# linux32 suite, and of platform_win32.cpp through the win32 suite under
# Wine: build/coverage/coverage.txt and build/coverage/html/index.html. Lists
# what no test reaches that tests/coverage_exceptions.txt does not, and the
# entries there that no longer hold, and then fails. No percentage is
# required. Not part of test; about 8 minutes.
coverage: deps
	@JOBS=$(JOBS) scripts/coverage.sh

# Fuzzes longer than make test does, keeping what is learnt in build/<preset>/fuzz.
fuzz: $(addprefix build-,$(FUZZ_PRESETS))
	@set -e; for p in $(FUZZ_PRESETS); do \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset $$p -j $(JOBS); \
	done; cat $(addsuffix /fuzz/work/*/summary,$(addprefix build/,$(FUZZ_PRESETS)))

# Builds only what the demo runs: fxhost and the library, in both builds.
demo: deps
	@for p in linux32 win32; do \
	  cmake --preset $$p >/dev/null && cmake --build --preset $$p -j $(JOBS) --target fxhost >/dev/null; \
	done
	@scripts/demo.sh $(SAMPLE)

# The release zip, from the Win32 build once all its tests have passed.
dist: test-win32
	scripts/make-dist.sh build/win32/package dist

# Throughput against memcpy and the peer libraries: the win32 build as it
# ships, under Wine, once per kernel set (FXJSON_KERNELS), then i386 and
# x86-64, into BENCHMARKS.md, its chart and the README's speed tables; and
# calls per second through DispatchAPI in linux32 and under Wine, with
# JSONESCAPESTR's call against its floor (the table is printed at the end,
# and a chart of a small call's time written). Not part of test; about 25
# minutes. BENCH_ARGS go to the Google Benchmark runs, WINE_BENCH_ARGS to the
# plain timing loop under Wine; for a quick look:
#   make bench BENCH_ARGS=--benchmark_min_time=0.05 WINE_BENCH_ARGS="--rounds=3 --batch-seconds=0.002"
BENCH_ARGS ?=
WINE_BENCH_ARGS ?=
BENCH_RUNS := x86-64:linux64-bench i386:linux32-bench
# The kernel sets of text/kernels/kernel_sets.txt, the fastest first.
WINE_KERNEL_SETS := $(shell grep -xE '[a-z0-9]+' text/kernels/kernel_sets.txt | tac)
WINE_BENCH := WINEPREFIX=$(CURDIR)/build/win32-bench/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine

bench: deps
	@set -e; for preset in $(foreach run,$(BENCH_RUNS),$(lastword $(subst :, ,$(run)))) win32-bench; do \
	  cmake --preset $$preset >/dev/null; \
	  cmake --build --preset $$preset -j $(JOBS); \
	done
	@set -e; for set in $(WINE_KERNEL_SETS); do \
	  echo "=== win32 under Wine, the $$set set"; \
	  FXJSON_KERNELS=$$set $(WINE_BENCH) build/win32-bench/bench/fxjson_text_timing.exe $(WINE_BENCH_ARGS) \
	    > build/win32-bench/results-$$set.json; \
	done
	@set -e; for run in $(BENCH_RUNS); do \
	  label=$${run%%:*}; preset=$${run#*:}; \
	  echo "=== $$label"; \
	  build/$$preset/bench/fxjson_text_bench --benchmark_out=build/$$preset/results.json \
	    --benchmark_out_format=json $(BENCH_ARGS); \
	done
	@echo "=== per call, i386"
	build/linux32-bench/bench/fxjson_dispatch_bench --benchmark_out=build/linux32-bench/dispatch.json \
	  --benchmark_out_format=json $(BENCH_ARGS)
	@echo "=== per call, win32 under Wine"
	$(WINE_BENCH) build/win32-bench/bench/fxjson_dispatch_timing.exe build/win32-bench/fxjson.fll \
	  > build/win32-bench/dispatch.json
	python3 bench/report.py --markdown BENCHMARKS.md --chart bench/benchmarks.png --call-chart bench/callcost.png \
	  --readme README.md --readme-run "win32 as shipped, under Wine (avx2 set)" \
	  --readme-run "win32 as shipped, under Wine (sse2 set)" --readme-run i386 \
	  --dispatch i386=build/linux32-bench/dispatch.json \
	  --dispatch win32-wine=build/win32-bench/dispatch.json \
	  $(foreach set,$(WINE_KERNEL_SETS),"win32 as shipped, under Wine ($(set) set)=build/win32-bench/results-$(set).json") \
	  i386=build/linux32-bench/results.json x86-64=build/linux64-bench/results.json

# Old against new in one process: BASE's text library (a revision; by default
# the merge-base of main and HEAD) and the working tree's, linked into one
# program, timed interleaved per kernel set, corpus, size and transform beside
# memcpy, in the win32 build under Wine and in i386, once per link order
# (bench/compare/run.sh, which lists the variables; the README says how to read
# it). Not part of test; about 6 minutes. For a quick look:
#   make compare BASE=HEAD COMPARE_ARGS="--set=avx2 --size=64KiB --rounds=5" COMPARE_CPUS=12-14
BASE ?=
COMPARE_TARGETS ?= win32 linux32
COMPARE_ALIGN ?= 64
COMPARE_ORDERS ?= base work
COMPARE_CPUS ?=
COMPARE_ARGS ?=

compare: deps
	@BASE='$(BASE)' COMPARE_TARGETS='$(COMPARE_TARGETS)' COMPARE_ALIGN='$(COMPARE_ALIGN)' \
	  COMPARE_ORDERS='$(COMPARE_ORDERS)' COMPARE_CPUS='$(COMPARE_CPUS)' COMPARE_ARGS='$(COMPARE_ARGS)' \
	  JOBS='$(JOBS)' bench/compare/run.sh

clean:
	rm -rf build dist
