# Front door: `make demo` sets up, builds kvtconv alone (the `demo` preset: no tests, no
# benchmarks) and converts the bundled examples; `make test` sets up, builds everything and runs
# the tests. PRESET=asan runs them under the sanitizers.
PRESET ?= default
FUZZ_SECONDS ?= 60

.PHONY: setup build demo test expected bench fuzz install-test clean

# What each target needs, installed when missing (scripts/setup.sh): the demo no mail server and
# no clang.
setup:
	@bash scripts/setup.sh test

build: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

demo:
	@bash scripts/setup.sh demo
	cmake --preset demo
	cmake --build --preset demo
	bash scripts/demo.sh build/demo

# The tests run side by side, one per core; the real-Postfix tests run alone (RUN_SERIAL).
test: build
	ctest --preset $(PRESET) -j $$(nproc)

# Writes the expected outputs of tests/expected/ anew from what the tool now does, after a change
# that alters them on purpose; the diff is reviewed and committed with that change.
expected: build
	KVT_UPDATE_EXPECTED=1 build/$(PRESET)/tests/cli_expected_outputs_test --gtest_brief=1
	@git status --short -- tests/expected || true

bench: build
	build/$(PRESET)/bench/kvt_benchmarks

fuzz:
	@bash scripts/setup.sh fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz --target fuzzers
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

# docs/install.md followed on a fresh Debian 12 root (root, and the package mirror, needed).
install-test:
	@bash scripts/setup.sh install-test
	bash tests/install/quick_start.sh

clean:
	rm -rf build
