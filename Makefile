# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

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

bench: build
	@bench/startup
	@bench/search
	@bench/paste
	@bench/unlock
	@bench/hotkey
	@bench/storage
	@bench/stall
	@bench/stall --large
	@bench/memory

lint:
	@scripts/format-check

# libFuzzer targets for the readers of outside bytes, FUZZ_SECONDS each (not part of `make test`);
# FUZZ_TARGETS names some of them (fuzz_url ...), all by default.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz: bootstrap
	@scripts/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) build-asan build-fuzz frontend/dist
