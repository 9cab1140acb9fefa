# Build, test and demo entry points. `make test` and `make demo` work on a fresh
# Debian machine: they install what is missing first.

BUILD_DIR    ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR     ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
FUZZ_STRICT  ?= 1
JOBS         ?= $(shell nproc)
CTEST_FLAGS  ?= --output-on-failure -j $(JOBS)

# Debian packages the build, the tests and the cross-checks need.
DEB_PACKAGES = build-essential cmake ninja-build pkg-config python3 \
	zlib1g-dev libdeflate-dev libbz2-dev libssl-dev libgoogle-perftools-dev libunwind-dev \
	libgtest-dev libgmock-dev libbenchmark-dev \
	samtools tabix gzip bzip2 bcftools seqtk picard-tools \
	clang afl++

.PHONY: all deps build test sanitize fuzz clean demo

all: build

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps build
	cd $(BUILD_DIR) && ctest $(CTEST_FLAGS)

$(SANITIZE_DIR)/build.ninja:
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_SANITIZE=ON

sanitize: deps $(SANITIZE_DIR)/build.ninja
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest $(CTEST_FLAGS)

# Fuzzing with AFL++ under AddressSanitizer and UndefinedBehaviorSanitizer:
# every harness of tests/fuzz for FUZZ_SECONDS (CI runs a few seconds each).
FUZZ_ENV = AFL_USE_ASAN=1 AFL_USE_UBSAN=1 AFL_QUIET=1 CC=afl-clang-fast CXX=afl-clang-fast++

$(FUZZ_DIR)/build.ninja:
	$(FUZZ_ENV) cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_FUZZ=ON

fuzz: deps $(FUZZ_DIR)/build.ninja
	$(FUZZ_ENV) cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	FUZZ_STRICT=$(FUZZ_STRICT) bash tests/fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)

# Indexes the bundled demo reference (demo/demo_ref.fa, a synthetic 40 kbp
# genome), aligns the bundled reads and prints the SAM report on standard output.
demo: deps build
	@tmp=$$(mktemp -d) && trap 'rm -rf "$$tmp"' EXIT && \
	$(BUILD_DIR)/bin/teskindex "$$tmp/demo.kdx" demo/demo_ref.fa >&2 && \
	$(BUILD_DIR)/bin/teskalign -d "$$tmp/demo.kdx" -f demo/demo_reads.fq -o SAM
