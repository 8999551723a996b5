# Every task of the package goes through make. The package is installed into
# a library inside the checkout (.lib), so nothing outside it is touched.
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
BUILD := $(CURDIR)/.build
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := molvane_$(VERSION).tar.gz
SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R src/*.cpp src/Makevars man/*.Rd)

export R

.PHONY: all deps install test check demo clean

all: test

deps:
	@tools/deps.sh testthat

$(LIB)/molvane/DESCRIPTION: $(SOURCES)
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-multiarch -l $(LIB) .
	@rm -f src/*.o src/*.so

install: $(LIB)/molvane/DESCRIPTION

test: deps install
	$(RSCRIPT) tools/run-tests.R $(LIB)

demo: install
	R_LIBS=$(LIB) $(RSCRIPT) demo/permutation.R

$(BUILD)/$(TARBALL): $(SOURCES) $(wildcard tests/*.R tests/testthat/*.R demo/*) LICENSE
	@mkdir -p $(BUILD)
	cd $(BUILD) && $(R) CMD build $(CURDIR)

# Offline: no clock check and no remote look-ups of CRAN's incoming checks.
check: deps $(BUILD)/$(TARBALL)
	cd $(BUILD) && _R_CHECK_SYSTEM_CLOCK_=FALSE \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  $(R) CMD check --as-cran --no-manual $(TARBALL)
	@tools/check-log.sh $(BUILD)/molvane.Rcheck/00check.log

clean:
	rm -rf $(LIB) $(BUILD) src/*.o src/*.so
