# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs; FUZZ picks targets by name (a regular expression).
FUZZ_SECONDS ?= 60
FUZZ ?= .

.PHONY: run test build bootstrap bench clean lint fuzz

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/plenora

test: build
	@scripts/test

# The libFuzzer targets of tests/fuzz/, built with clang and the sanitizers in a folder of their own.
fuzz: bootstrap
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPLENORA_FUZZ=ON -DPLENORA_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)
	@scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) '$(FUZZ)'

bench: build
	@bench/startup
	@bench/search
	@bench/paste
	@bench/unlock
	@bench/hotkey

lint:
	@scripts/format-check

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) frontend/dist
