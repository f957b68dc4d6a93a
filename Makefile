# The two set-up commands: `make run` and `make test`. Each installs what a fresh machine lacks,
# configures, builds and runs. The build folders are build/ (GCC), build-san/ (Clang with
# sanitizers) and build-win/ (mingw-w64, Windows modules).

JOBS ?= $(shell nproc)
GENERATOR := -G Ninja

FUZZ_SECONDS ?= 20
# Fuzz targets run side by side, this many at a time; a slow one gets more than FUZZ_SECONDS.
FUZZ_JOBS ?= 4

.PHONY: run test deps build build-san build-win build-fuzz test-gcc test-seeds test-san fuzz format clean

deps:
	@bash .ci/deps

build: deps
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
	cmake --build build -j $(JOBS)

build-san: deps
	cmake -S . -B build-san $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQX_SANITIZE=ON -DQX_BENCH=ON
	cmake --build build-san -j $(JOBS)

build-win: deps
	cmake -S . -B build-win $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
	cmake --build build-win -j $(JOBS)
	bash .ci/check-pe build-win/package

# Fuzz targets: clang with libFuzzer, the host instrumented for coverage.
build-fuzz: deps
	cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQX_SANITIZE=ON -DQX_BENCH=OFF \
	    -DQX_FUZZ=ON -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
	    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build build-fuzz -j $(JOBS) --target fuzz_all

fuzz: build-fuzz
	bash .ci/fuzz build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

test-gcc: build
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 120

# The driver's and the library's end-to-end tests under one more seed, a new one each run and
# printed (SEED=N replays it), and the real-time tests several times in a row.
SEED ?=
test-seeds: build
	bash .ci/seeds build "$(SEED)" $(JOBS)

test-san: build-san
	cd build-san && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    ctest --output-on-failure -j $(JOBS) --timeout 120

# The Windows build's check programs against Wine (installs Wine and Xvfb when missing).
.PHONY: test-wine
test-wine: build-win
	bash .ci/wine build-win

format: deps
	bash .ci/format

# The full suite: the format check, GCC build and tests, the end-to-end tests under one more
# seed, sanitizer build and tests, the bounded fuzz runs and the Windows build with its programs
# run under Wine.
test: format test-gcc test-seeds test-san fuzz build-win test-wine

# The package's main job on the emulated adapter: a bounded, narrated demo in a fresh machine.
run: build
	rm -rf build/demo-machine
	./build/qxmachine --machine build/demo-machine demo

clean:
	rm -rf build build-san build-win build-fuzz
