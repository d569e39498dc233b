# korva: `make run` installs, builds and starts korva; `make test` installs, builds and runs every test.
PRESET ?= dev
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc)

.PHONY: deps configure build run test bench demo clean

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

# A portable korva folder (what `cmake --install` makes, which runs without the
# build tree) with the sphinx stand-in model (general English), and a spoken
# sentence transcribed by it. SENTENCE="..." speaks something else.
DEMO     := $(BUILD)/demo
SENTENCE ?= I would like a cup of coffee

demo: build
	rm -rf $(DEMO)
	cmake --install $(BUILD) --prefix $(DEMO)
	mkdir -p $(DEMO)/Data/models
	echo "korva Portable Mode" > $(DEMO)/portable
	$(BUILD)/tools/gguf-write/gguf-write $(DEMO)/Data/models/sphinx-english.gguf \
	  --kv general.architecture=str:standin --kv "general.name=str:Sphinx English (stand-in)" \
	  --kv standin.engine=str:sphinx --tensor standin.weight:f32:16x4
	espeak-ng -v en-us -s 140 -w $(DEMO)/spoken.wav "$(SENTENCE)"
	sox -D $(DEMO)/spoken.wav -r 16000 -c 1 -b 16 -e signed-integer $(DEMO)/sentence.wav pad 0.3 0.5
	$(DEMO)/korva --list-models
	$(DEMO)/korva --transcribe-file $(DEMO)/sentence.wav --model sphinx-english

clean:
	rm -rf build
