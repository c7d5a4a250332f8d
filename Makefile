# The two commands of the README: `make run` and `make test`.
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja
# The Makefile's builds, and so the continuous integration, make warnings errors.
WERROR := -DZAV_WERROR=ON

BUILD      := build
BUILD_ASAN := build-asan
BUILD_TSAN := build-tsan
# The package's tree: a release tree of its own, configured for /usr (packaging/make-package.sh).
BUILD_DEB  := $(BUILD)/deb

.PHONY: all deps build run test test-release test-asan test-tsan bench install uninstall package \
        format format-check clean

all: build

deps:
	@scripts/bootstrap.sh

$(BUILD)/build.ninja: | deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(WERROR) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

# The meter on the simulated generator: in a window, or without a display for a minute under
# Xvfb, fed through its pipe.
run: build
	@scripts/run-meter.sh $(BUILD)

# Tests that need an attached generator (label hardware) are left out.
test: test-release test-asan test-tsan

test-release: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE hardware

# Every test once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(BUILD_ASAN) $(CMAKE_FLAGS) $(WERROR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DZAV_SANITIZE=address,undefined -DZAV_BENCHMARKS=OFF -DZAV_REGISTER_BUILD=OFF >/dev/null
	@cmake --build $(BUILD_ASAN) -j $(JOBS)
	@ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) -LE hardware

# The threaded tests under ThreadSanitizer.
test-tsan: deps
	@cmake -S . -B $(BUILD_TSAN) $(CMAKE_FLAGS) $(WERROR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DZAV_SANITIZE=thread -DZAV_BENCHMARKS=OFF -DZAV_REGISTER_BUILD=OFF >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS)
	@ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -L threaded

# Installs under /usr/local and registers the device library for the machine.
install: build
	@cmake --install $(BUILD)

# Unregisters the installed device library and removes what `make install` put in place.
uninstall:
	@if [ -x /usr/local/bin/regsvr ]; then \
	    /usr/local/bin/regsvr --machine -u /usr/local/lib/zav/libzavlib.so || true; fi
	@if [ -f $(BUILD)/install_manifest.txt ]; then \
	    xargs -d '\n' rm -f < $(BUILD)/install_manifest.txt; fi
	@for dir in include/zav/zavlib/client include/zav/zavlib include/zav/platform/com \
	    include/zav/platform include/zav lib/zav share/zav share/doc/zav; do \
	    rmdir --ignore-fail-on-non-empty /usr/local/$$dir 2>/dev/null || true; done

# The Debian package of the program (zav_<version>_<arch>.deb); prints its path. Install it
# with `sudo dpkg -i`, remove it with `sudo dpkg -r zav`.
package: deps
	@packaging/make-package.sh $(BUILD_DEB) $(CMAKE_FLAGS) $(WERROR)

bench: build
	@for b in $(BUILD)/bench/zav_bench_*; do $$b; done

# Every tracked C and C++ file, in clang-format's style (.clang-format). Never CMakeLists.txt:
# clang-format takes it for C++ and mangles it.
FORMAT_FILES = git ls-files -z '*.h' '*.hpp' '*.c' '*.cc' '*.cpp'

format: deps
	@$(FORMAT_FILES) | xargs -0 clang-format -i

# Fails, naming each place, when a file is not formatted so.
format-check: deps
	@$(FORMAT_FILES) | xargs -0 clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
