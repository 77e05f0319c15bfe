# The README's commands. Every build lives in build/<preset>.
PRESETS    ?= linux32 win32 linux64 linux64-asan linux32-asan linux64-fuzz linux32-fuzz
# make fuzz: every fuzz build, each program for FUZZ_SECONDS, all at once.
FUZZ_PRESETS ?= linux64-fuzz linux32-fuzz
FUZZ_SECONDS ?= 600
SAMPLE     := tools/samples/sample.txt
JOBS       ?= $(shell nproc)

.PHONY: all deps build test fuzz demo clean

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

# Fuzzes longer than make test does, keeping what is learnt in build/<preset>/fuzz.
fuzz: $(addprefix build-,$(FUZZ_PRESETS))
	@set -e; for p in $(FUZZ_PRESETS); do \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset $$p -j $(JOBS); \
	done; cat $(addsuffix /fuzz/work/*/summary,$(addprefix build/,$(FUZZ_PRESETS)))

demo: build-linux32 build-win32
	@scripts/demo.sh $(SAMPLE)

clean:
	rm -rf build
