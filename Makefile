# The two set-up commands of README.md: `make run` and `make test`.
BUILD ?= build
URL ?=

.PHONY: run test build

build:
	scripts/install-deps.sh scripts/deps/build.txt
	cmake -S . -B $(BUILD) -G Ninja >/dev/null
	cmake --build $(BUILD) --target kalvo kalvo-dl kalvo-native-host -j $$(nproc)

# Starts the desktop program (URL is handed to it as a download). Without a
# display it says so and downloads URL with kalvo-dl (ARGS adds options);
# without URL it prints kalvo-dl's usage.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  $(BUILD)/kalvo $(URL); \
	else \
	  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): downloading with kalvo-dl instead."; \
	  $(BUILD)/kalvo-dl $(if $(URL),$(ARGS) $(URL),--help); \
	fi

test:
	scripts/test.sh
