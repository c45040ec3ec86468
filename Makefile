# Front door: `make run`, `make test`, `make build`; `make package`, `make install`.
# ARCH=arm64 or ARCH=armhf: build, test (under qemu-user) and package for
# that architecture with Debian's cross toolchain, in build-ARCH
# (cmake/debian-cross.cmake).
NATIVE_ARCH := $(shell dpkg --print-architecture)
ARCH ?= $(NATIVE_ARCH)
ifeq ($(ARCH),$(NATIVE_ARCH))
BUILD_DIR ?= build
CROSS :=
else
BUILD_DIR ?= build-$(ARCH)
CROSS := -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake -DZX_ARCH=$(ARCH)
DEPS_LISTS := $(ARCH)
endif
JOBS ?= $(shell nproc)
ARGS ?=
PREFIX ?= /usr/local

# Sanitizer and fuzz builds: -O1 with line tables only compiles in about
# half the time of -O2 -g and still gives file and line in every report.
CHECK_BUILD = -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"

FUZZ_SECONDS ?= 20
FUZZ_JOBS ?= $(JOBS)
export FUZZ_TOTAL_SECONDS

.PHONY: deps build test run bench sanitize fuzz clean package install load soak soak-asan memcheck \
	test-qemu package-test image image-test

deps:
	@bash scripts/install-deps.sh $(DEPS_LISTS)

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CROSS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps
	$(MAKE) build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The Debian package, build/zavrik-exporter_VERSION_ARCH.deb
# (build-ARCH/... for ARCH=arm64, armhf).
package: deps
	$(MAKE) build
	cd $(BUILD_DIR) && cpack

# The whole suite of both ARM architectures under qemu-user.
test-qemu:
	$(MAKE) test ARCH=arm64
	$(MAKE) test ARCH=armhf

# The package installed into a new root of its architecture (mmdebstrap):
# its -version and one -collect against the router simulator.
package-test: package
	bash tests/packaging/installed_test.sh $(ARCH) $(BUILD_DIR)

# The container image: the packages of IMAGE_ARCHES in one multi-architecture
# OCI archive, build/zavrik-exporter-image.tar (scripts/image/build.sh);
# image-test runs each architecture's image under podman beside the router
# simulator, scrapes and stops it (tests/image/image_test.sh).
IMAGE_ARCHES ?= amd64 arm64 armhf
IMAGE ?= build/zavrik-exporter-image.tar
image:
	@bash scripts/install-deps.sh image $(filter-out $(NATIVE_ARCH),$(IMAGE_ARCHES))
	for arch in $(IMAGE_ARCHES); do $(MAKE) package ARCH=$$arch || exit 1; done
	bash scripts/image/build.sh $(IMAGE) $(IMAGE_ARCHES)

image-test: image
	bash tests/image/image_test.sh $(IMAGE) build $(IMAGE_ARCHES)

# Program, definition files, documentation, service unit and settings file
# below PREFIX (DESTDIR for staging).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix $(PREFIX)

run: deps
	$(MAKE) build
	bash scripts/run.sh $(ARGS)

# The whole exporter side by side with the Go reference exporter, the router
# path and the micro benchmarks; writes bench/RESULTS.md. BENCH_QUICK=1 for
# a short run (see bench/run_bench.py for the other knobs).
bench:
	@bash scripts/install-deps.sh bench
	$(MAKE) build
	python3 bench/run_bench.py --build $(BUILD_DIR)

# ASan+UBSan over the whole suite (the end-to-end tests aside: only the
# target unit_tests is built, no benchmark or tool), then TSan over the
# tests where threads meet (named *Concurren*), in every test binary that
# holds one (the target concurrency_tests).
sanitize: deps
	cmake -S . -B build-asan $(CHECK_BUILD) -DZX_SANITIZE=address
	cmake --build build-asan -j $(JOBS) --target unit_tests
	cd build-asan && ctest --output-on-failure -j $(JOBS) -LE e2e_tests -E _NOT_BUILT
	cmake -S . -B build-tsan $(CHECK_BUILD) -DZX_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS) --target concurrency_tests
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -R Concurren -LE e2e_tests

# libFuzzer targets (clang 16, ASan+UBSan) over every parser of outside
# input, FUZZ_SECONDS each (or FUZZ_TOTAL_SECONDS shared by all), FUZZ_JOBS
# at a time; runs keep what they found in build-fuzz/fuzz-corpus/.
fuzz:
	@bash scripts/install-deps.sh fuzz
	cmake -S . -B build-fuzz $(CHECK_BUILD) -DZX_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

# Not in CI. load: 64 scrapers back to back for a minute (LOAD_SECONDS,
# LOAD_CLIENTS), router answers after 5 ms, lifetimes of 30 s: every answer a
# 200, each key loaded once per lifetime, peak RSS. soak: SOAK_SECONDS of
# faults switched on and off; RSS, descriptors and threads back to their
# warm-up figures, no new router key in the second half, and a flat second
# half: RSS slope within SOAK_MAX_SLOPE KiB/min (default 10)
# (SOAK_MALLOC_STATS=N adds glibc's heap figures every N s, through gdb).
# soak-asan: the soak with the exporter built with ASan+UBSan, without the
# resident-set checks; LeakSanitizer checks for leaks when serve mode ends
# on SIGTERM (every soak ends it so and wants status 0).
# memcheck: a short faulty serve session under valgrind (MEMCHECK_SECONDS),
# no invalid access and no lost block; the report goes to
# build-memcheck/memcheck.log.
SOAK_SECONDS ?= 600

load:
	@bash scripts/install-deps.sh stress
	$(MAKE) build
	$(BUILD_DIR)/tools/stress/load_driver

soak:
	@bash scripts/install-deps.sh stress
	$(MAKE) build
	SOAK_SECONDS=$(SOAK_SECONDS) $(BUILD_DIR)/tools/stress/soak_driver

soak-asan:
	@bash scripts/install-deps.sh stress
	cmake -S . -B build-asan $(CHECK_BUILD) -DZX_SANITIZE=address
	cmake --build build-asan -j $(JOBS) --target zavrik_exporter soak_driver
	SOAK_SECONDS=$(SOAK_SECONDS) build-asan/tools/stress/soak_driver

memcheck:
	@bash scripts/install-deps.sh stress
	cmake -S . -B build-memcheck -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-memcheck -j $(JOBS) --target zavrik_exporter soak_driver
	cd build-memcheck && ./tools/stress/soak_driver --memcheck

clean:
	rm -rf $(BUILD_DIR) build-arm64 build-armhf build-asan build-tsan build-fuzz build-memcheck
