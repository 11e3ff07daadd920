# Entry points: `make demo` and `make test` work on a fresh Debian 12 machine as root.
BUILD_DIR   ?= build
ASAN_DIR    ?= build-asan
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_PKGS  := g++ make cmake libzstd-dev libcli11-dev libfmt-dev libgtest-dev libgmock-dev \
               libpng-dev help2man pkg-config nlohmann-json3-dev libxxhash-dev \
               pybind11-dev python3-dev python3-pytest \
               libsqlite3-dev \
               libfuse3-dev fuse3 libcpp-httplib-dev
# What the Debian package needs (dpkg-shlibdeps, and file for CPack), and
# what the Python wheel is built and installed with (pip, offline, in a venv).
PACKAGE_PKGS := dpkg-dev file python3-pip python3-venv
# What the tests run: the shells whose completions they drive, groff, which
# reads the man pages, mypy, which checks a script against the module's
# stubs, and pandas, which the module's tables are read into.
TEST_PKGS   := zsh fish groff-base mypy python3-pandas
# What the explorer's browser test drives: Debian's Chromium, and
# puppeteer-core from npm (libs/vandrel-serve/browser/package-lock.json).
# npm comes with Node.js where Node.js is NodeSource's; Debian's own npm
# package is added only where npm is missing.
BROWSER_PKGS := chromium nodejs
BROWSER_DIR  := libs/vandrel-serve/browser
PREFIX      ?= /usr/local
BENCH_PKGS  := hyperfine time zstd strace sqlite3

FUZZ_PKGS   := clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
FUZZ_SECONDS ?= 600

.PHONY: deps configure build demo test install package wheel fuzz-replay asan-test bench fuzz fuzz-run clean

# Installs only the packages that are missing.
deps:
	@missing=""; \
	for p in $(BUILD_PKGS) $(PACKAGE_PKGS) $(TEST_PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@missing=""; \
	for p in $(BROWSER_PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	command -v npm > /dev/null || missing="$$missing npm"; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@[ -d $(BROWSER_DIR)/node_modules/puppeteer-core ] || (cd $(BROWSER_DIR) && npm ci --no-audit --no-fund) || \
	  echo "warning: npm could not install puppeteer-core; the browser test will be skipped" >&2

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The program, its man pages and completions, the libraries' headers, static
# libraries, CMake package and pkg-config file, and the Python module (in
# PREFIX/lib/python3/dist-packages), under PREFIX.
install: build
	cmake --install "$(BUILD_DIR)" --prefix "$(PREFIX)"

# The Debian package of the program: $(BUILD_DIR)/dravik_{version}_amd64.deb.
package: build
	cd $(BUILD_DIR) && cpack --config CPackConfig.cmake

# The Python package as a wheel for the build's interpreter:
# dist/vandrel-{version}-cp3X-cp3X-linux_x86_64.whl, of the build's extension.
wheel: build
	python=$$(sed -n 's/^Python_EXECUTABLE:[A-Z]*=//p' "$(BUILD_DIR)/CMakeCache.txt"); \
	DRAVIK_BUILD_DIR="$(abspath $(BUILD_DIR))" "$$python" -m pip wheel --no-build-isolation \
	  --no-deps --no-index -w dist .

# Only what the demo runs: the program and the sample generators, no tests.
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target dravik make_samples make_landblock_dat
	scripts/demo.sh $(BUILD_DIR)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	$(MAKE) fuzz-replay

# The committed fuzzing corpora and past findings, replayed under
# AddressSanitizer and UndefinedBehaviorSanitizer (no fuzzing).
fuzz-replay: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS) --target vandrel_fuzz_replay
	$(ASAN_DIR)/fuzz/vandrel_fuzz_replay

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan-test: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DDRAVIK_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

bench: deps
	@for p in $(BENCH_PKGS); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || \
	  (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$p); done
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DDRAVIK_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	bench/run.sh $(BUILD_DIR)

# The libFuzzer targets: clang 16 with libc++, from Debian's packages.
fuzz: deps
	@missing=""; for p in $(FUZZ_PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; fi
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# Runs every fuzzer for FUZZ_SECONDS, two at a time; see scripts/fuzz.sh.
fuzz-run: fuzz
	scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) build-fuzz
