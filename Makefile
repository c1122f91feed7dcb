# The front door. `make test` installs what is missing, builds and runs every
# test; `make run ARGS='...'` runs the tool in a throwaway sandbox. `make fuzz`
# runs each fuzz target for FUZZ_SECONDS (30) from its corpus; `make memcheck`
# runs the unit tests and the tool under valgrind's memcheck.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
FLEET_MACHINES ?= 1000
FLEET_FORKS ?= 8
FLEET_SSH ?= 0
FLEET_PACKAGE ?=
MAKEFLAGS += --no-print-directory

.PHONY: all test run build deps package rpm fuzz memcheck bench-smoke fleet-sim format check-format clean

all: build

deps:
	@scripts/ensure-packages

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Every skipped test is listed with its reason after the run, pass or fail.
test: build
	@status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || status=$$?; \
	scripts/skip-reasons $(BUILD); exit $$status

# Only what it runs: the tool and the sandbox program, not the tests.
run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target EnableFIPS enablefips-sandbox
	$(BUILD)/tools/enablefips-sandbox $(ARGS)

fuzz: deps
	scripts/fuzz $(FUZZ_SECONDS)

# Each benchmark once at its smallest size, so that the programs keep working
# (policy_bench needs root or user namespaces for its private /opt;
# ansible_bench runs two tasks of each kind instead of ten).
bench-smoke: build
	$(BUILD)/bench/policy_bench --benchmark_filter='/10$$|ordinary_run' --benchmark_min_time=0
	$(BUILD)/bench/xml_bench --benchmark_filter='/8$$' --benchmark_min_time=0
	$(BUILD)/bench/diff_bench --benchmark_filter='/10$$' --benchmark_min_time=0
	$(BUILD)/bench/ansible_bench 2

# The collection rolled out by ansible-playbook to FLEET_MACHINES simulated
# machines with faults injected, checked machine by machine (tests/fleet);
# FLEET_SSH of them reached over SSH with sudo, every third of those installing
# the .deb FLEET_PACKAGE from the controller when it is set.
fleet-sim: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target fleet_sim
	$(BUILD)/tests/fleet/fleet_sim --machines $(FLEET_MACHINES) --forks $(FLEET_FORKS) --ssh $(FLEET_SSH) \
	  $(if $(FLEET_PACKAGE),--package $(FLEET_PACKAGE))

memcheck: build
	scripts/memcheck $(BUILD)

# The Debian package, built and tested by dpkg-buildpackage and checked by
# lintian (scripts/build-package), then extracted into a throwaway root and run
# in the sandbox. The .deb lands in build-deb/.
package: build
	scripts/build-package build-deb
	$(BUILD)/tests/package_tests build-deb/enablefips_*.deb

# The RPM for the RHEL family, built from rpm/enablefips.spec by rpmbuild
# (the suite runs in its %check; RPM_OPTIONS='--without tests' leaves it out)
# and checked by rpmlint with rpm/rpmlint.toml (scripts/build-rpm), then
# installed with rpm into a throwaway root and run in the sandbox. The .rpm
# lands in build-rpm/.
RPM_OPTIONS ?=
rpm: build
	scripts/build-rpm build-rpm $(RPM_OPTIONS)
	$(BUILD)/tests/package_tests build-rpm/enablefips-*.rpm

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

check-format:
	git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD)
