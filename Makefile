# The commands: `make run`, `make test`, `make test-dev`, `make test-tsan`, `make bench` and `make package`. Each installs what is missing,
# configures and builds first, and says in one line what it is doing at every step that takes a while; a failing
# step shows its own output, which the CMake steps keep in $(BUILD_DIR)/logs and scripts/deps.sh in its cache.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
PACKAGE_BUILD_DIR ?= build-package
PACKAGE_OUT ?= package
# The sanitizer builds live where their presets (CMakePresets.json) put them.
DEV_DIR = build-dev
TSAN_DIR = build-tsan
JOBS ?= $(shell nproc)
CTEST_JOBS ?= 8
STEP = scripts/step.sh

.PHONY: all deps test-deps ui configure engine program build run test test-dev test-tsan bench package clean

all: build

# --- What is installed ----------------------------------------------------------------------------------
# Building and running the program.
deps:
	@bash scripts/deps.sh

# Also the tests' libraries, the test desktop, the browser and the fixtures' tools.
test-deps:
	@bash scripts/deps.sh --tests

ui: deps
	@if [ -f ui/package.json ]; then cd ui && node scripts/build-if-stale.mjs --quiet; fi

# --- The build --------------------------------------------------------------------------------------------
configure: ui
	@if [ -f $(BUILD_DIR)/CMakeCache.txt ]; then msg=""; else msg="configuring the build…"; fi; \
	  $(STEP) $(BUILD_DIR)/logs/configure.log "$$msg" -- \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# whisper.cpp is compiled with the program; the first time it is most of the wait.
engine: configure
	@if [ ! -f $(BUILD_DIR)/whisper.cpp/src/libwhisper.a ]; then \
	  $(STEP) $(BUILD_DIR)/logs/engine.log "building the speech engine (first time, about 2 minutes)…" -- \
	  cmake --build $(BUILD_DIR) --target whisper -j$(JOBS); fi

program: engine
	@$(STEP) $(BUILD_DIR)/logs/build.log "building Quillomat…" -- cmake --build $(BUILD_DIR) --target quillomat -j$(JOBS)

# Everything: the program, the tests and the benchmarks.
build: test-deps engine
	@$(STEP) $(BUILD_DIR)/logs/build.log "building Quillomat and its tests…" -- cmake --build $(BUILD_DIR) -j$(JOBS)

run: program
	@echo "[make] starting Quillomat (Ctrl+C here quits it)"
	@./$(BUILD_DIR)/quillomat

test: build
	@echo "[make] running the tests (a few minutes; the desktop tests take turns)…"
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(CTEST_JOBS)

# --- The sanitizer builds -----------------------------------------------------------------------------------
# The whole suite under AddressSanitizer and UBSan (the front end's own tests run once, in `make test`).
test-dev: test-deps ui
	@$(STEP) $(DEV_DIR)/logs/configure.log "" -- cmake --preset dev
	@$(STEP) $(DEV_DIR)/logs/build.log "building Quillomat and its tests under AddressSanitizer and UBSan…" -- \
	  cmake --build $(DEV_DIR) -j$(JOBS)
	@echo "[make] running the tests under AddressSanitizer and UBSan (a few minutes)…"
	cd $(DEV_DIR) && ctest --output-on-failure -j$(CTEST_JOBS) -LE '^ui$$'

# The unit tests under ThreadSanitizer. whisper.cpp's OpenMP thread pool never finishes a decode under it, so
# the tests that recognise speech stay with the other builds.
test-tsan: test-deps ui
	@$(STEP) $(TSAN_DIR)/logs/configure.log "" -- cmake --preset tsan
	@$(STEP) $(TSAN_DIR)/logs/build.log "building Quillomat and its tests under ThreadSanitizer…" -- \
	  cmake --build $(TSAN_DIR) -j$(JOBS)
	@echo "[make] running the unit tests under ThreadSanitizer…"
	cd $(TSAN_DIR) && ctest --output-on-failure -j$(CTEST_JOBS) -L '^unit$$' -LE '^ui$$'

# --- Benchmarks: a Release build, the generated models and the test desktop, then one table ------------------
bench: test-deps ui
	@bash scripts/bench.sh $(BENCH_DIR)

# --- Release: the installation folder, its .tar.gz, the minisign signature and the update manifest -----------
# The signing key comes from the environment (QUILLOMAT_SIGNING_KEY, a minisign secret key file), never the repo.
package: ui
	@bash scripts/deps.sh --package
	@bash scripts/package.sh $(PACKAGE_BUILD_DIR) $(PACKAGE_OUT)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(PACKAGE_BUILD_DIR) $(PACKAGE_OUT) $(DEV_DIR) $(TSAN_DIR)
