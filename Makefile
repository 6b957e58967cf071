# Two commands on a fresh Debian 12 machine:
#   make run   installs what is missing, builds, and starts the shell against the demo portal
#   make test  installs what is missing, builds, and runs every test
BUILD ?= build
CMAKE_FLAGS := -G Ninja -DTAMVERO_DEMO=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
# CI treats warnings as errors; a developer's build only shows them.
ifneq ($(CI),)
CMAKE_FLAGS += -DTAMVERO_WERROR=ON
endif

.PHONY: all deps build run test clean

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

clean:
	rm -rf $(BUILD)
