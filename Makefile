# One-command set-up, build, run and test on a fresh Debian machine.
SHELL := /bin/bash
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
JOBS ?= $(shell nproc)
# Tests run in parallel, but no more at once than the machine has cores (at most 8): the
# real-time tests keep their timing on a small machine.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)

PKGS_BUILD := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev \
  libtomlplusplus-dev libinih-dev libmuparser-dev libcli11-dev tk8.6-dev libxml2-dev \
  libjs-leaflet libjs-chart.js python3-matplotlib python3-scipy \
  libsqlite3-dev nlohmann-json3-dev
PKGS_TEST := sqlite3 libxml2-utils curl python3 xvfb x11-utils xdotool imagemagick chromium \
  clang libclang-rt-14-dev netcat-openbsd python3-networkx sumo sumo-tools libns3-dev \
  libfaketime varnish slurm-wlm munge gdal-bin tmux
PKGS_BENCH := apache2-utils nginx libns3-dev libbenchmark-dev python3 chromium varnish \
  slurm-wlm munge
# The browser tests drive headless Chromium through playwright-core, installed with npm from
# the committed lock file.
BROWSER_TESTS := tests/browser
BROWSER_DEPS := $(BROWSER_TESTS)/node_modules/.package-lock.json

define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null \
	  | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing: $$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

.PHONY: setup setup-test setup-node setup-bench build build-asan run test test-asan bench fuzz soak format clean

setup:
	$(call install_missing,$(PKGS_BUILD))

setup-test: setup setup-node $(BROWSER_DEPS)
	$(call install_missing,$(PKGS_TEST))

# A node installed some other way (with npm inside) is kept; only a machine without npm gets
# Debian's.
setup-node:
	@command -v npm >/dev/null || $(MAKE) --no-print-directory install-debian-node

.PHONY: install-debian-node
install-debian-node:
	$(call install_missing,nodejs npm)

$(BROWSER_DEPS): $(BROWSER_TESTS)/package-lock.json | setup-node
	npm ci --prefix $(BROWSER_TESTS) --no-audit --no-fund

setup-bench: setup
	$(call install_missing,$(PKGS_BENCH))

build: setup
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

build-asan: setup
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

run: build
	./build/kelvane-earth

test: setup-test build
	ctest --preset default -j $(TEST_JOBS)

test-asan: setup-test build-asan
	ctest --preset asan -j $(TEST_JOBS)

bench: setup-bench setup-node $(BROWSER_DEPS) build
	./bench/run-all.sh

fuzz: setup-test
	./tests/fuzz/run.sh long

soak: setup-test setup-bench build
	./tests/soak/soak.sh

format:
	find kernel model platdep src tests bench -name '*.h' -o -name '*.cc' | xargs clang-format -i

clean:
	rm -rf build build-asan
