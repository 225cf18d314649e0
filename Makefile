# The two set-up commands of README.md: `make run` and `make test`.
BUILD ?= build
ARGS ?= --version

.PHONY: run test build

build:
	scripts/install-deps.sh scripts/deps/build.txt
	cmake -S . -B $(BUILD) -G Ninja >/dev/null
	cmake --build $(BUILD) -j $$(nproc)

run: build
	$(BUILD)/kalvo $(ARGS)

test:
	scripts/test.sh
