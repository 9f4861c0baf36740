# Entry points for people and CI. Everything goes through CMake.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_HARNESSES = options config numbers listings
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
MAKEFLAGS  += --no-print-directory
# The test runs (CI) treat every compiler warning as an error.
CI_FLAGS   = -DHR_WERROR=ON

.PHONY: all deps build install package test test-plain test-package test-asan test-tsan fuzz demo demo-screenshot bench format format-check clean

all: build

deps:
	@scripts/ensure_deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Builds only; missing packages are installed by demo, test and bench.
build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

# The program, its man page, completion, example configuration and README
# under PREFIX; DESTDIR=/some/stage puts them below that folder instead.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, in $(BUILD)/packages/.
package: build
	rm -f $(BUILD)/packages/*.deb
	cmake --build $(BUILD) --target package

# The whole suite, the Debian package, then the suite once more under
# AddressSanitizer and UBSan, and the runs over several connections (--jobs)
# under ThreadSanitizer.
test: deps format-check test-plain test-package test-asan test-tsan

test-plain: deps $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) $(CI_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-package: package
	tests/packaging/check_package.sh $(BUILD)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DHR_SANITIZE=ON

# Leaks inside third-party libraries at process exit are not the project's.
test-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake -S . -B $(ASAN_BUILD) $(CI_FLAGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

$(TSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DHR_TSAN=ON

test-tsan: deps $(TSAN_BUILD)/CMakeCache.txt
	cmake -S . -B $(TSAN_BUILD) $(CI_FLAGS)
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target healthy_report simulated_frontend e2e_tests
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(JOBS) -R SeveralConnections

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

demo: deps build
	@scripts/demo.sh $(BUILD)

# The picture of the demo's HTML report that the README shows.
demo-screenshot: build
	@scripts/demo_screenshot.sh $(BUILD)

bench: deps build
	@bench/run.sh $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# Fails, naming the places, when a tracked source is not as `make format`
# would leave it.
format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
