# korva: `make run` installs, builds and starts korva; `make test` installs, builds and runs every test.
# `make test` builds the ci preset (no debug information, so a clean build
# spends far less CPU; see docs/decisions.md, "Build time"); everything else
# builds the dev preset. PRESET=<preset> on the command line sets both.
ifeq ($(origin PRESET),undefined)
PRESET      := dev
TEST_PRESET ?= ci
else
TEST_PRESET ?= $(PRESET)
endif
BUILD      := build/$(PRESET)
TEST_BUILD := build/$(TEST_PRESET)
JOBS       ?= $(shell nproc)

.PHONY: deps configure build app run test stop-services bench demo fuzz clean

deps:
	bash scripts/install-deps

configure: deps
	@test -f $(BUILD)/build.ninja || cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what a start of korva needs, not the tests and benchmarks: korva with
# its window module, its pages, its speech library and resources (which it
# depends on), and the model writer for the stand-in model.
APP_TARGETS := korva korva_gtk_module korva_web_dist gguf-write

app: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(APP_TARGETS)

# A data folder without a speech model gets the sphinx stand-in first (the
# catalog's downloads cannot be verified yet), so that a first dictation works.
run: app
	@bash scripts/stand-in-model $(BUILD)/tools/gguf-write/gguf-write
	$(BUILD)/src/app/korva $(ARGS)

# The tests that use the X display take its lock in turn, and ctest counts
# the wait in their time: on a slow machine one waited 163 s for the others,
# so a test's limit leaves room for that wait (the browser suites set their own).
test: deps
	@test -f $(TEST_BUILD)/build.ninja || cmake --preset $(TEST_PRESET) >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	bash scripts/ci-services
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS) --timeout 600

# Ends what scripts/ci-services started (for `make test` or `make bench`):
# PulseAudio, Xvfb :99 with openbox, the accessibility buses.
stop-services:
	bash scripts/ci-services --stop

# Every fuzz target for FUZZ_SECONDS each, one after the other, in the fuzz
# build (clang with libFuzzer and the sanitizers). A crash stops the run; its
# input is in build/fuzz/fuzz-work/<target>/crashes/.
FUZZ_SECONDS ?= 60

fuzz: deps
	@test -f build/fuzz/build.ninja || cmake --preset fuzz >/dev/null
	cmake --build build/fuzz -j $(JOBS) --target fuzz_targets
	@mkdir -p build/fuzz/fuzz-work
	@for dir in fuzz/corpus/*/; do \
	  name=$$(basename $$dir); log=build/fuzz/fuzz-work/$$name.log; \
	  echo "== $$name ($(FUZZ_SECONDS) s, log in $$log)"; \
	  if ! bash scripts/fuzz-run build/fuzz/fuzz/fuzz_$$name $(FUZZ_SECONDS) build/fuzz/fuzz-work/$$name \
	      fuzz/corpus/$$name fuzz/regressions/$$name >$$log 2>&1; then tail -n 60 $$log; exit 1; fi; \
	  grep -E '^(Done|stat::average_exec_per_sec|stat::new_units_added)' $$log; \
	done

# The benchmarks on the test services (started as `make test` does); one that
# errors fails the run.
bench: build
	bash scripts/ci-services
	bash scripts/run-benches $(BUILD)

# A portable korva folder (what `cmake --install` makes, which runs without the
# build tree) with the sphinx stand-in model (general English), and a spoken
# sentence transcribed by it. SENTENCE="..." speaks something else.
DEMO     := $(BUILD)/demo
SENTENCE ?= I would like a cup of coffee

demo: app
	rm -rf $(DEMO)
	cmake --install $(BUILD) --prefix $(DEMO)
	echo "korva Portable Mode" > $(DEMO)/portable
	bash scripts/stand-in-model $(BUILD)/tools/gguf-write/gguf-write $(DEMO)/Data/models
	espeak-ng -v en-us -s 140 -w $(DEMO)/spoken.wav "$(SENTENCE)"
	sox -D $(DEMO)/spoken.wav -r 16000 -c 1 -b 16 -e signed-integer $(DEMO)/sentence.wav pad 0.3 0.5
	$(DEMO)/korva --list-models
	$(DEMO)/korva --transcribe-file $(DEMO)/sentence.wav --model sphinx-english

clean:
	rm -rf build
