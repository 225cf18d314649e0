# The two set-up commands of README.md: `make run` and `make test`.
BUILD ?= build
URL ?=

.PHONY: run test build

build:
	scripts/install-deps.sh scripts/deps/build.txt
	cmake -S . -B $(BUILD) -G Ninja >/dev/null
	cmake --build $(BUILD) --target kalvo-dl -j $$(nproc)

# Downloads URL with kalvo-dl (ARGS adds options); without URL prints the usage.
run: build
	$(BUILD)/kalvo-dl $(if $(URL),$(ARGS) $(URL),--help)

test:
	scripts/test.sh
