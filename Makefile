# The two commands a user needs: `make run` and `make test`. Each installs
# what it needs first (scripts/setup): `make run` the compiler, the libraries
# and the fonts; `make release` adds what the AppImage is made with;
# `make test`, `make build` and `make bench` add the test tool chain.
.PHONY: run test build release bench clean setup

run:
	@scripts/setup run
	@scripts/run

test:
	@scripts/setup test
	@scripts/test

build:
	@scripts/setup test
	cmake --preset debug >/dev/null
	cmake --build --preset debug

release:
	@scripts/setup release
	cmake --preset release >/dev/null
	cmake --build --preset release

bench:
	@scripts/setup test
	@scripts/bench

# Everything the tests need, without building anything.
setup:
	@scripts/setup test

clean:
	rm -rf build
