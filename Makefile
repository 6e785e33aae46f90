# The two commands of the README: `make demo` and `make check`.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= 2
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

TSAN_BUILD ?= build-tsan

PREFIX ?= $(HOME)/.local

.PHONY: setup build check test asan tsan demo bench fuzz format tidy clean install package

setup:
	@scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTRAWLEX_SANITIZE=ON -DTRAWLEX_SHARED_LAYERS=ON

# The unit tests once more, under AddressSanitizer and UndefinedBehaviorSanitizer. Each layer is a
# shared library there that must resolve every call from the layers below it.
asan: setup $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -L unit

check: test asan

# The threaded parts (downloader slots, writers, whole runs) under ThreadSanitizer.
$(TSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTRAWLEX_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread

tsan: setup $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target unit_tests
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -R 'Downloader|Output|CrawlRun|Transfer|HostileSite|KilledRun|FastMode|PagePrefetcher|Refresh|Remote|StatusLine|ExitCodes|OfflineLinks|ManyMachines'

# The program folder in $(PREFIX)/lib/trawlex, links in $(PREFIX)/bin, desktop entries, icon and
# man pages below $(PREFIX)/share.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same tree below /usr, in $(BUILD)/package/.
package: build
	cd $(BUILD) && cpack -G DEB

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	@bench/run.sh $(BUILD)

fuzz: setup
	@fuzz/run.sh

# clang-tidy with the checks of .clang-tidy over every source of the programs.
tidy: build
	run-clang-tidy -p $(BUILD) -quiet -j $(JOBS) '$(CURDIR)/(platform|common|trawlex|funnel|culler)/.*\.cpp$$'

format:
	find platform common trawlex include tests bench fuzz examples $$(ls -d funnel culler 2>/dev/null) \
	  -name '*.cpp' -o -name '*.h' -o -name '*.c' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
