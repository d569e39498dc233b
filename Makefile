# korva: `make run` installs, builds and starts korva; `make test` installs, builds and runs every test.
PRESET ?= dev
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc)

.PHONY: deps configure build run test bench clean

deps:
	bash scripts/install-deps

configure: deps
	@test -f $(BUILD)/build.ninja || cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/korva $(ARGS)

test: build
	bash scripts/ci-services
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@for b in $$(find $(BUILD) -name '*_bench' -type f -executable); do echo "== $$b"; $$b; done

clean:
	rm -rf build
