# Front door: `make demo` sets up, builds kvtconv alone (the `demo` preset: no tests, no
# benchmarks) and converts the bundled examples; `make test` sets up, builds everything and runs
# the tests. PRESET=asan runs them under the sanitizers.
PRESET ?= default
FUZZ_SECONDS ?= 60

.PHONY: setup build demo test bench fuzz clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

demo: setup
	cmake --preset demo
	cmake --build --preset demo
	bash scripts/demo.sh build/demo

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
