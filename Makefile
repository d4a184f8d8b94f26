# talvoro: make demo runs the main job on built-in data; make test runs
# every test.  Both set up what they need on a fresh machine.

BUILD   := build
LIB     := $(BUILD)/lib
RSCRIPT := Rscript

.PHONY: all setup install test demo bench clean

all: install

setup:
	@tools/setup.sh

install: setup
	@tools/install-package.sh $(LIB) $(BUILD)/pkgsrc

test: setup
	@tools/run-tests.sh $(LIB) $(BUILD)/pkgsrc

demo: install
	@R_LIBS="$(abspath $(LIB)):$$R_LIBS" $(RSCRIPT) tools/demo.R

bench: install
	@for f in bench/*.R; do echo "== $$f"; R_LIBS="$(abspath $(LIB)):$$R_LIBS" $(RSCRIPT) $$f; done

clean:
	rm -rf $(BUILD)
