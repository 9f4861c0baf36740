# Entry points for people and CI. Everything goes through CMake.
#
# BUILD is the developer's own folder: configured once as an optimised build
# without debugging information, each library compiled as one unit on the
# shared precompiled headers, which compiles quickest, so that the demo's
# first run stays short (the program and the simulated frontend; no
# GoogleTest, no scdoc) and never
# re-configured here, so the options it was given stay. The test runs, the
# package and the install each build in a folder of their own, configured
# with what they need, a unit per source file.
BUILD         ?= build
TEST_BUILD    ?= build-test
ASAN_BUILD    ?= build-test-asan
TSAN_BUILD    ?= build-test-tsan
RELEASE_BUILD ?= build-release
FUZZ_BUILD    ?= build-fuzz
FUZZ_SECONDS  ?= 60
FUZZ_HARNESSES = options config numbers listings
JOBS          ?= $(shell nproc)
PREFIX        ?= /usr/local
MAKEFLAGS     += --no-print-directory
# The test runs (CI) build the tests and the man page and treat every
# compiler warning as an error.
TEST_FLAGS     = -DHR_TESTS=ON -DHR_DOCS=ON -DHR_WERROR=ON
# The two programs the demo needs.
DEMO_TARGETS   = healthy_report simulated_frontend

# Each stage already uses every core; stages run one after the other.
.NOTPARALLEL:

.PHONY: all deps demo-deps build install package check test test-plain test-package \
	test-asan test-tsan fuzz demo demo-cluster demo-build demo-screenshot bench format \
	format-check clean

all: build

# Every package: the demo's and those of the tests, the package check,
# fuzzing and the benchmark.
deps:
	@scripts/ensure_deps.sh all

# Only what building and running the two programs needs.
demo-deps:
	@scripts/ensure_deps.sh demo

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DHR_UNITY=ON

# Builds only, with what is installed; missing packages are installed by
# demo, check, test and bench.
build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

# The program, its man page, completion, example configuration and README
# under PREFIX; DESTDIR=/some/stage puts them below that folder instead.
install:
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHR_DOCS=ON
	cmake --build $(RELEASE_BUILD) -j$(JOBS) --target healthy_report man_page
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX)

# The Debian package, in $(RELEASE_BUILD)/packages/.
package:
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHR_DOCS=ON
	rm -f $(RELEASE_BUILD)/packages/*.deb
	cmake --build $(RELEASE_BUILD) -j$(JOBS) --target package

# The developer's loop: the whole suite on a plain build, no sanitizers, no
# package.
check: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_FLAGS)
	cmake --build $(TEST_BUILD) -j$(JOBS)
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j$(JOBS)

# What CI runs: the formatting check, the whole suite, the Debian package,
# then the suite once more under AddressSanitizer and UBSan, and the runs
# over several connections (--jobs) and the service's threads under
# ThreadSanitizer.
test: deps format-check test-plain test-package test-asan test-tsan

test-plain: check

# The package of the tested build.
test-package: deps
	@$(MAKE) package RELEASE_BUILD=$(TEST_BUILD)
	tests/packaging/check_package.sh $(TEST_BUILD)

# Leaks inside third-party libraries at process exit are not the project's.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DHR_SANITIZE=ON $(TEST_FLAGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DHR_TSAN=ON $(TEST_FLAGS)
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target healthy_report simulated_frontend e2e_tests \
	  service_tests
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(JOBS) \
	  -R 'SeveralConnections|HttpService|ServeMode|LoginGate'

$(FUZZ_BUILD)/CMakeCache.txt:
	CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHR_FUZZ=ON

# Each harness for FUZZ_SECONDS, starting from the seed corpus in the
# repository; new inputs and crash files stay in the fuzz build folder (copy a
# crash into tests/fuzz/corpus/<harness>/ once it is fixed, so that make test
# replays it).
fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target $(addprefix fuzz_,$(FUZZ_HARNESSES))
	@for name in $(FUZZ_HARNESSES); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name $(FUZZ_BUILD)/crashes/$$name && \
	  echo "fuzz_$$name: $(FUZZ_SECONDS) s" && \
	  $(FUZZ_BUILD)/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/crashes/$$name/ \
	    $(FUZZ_BUILD)/corpus/$$name tests/fuzz/corpus/$$name || exit 1; \
	done

# The two programs in the developer's folder, whatever else it builds.
demo-build: demo-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target demo_programs

# A report of the bundled demo cluster on the terminal and as
# $(BUILD)/demo-report.html.
demo: demo-build
	@scripts/demo.sh $(BUILD)

# The demo cluster kept up until Ctrl-C, with $(BUILD)/demo.ini to try
# every option on it.
demo-cluster: demo-build
	@scripts/demo_cluster.sh $(BUILD)

# The picture of the demo's HTML report that the README shows.
demo-screenshot: deps demo-build
	@scripts/demo_screenshot.sh $(BUILD)

bench: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target $(DEMO_TARGETS) bench_make_cluster bench_replay bench_history \
	  bench_scrape bench_service_runs
	@bench/run.sh $(BUILD)
	@bench/service.sh $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# Fails, naming the places, when a tracked source is not as `make format`
# would leave it.
format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD)
