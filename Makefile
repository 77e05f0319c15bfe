# The README's commands. Every build lives in build/<preset>.
PRESETS    ?= linux32 win32 linux64 linux64-asan linux32-asan linux64-fuzz linux32-fuzz
# make fuzz: every fuzz build, each program for FUZZ_SECONDS, all at once.
FUZZ_PRESETS ?= linux64-fuzz linux32-fuzz
FUZZ_SECONDS ?= 600
SAMPLE     := tools/samples/sample.txt
JOBS       ?= $(shell nproc)

.PHONY: all deps build test lint format fuzz demo bench dist clean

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

# Throughput against memcpy and the peer libraries, x86-64 and i386, into
# BENCHMARKS.md and its chart, and calls per second through DispatchAPI in
# linux32 and under Wine, with JSONESCAPESTR's call against its floor (the
# table is printed at the end, and a chart of a small call's time written).
# Not part of test; about 20 minutes. BENCH_ARGS go
# to the Google Benchmark runs, e.g. BENCH_ARGS=--benchmark_min_time=0.05
# for a quick look.
BENCH_ARGS ?=
BENCH_RUNS := x86-64:linux64-bench i386:linux32-bench

bench: deps
	@set -e; for run in $(BENCH_RUNS); do \
	  preset=$${run#*:}; \
	  cmake --preset $$preset >/dev/null; \
	  cmake --build --preset $$preset -j $(JOBS); \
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
	cmake --preset win32-bench >/dev/null
	cmake --build --preset win32-bench -j $(JOBS)
	WINEPREFIX=$(CURDIR)/build/win32-bench/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
	  wine build/win32-bench/bench/fxjson_dispatch_timing.exe build/win32-bench/fxjson.fll \
	  > build/win32-bench/dispatch.json
	python3 bench/report.py --markdown BENCHMARKS.md --chart bench/benchmarks.png --call-chart bench/callcost.png \
	  --dispatch i386=build/linux32-bench/dispatch.json --dispatch win32-wine=build/win32-bench/dispatch.json \
	  $(foreach run,$(BENCH_RUNS),$(firstword $(subst :, ,$(run)))=build/$(lastword $(subst :, ,$(run)))/results.json)

clean:
	rm -rf build dist
