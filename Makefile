# The two commands: `make run` and `make test`. Each installs what is missing, configures and builds first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CTEST_JOBS ?= 8

.PHONY: all deps ui configure build run test clean

all: build

deps:
	@bash scripts/deps.sh >/dev/null

ui: deps
	@if [ -f ui/package.json ]; then cd ui && node scripts/build-if-stale.mjs >/dev/null; fi

configure: ui
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	./$(BUILD_DIR)/quillomat

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(CTEST_JOBS)

clean:
	rm -rf $(BUILD_DIR)
