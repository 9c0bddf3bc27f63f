# make test  - install what is missing, build, run the whole test suite
# make run   - install what is missing, build, start the console server in DIR
#              (PROGRAM=XKerbolan_ssl: the window program, in a graphical session)
PRESET ?= release
JOBS ?= $(shell nproc)
# How many tests run side by side (the CI runs more than JOBS: see .ci/run).
TEST_JOBS ?= $(JOBS)

.PHONY: deps build test run clean

deps:
	@sh scripts/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) -j $(TEST_JOBS)

# The folder to serve: DIR=..., else the folder make was started from when it
# holds a kerbolan.xml, else the example site of this repository.
DIR ?= $(if $(wildcard $(PWD)/kerbolan.xml),$(PWD),$(CURDIR)/example)
PROGRAM ?= kerbolan_ssl

run: build
	@if [ "$(DIR)" = "$(CURDIR)/example" ] && [ ! -f example/privkey.pem ]; then \
	  openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj /CN=127.0.0.1 \
	    -keyout example/privkey.pem -out example/cacert.pem >/dev/null 2>&1; fi
	@cd "$(DIR)" && exec "$(CURDIR)/build/$(PRESET)/app/$(PROGRAM)"

clean:
	rm -rf build
