# The two set-up commands: `make run` and `make test`. Each installs what a fresh machine lacks
# (`make run` only what the build and the demo need), configures, builds and runs. JOBS is how
# many compile jobs run at once: every core by default, fewer on a small machine (JOBS=2). The
# build folders are build/ (GCC), build-san/ (Clang with sanitizers), build-win/ (mingw-w64,
# Windows modules), build-mk/ (CMake's default generator) and build-v2/ (the package's variant 2).

JOBS ?= $(shell nproc)
GENERATOR := -G Ninja

FUZZ_SECONDS ?= 20
# Fuzz targets run side by side, this many at a time; a slow one gets more than FUZZ_SECONDS.
FUZZ_JOBS ?= 4

.PHONY: run test deps deps-build build build-san build-win build-fuzz build-make test-gcc \
    test-whole test-seeds test-san test-variant fuzz format clean

# Everything the whole suite uses; deps-build only what the GCC build and the demo need.
deps:
	@bash .ci/deps

deps-build:
	@bash .ci/deps build

build: deps-build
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

# CMake's default generator (Makefiles) builds the tree too. Only the targets whose rules are the
# package's own custom commands differ from the Ninja build: the modules with resources, icons,
# export tables and firmware images, and the live view's page.
MAKE_GENERATOR_TARGETS := qxr_full qxr_bare applet applet_nls_785 applet_nls_784 applet_nls_none \
    cmres cmres_v1329 cmres_v1330 regcfg coinst driver qxview
build-make: deps
	cmake -S . -B build-mk -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
	cmake --build build-mk -j $(JOBS) --target $(MAKE_GENERATOR_TARGETS)

# Fuzz targets: clang with libFuzzer, the host instrumented for coverage.
build-fuzz: deps
	cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQX_SANITIZE=ON -DQX_BENCH=OFF \
	    -DQX_FUZZ=ON -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
	    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build build-fuzz -j $(JOBS) --target fuzz_all

fuzz: build-fuzz
	bash .ci/fuzz build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The GCC suite's browser test wants Chromium, which the build alone does not install.
test-gcc: deps build
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 120

# CTest runs each test in a process of its own; here every test program runs once whole, all its
# tests in one process, so that a test that passes only on a fresh process is caught.
test-whole: build
	python3 .ci/whole build $(JOBS)

# The default build is variant 1. The variant is in the names of the library, the applet and the
# co-installer and in the identities the library, the driver, the applet and the utility report:
# those rooms (and the tests across them) are built and tested once more as variant 2.
VARIANT_DIRS := include api/module api applet qx_dci qx_ndis regcfg tests
VARIANT_LABELS := '^(include|api|applet|qx_dci|qx_ndis|regcfg|tests)$$'
test-variant: deps
	cmake -S . -B build-v2 $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DQX_VARIANT=2
	cmake --build build-v2 -j $(JOBS) --target $(addsuffix /all,$(VARIANT_DIRS))
	cd build-v2 && ctest --output-on-failure -j $(JOBS) --timeout 120 -L $(VARIANT_LABELS)

# The driver's and the library's end-to-end tests under one more seed, a new one each run and
# printed (SEED=N replays it), and the real-time tests several times in a row.
SEED ?=
test-seeds: build
	bash .ci/seeds build "$(SEED)" $(JOBS)

# The sanitizer build's suite, one process per test and then each program whole.
SAN_OPTIONS := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
test-san: build-san
	cd build-san && $(SAN_OPTIONS) ctest --output-on-failure -j $(JOBS) --timeout 120
	$(SAN_OPTIONS) python3 .ci/whole build-san $(JOBS)

# The Windows build's check programs against Wine (installs Wine and Xvfb when missing).
.PHONY: test-wine
test-wine: build-win
	bash .ci/wine build-win

format: deps
	bash .ci/format

# The full suite: the format check, GCC build and tests (one process per test, then each program
# whole), the end-to-end tests under one more seed, the default generator's build, variant 2's
# build and tests, sanitizer build and tests, the bounded fuzz runs and the Windows build with its
# programs run under Wine.
test: format test-gcc test-whole test-seeds build-make test-variant test-san fuzz build-win test-wine

# The package's main job on the emulated adapter: a bounded, narrated demo in a fresh machine.
run: build
	rm -rf build/demo-machine
	./build/qxmachine --machine build/demo-machine demo

clean:
	rm -rf build build-san build-win build-fuzz build-mk build-v2
