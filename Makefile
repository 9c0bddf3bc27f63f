# make test  - install what is missing, build, run the whole test suite
# make run   - install what is missing, build, start the console server in DIR
PRESET ?= release
JOBS ?= $(shell nproc)

.PHONY: deps build test run clean

deps:
	@sh scripts/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

clean:
	rm -rf build
