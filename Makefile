# Front door: `make demo` sets up, builds and converts the bundled examples; `make test` sets up,
# builds and runs the tests. PRESET=asan runs them under the sanitizers.
PRESET ?= default
FUZZ_SECONDS ?= 60

.PHONY: setup build demo test bench fuzz clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

demo: build
	bash scripts/demo.sh build/$(PRESET)

test: build
	ctest --preset $(PRESET)

bench: build
	build/$(PRESET)/bench/kvt_benchmarks

fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz --target fuzzers
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build
