# Build, test and demo entry points. `make test` and `make demo` work on a fresh
# Debian machine: they install what is missing first.

BUILD_DIR    ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR     ?= build-fuzz
CLANG_DIR    ?= build-clang
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
FUZZ_STRICT  ?= 1
JOBS         ?= $(shell nproc)
CTEST_FLAGS  ?= --output-on-failure -j $(JOBS)
# WERROR=ON turns warnings into errors (CI does; it takes effect when a build
# folder is configured, so remove the folder to change it).
WERROR       ?= OFF
CMAKE_FLAGS   = -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_WERROR=$(WERROR)
# Extra compiler flags of the clang builds (clang-test, fuzz) only.
CLANG_CXXFLAGS ?=
CLANG_FORMAT      ?= clang-format
CLANG_FORMAT_DIFF ?= clang-format-diff
# The C++ files `make format` formats and `make format-check` checks.
FORMAT_PATHS = 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'longread/*.cpp' 'longread/*.h' \
	'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h'

# Debian packages the build, the tests and the cross-checks need.
DEB_PACKAGES = build-essential cmake ninja-build pkg-config python3 \
	zlib1g-dev libdeflate-dev libbz2-dev libssl-dev libgoogle-perftools-dev libunwind-dev \
	libgtest-dev libgmock-dev libbenchmark-dev \
	samtools tabix gzip bzip2 bcftools bedtools seqtk picard-tools cutadapt bwa minimap2 \
	clang clang-format afl++

.PHONY: all deps build test sanitize fuzz clang-test clean demo demo-check format format-check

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
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps build
	cd $(BUILD_DIR) && ctest $(CTEST_FLAGS)

$(SANITIZE_DIR)/build.ninja:
	cmake -S . -B $(SANITIZE_DIR) $(CMAKE_FLAGS) -DTESK_SANITIZE=ON

sanitize: deps $(SANITIZE_DIR)/build.ninja
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest $(CTEST_FLAGS)

# Fuzzing with AFL++ under AddressSanitizer and UndefinedBehaviorSanitizer:
# every harness of tests/fuzz for FUZZ_SECONDS (CI runs a few seconds each).
FUZZ_ENV = AFL_USE_ASAN=1 AFL_USE_UBSAN=1 AFL_QUIET=1 CC=afl-clang-fast CXX=afl-clang-fast++

$(FUZZ_DIR)/build.ninja:
	$(FUZZ_ENV) cmake -S . -B $(FUZZ_DIR) $(CMAKE_FLAGS) -DCMAKE_CXX_FLAGS="$(CLANG_CXXFLAGS)" -DTESK_FUZZ=ON

fuzz: deps $(FUZZ_DIR)/build.ninja
	$(FUZZ_ENV) cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	FUZZ_STRICT=$(FUZZ_STRICT) bash tests/fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The whole tree built with clang, and the unit tests (not the CLI tests) run:
# a second compiler finds what the first lets pass.
$(CLANG_DIR)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_DIR) $(CMAKE_FLAGS) -DCMAKE_CXX_FLAGS="$(CLANG_CXXFLAGS)"

clang-test: deps $(CLANG_DIR)/build.ninja
	cmake --build $(CLANG_DIR) -j $(JOBS)
	cd $(CLANG_DIR) && ctest $(CTEST_FLAGS) -E '^cli\.'

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(CLANG_DIR)

# Formats every C++ file in place with the style of .clang-format.
format:
	git ls-files -z -- $(FORMAT_PATHS) | xargs -0 -r $(CLANG_FORMAT) -i

# Fails when a C++ line changed since the commit in .ci/format-base is not as
# `make format` would leave it, and shows the change it wants.
format-check: deps
	@base=$$(cat .ci/format-base) && \
	git cat-file -e "$$base^{commit}" 2>/dev/null || { echo "format-check: the base commit '$$base' of .ci/format-base is not in this clone" >&2; exit 1; }; \
	out=$$(git diff -U0 --no-color "$$base" -- $(FORMAT_PATHS) | $(CLANG_FORMAT_DIFF) -p1 -binary $(CLANG_FORMAT)) || exit 1; \
	if [ -n "$$out" ]; then printf '%s\n' "$$out"; \
	  echo "format-check: lines changed since $$base are not formatted (make format fixes them)" >&2; exit 1; fi; \
	echo "format-check: the lines changed since $$base are formatted"

# Indexes the bundled demo reference (demo/demo_ref.fa, a synthetic 40 kbp
# genome), aligns the bundled reads and prints the SAM report on standard output.
DEMO_RUN = tmp=$$(mktemp -d) && trap 'rm -rf "$$tmp"' EXIT && \
	$(BUILD_DIR)/bin/teskindex "$$tmp/demo.kdx" demo/demo_ref.fa >&2 && \
	$(BUILD_DIR)/bin/teskalign -d "$$tmp/demo.kdx" -f demo/demo_reads.fq -o SAM

demo: deps build
	@$(DEMO_RUN)

# Compares the demo's SAM, less the @PG line (it names the build and the
# command), with demo/demo.golden.sam: the demo's own run (all threads, so the
# records are compared in sorted order) and a one-thread run (in file order).
# The golden file changes only in a commit that says why the output changed.
DEMO_GOLDEN = demo/demo.golden.sam
demo-check: deps build
	@out=$$(mktemp -d) && trap 'rm -rf "$$out"' EXIT && \
	for c in all 1; do \
	  if [ $$c = all ]; then ( $(DEMO_RUN) ) > "$$out/raw.sam" 2> "$$out/log"; \
	  else ( $(DEMO_RUN) -c 1 ) > "$$out/raw.sam" 2> "$$out/log"; fi || { cat "$$out/log" >&2; exit 1; }; \
	  grep -v '^@PG' "$$out/raw.sam" > "$$out/$$c.sam"; \
	done; \
	grep '^@' $(DEMO_GOLDEN) > "$$out/golden.hdr"; grep -v '^@' $(DEMO_GOLDEN) | LC_ALL=C sort > "$$out/golden.rec"; \
	grep '^@' "$$out/all.sam" > "$$out/all.hdr"; grep -v '^@' "$$out/all.sam" | LC_ALL=C sort > "$$out/all.rec"; \
	if ! cmp -s "$$out/1.sam" $(DEMO_GOLDEN); then diff $(DEMO_GOLDEN) "$$out/1.sam" | head -n 20 >&2; bad=1; fi; \
	if ! cmp -s "$$out/golden.hdr" "$$out/all.hdr" || ! cmp -s "$$out/golden.rec" "$$out/all.rec"; then \
	  diff "$$out/golden.hdr" "$$out/all.hdr" | head -n 10 >&2; diff "$$out/golden.rec" "$$out/all.rec" | head -n 20 >&2; bad=1; fi; \
	if [ -n "$${bad:-}" ]; then echo "demo-check: the demo's SAM differs from $(DEMO_GOLDEN)" >&2; exit 1; fi; \
	echo "demo-check: the demo's SAM matches $(DEMO_GOLDEN) ($$(grep -vc '^@' $(DEMO_GOLDEN)) records)"
