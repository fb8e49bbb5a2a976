# The two commands a user needs: `make run` and `make test`.
.PHONY: run test build release bench clean setup

setup:
	@scripts/setup

run: setup
	@scripts/run

test: setup
	@scripts/test

build: setup
	cmake --preset debug >/dev/null
	cmake --build --preset debug

release: setup
	cmake --preset release >/dev/null
	cmake --build --preset release

bench: setup
	@scripts/bench

clean:
	rm -rf build
