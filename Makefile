# Two commands on a fresh Debian 12 machine:
#   make run   installs what is missing, builds, and starts the shell against the demo portal
#   make test  installs what is missing, builds, and runs every test
#   make package  builds the .deb and the per-user archive from a Release build without test
#                 hooks, in build-package/ (PACKAGE_FLAGS adds CMake settings, see README.md)
#   make test-windows  cross-builds the logic's layers and their unit tests for Windows with
#                 mingw-w64 and runs them under wine, in build-windows/ (see README.md)
# and one that prints figures:
#   make bench the start-up benchmark: the shell against a bare WebKitGTK window
BUILD ?= build
CMAKE_FLAGS := -G Ninja -DTAMVERO_DEMO=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
PACKAGE_BUILD ?= build-package
PACKAGE_CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTAMVERO_BUILD_TESTS=OFF -DTAMVERO_HARDENING=ON
PACKAGE_FLAGS ?=
# CI treats warnings as errors in the test build; a developer's build only shows them. The
# package build compiles the same code at -O3, where GCC 12 warns falsely about std::string
# copies (-Wrestrict, GCC bug 105329), so it only shows its warnings.
ifneq ($(CI),)
CMAKE_FLAGS += -DTAMVERO_WERROR=ON
endif

# make test-windows: scripts/test-windows; its dependency prefix (scripts/windows-prefix) is built
# once per recipe and cached outside the clone. CI treats the cross build's warnings as errors too.
WINDOWS_BUILD ?= build-windows
WINDOWS_CMAKE_FLAGS :=
ifneq ($(CI),)
WINDOWS_CMAKE_FLAGS += -DTAMVERO_WERROR=ON
endif

# make fuzz  runs every libFuzzer target of tests/fuzz for FUZZ_SECONDS each, in its own
#            clang build with AddressSanitizer and UndefinedBehaviorSanitizer (not part of make test)
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test test-windows package fuzz bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display: DISPLAY and WAYLAND_DISPLAY are unset; run it inside a desktop session (make test needs none)" >&2; \
	  exit 1; \
	fi
	@$(MAKE) --no-print-directory build
	@tools/demo_portal/run_demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j2

test-windows:
	@scripts/install-deps --windows
	scripts/test-windows $(WINDOWS_BUILD) $(WINDOWS_CMAKE_FLAGS)

package: deps
	cmake -S . -B $(PACKAGE_BUILD) $(PACKAGE_CMAKE_FLAGS) $(PACKAGE_FLAGS)
	cmake --build $(PACKAGE_BUILD) --target package package-archive
	@ls -l $(PACKAGE_BUILD)/packages/*.deb $(PACKAGE_BUILD)/packages/*.tar.gz

bench: build
	TAMVERO_BENCH_SHELL=$(BUILD)/tamvero TAMVERO_BENCH_FLOOR=$(BUILD)/tests/bench/startup/bench_floor_window \
	TAMVERO_BENCH_BUILD_DIR=$(abspath $(BUILD)) \
	tests/e2e/sandbox $(BUILD)/demo-pki/root.pem -- /usr/bin/python3 tests/bench/startup/startup_bench.py

fuzz:
	@scripts/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DTAMVERO_FUZZ=ON -DTAMVERO_BUILD_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD)
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(PACKAGE_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD)
