# The README's commands. Every build lives in build/<preset>.
PRESETS    ?= linux32 win32 linux64 linux64-asan
SAMPLE     := tools/samples/sample.txt
JOBS       ?= $(shell nproc)

.PHONY: all deps build test demo dist clean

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

demo: build-linux32 build-win32
	@scripts/demo.sh $(SAMPLE)

# The release zip, from the Win32 build once all its tests have passed.
dist: test-win32
	scripts/make-dist.sh build/win32/package dist

clean:
	rm -rf build dist
