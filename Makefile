# Every task of the package goes through make. The package is installed into
# a library inside the checkout (.lib), so nothing outside it is touched.
SHELL := /bin/bash
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
# The current future stack (future, mirai, future.mirai and what they need),
# kept apart from the system's so that the suite runs on both.
STACK := $(CURDIR)/.stack
BUILD := $(CURDIR)/.build
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := molvane_$(VERSION).tar.gz
SOURCES := DESCRIPTION NAMESPACE R/sysdata.rda $(wildcard R/*.R src/*.cpp src/Makevars man/*.Rd vignettes/*.Rmd)

export R

.PHONY: all trust ties deps stack docs docs-check readme readme-check answers validity rule-cost install test test-full test-backends test-daemons test-cluster check demo bench workers launch designs samplers tests decisions spending many discoveries properties figures mutants mutants-check valgrind sanitize gctorture robust clean

all: test

deps:
	@tools/deps.sh "dqrng>=0.4.0" testthat withr callr future future.batchtools progressr generics knitr rmarkdown

$(LIB)/molvane/DESCRIPTION: $(SOURCES)
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-multiarch -l $(LIB) .
	@rm -f src/*.o src/*.so

install: $(LIB)/molvane/DESCRIPTION

# The test files run side by side, one process per core up to four.
TEST_PROCESSES := $(shell n=$$(nproc 2>/dev/null || echo 1); [ "$$n" -gt 4 ] && n=4; echo $$n)

# The fast suite: every behaviour, error class, path and backend kind.
test: deps install
	MOLVANE_TEST_PROCESSES=$(TEST_PROCESSES) $(RSCRIPT) tools/run-tests.R $(LIB)

# The full suite: the fast one and the exhaustive grids, random inputs and
# the whole parallel tables on every backend.
test-full: deps install
	MOLVANE_FULL=true MOLVANE_TEST_PROCESSES=$(TEST_PROCESSES) $(RSCRIPT) tools/run-tests.R $(LIB)

stack:
	@tools/stack.sh $(STACK)

# The help pages and NAMESPACE, made by roxygen2 from the comments beside
# the code (against the installed package, so nothing is compiled twice).
docs: install
	@tools/deps.sh roxygen2
	R_LIBS=$(LIB) $(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

# Fails when the committed help pages or NAMESPACE are out of step with
# the comments.
docs-check: install
	@tools/deps.sh roxygen2
	tools/docs-check.sh $(LIB)

# README.md, made from README.Rmd by knitr against the installed package;
# readme-check fails when the committed one is out of step.
readme: install
	@tools/deps.sh knitr
	tools/readme.sh $(LIB)

readme-check: install
	@tools/deps.sh knitr
	tools/readme.sh $(LIB) --check

# The parallel and fault tests again on the current future stack, over the
# table of plans, mirai's among them.
test-backends: deps stack install
	R_LIBS=$(STACK) MOLVANE_TEST_PROCESSES=$(TEST_PROCESSES) $(RSCRIPT) tools/run-tests.R $(LIB) 'parallel|faults|last-run'

# Who can join a run: a stranger's daemon (another local user) against
# mirai's TLS set-up and private_daemons(), here and over SSH to a server on
# localhost started and stopped here (tools/sshd.sh).
test-daemons: deps stack install
	tools/daemon-tests.sh $(LIB) $(STACK)

# The scheduler tests on a single-node Slurm cluster on localhost, started
# and stopped here (tools/slurm.sh): batchtools jobs and mirai daemons
# submitted with sbatch.
test-cluster: deps stack install
	tools/cluster-tests.sh $(LIB) $(STACK)

demo: deps install
	R_LIBS=$(LIB) $(RSCRIPT) demo/permutation.R

$(BUILD)/$(TARBALL): $(SOURCES) $(wildcard tests/*.R tests/testthat/*.R demo/*) LICENSE
	@mkdir -p $(BUILD)
	cd $(BUILD) && $(R) CMD build $(CURDIR)

# Offline: no clock check and no remote look-ups of CRAN's incoming checks.
# The tests are `make test`'s, so the check does not run them again. mirai
# and future.mirai, suggested, live in the stack's library.
check: deps stack $(BUILD)/$(TARBALL)
	cd $(BUILD) && R_LIBS=$(STACK) _R_CHECK_SYSTEM_CLOCK_=FALSE \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  $(R) CMD check --as-cran --no-manual --no-tests $(TARBALL)
	@tools/check-log.sh $(BUILD)/molvane.Rcheck/00check.log

# Timings live here, never in the tests: bench/RESULTS.md and its plot.
bench: install
	@tools/deps.sh bench callr future progressr coin
	R_LIBS=$(LIB) $(RSCRIPT) bench/run.R

# Speed-ups with many workers by plan, cost and rule: bench/WORKERS.md; on
# four kinds of statistic by set-up, and a cheap statistic's overshoot:
# bench/KINDS.md (MOLVANE_BEFORE_LIB names another version's library to
# measure beside); what eight processes of those statistics reach here with
# no package in between: bench/CEILING.md; the calling session's share of a
# parallel run under the default rule: bench/SESSION.md.
workers: install stack
	R_LIBS=$(STACK) $(RSCRIPT) -e '.libPaths(c("$(LIB)", .libPaths())); source("bench/workers.R")'
	R_LIBS=$(LIB):$(STACK) $(RSCRIPT) bench/kinds.R
	R_LIBS=$(STACK) $(RSCRIPT) bench/ceiling.R
	@tools/deps.sh callr future
	R_LIBS=$(LIB) $(RSCRIPT) bench/session.R

# The calling session's cost of a parallel piece on the future plans, on
# the system's future and the current one: bench/LAUNCH.md; what a run
# pays before its first piece and after its last: bench/START.md
# (MOLVANE_BEFORE_LIB as for make workers).
launch: install stack
	@tools/deps.sh callr future
	R_LIBS=$(LIB) MOLVANE_STACK=$(STACK) $(RSCRIPT) bench/launch.R
	R_LIBS=$(LIB):$(STACK) $(RSCRIPT) bench/start.R

# The generators for common designs against hand-written ones and coin:
# bench/DESIGNS.md.
# What trusting a run costs: blocks of their own streams and the check of
# the workers' answers, beside the version in MOLVANE_BEFORE_LIB where
# given: bench/TRUST.md.
trust: install stack
	@tools/deps.sh callr
	R_LIBS=$(LIB):$(STACK) $(RSCRIPT) bench/trust.R

# Whether the default tie margin counts a batched difference in means'
# ties, against exact counts: bench/TIES.md.
ties: install
	R_LIBS=$(LIB) $(RSCRIPT) bench/ties.R

designs: install
	@tools/deps.sh bench coin callr
	R_LIBS=$(LIB) $(RSCRIPT) bench/designs.R

# The compiled batch samplers on CRAN against the package's, for
# bench/DESIGNS.md.
samplers: install
	@tools/deps.sh bench arrangements RcppAlgos
	R_LIBS=$(LIB) $(RSCRIPT) bench/samplers.R

# Eight common tests as one seq_test() call each, against coin:
# bench/TESTS.md.
tests: install
	@tools/deps.sh coin
	R_LIBS=$(LIB) $(RSCRIPT) bench/tests.R

# The decision rule's expected sets and risk, computed exactly, and the
# confidence sequence against Clopper-Pearson: bench/DECISIONS.md.
decisions: install
	R_LIBS=$(LIB) $(RSCRIPT) bench/decisions.R

# Time to an answer against coin and chisq.test(), on tests of known p:
# bench/ANSWERS.md.
answers: install
	@tools/deps.sh coin
	R_LIBS=$(LIB) $(RSCRIPT) bench/answers.R

# A decision or bucket run against a tolerance run over the same sets, the
# boundaries' first computation included: bench/RULES.md.
rule-cost: install
	@tools/deps.sh callr
	R_LIBS=$(LIB) $(RSCRIPT) bench/rules.R
	bench/instructions.sh $(LIB)

# The reported p-value's validity at each rule's stop, computed exactly:
# bench/VALIDITY.md.
validity: install
	R_LIBS=$(LIB) $(RSCRIPT) bench/validity.R

# The decision rule's default spending boundaries, shipped in R/sysdata.rda.
spending:
	$(RSCRIPT) tools/spending.R

# Many hypotheses against separate runs, fixed permutations and a
# reference: bench/MANY.md.
many: install
	R_LIBS=$(LIB) $(RSCRIPT) bench/many.R

# The discoveries of many hypotheses against the known truth, by method, on
# simulated studies: two sections of bench/MANY.md (about 35 minutes on 12
# cores).
discoveries: install
	R_LIBS=$(LIB) $(RSCRIPT) bench/discoveries.R

# Simulations of the rules' statistical properties: bench/PROPERTIES.md.
properties: install
	R_LIBS=$(LIB) $(RSCRIPT) bench/properties.R

# The README's figure, from plot() on the README's test.
figures: install
	R_LIBS=$(LIB) $(RSCRIPT) tools/figures.R

# The full suite under valgrind. The long tables are thinned (every 20th
# combination, 300 random rounds) and the memory tests' long runs are 10^5
# sets, whose vectors still lie outside R's small-vector pages, where
# valgrind cannot see overruns. The parallel tests are left out: their
# workers are other processes, and they reach no native code that the
# sequential tests do not. So are the tests of the rules, of update(), of
# batches and of progress, runs through the same routine passes as the
# direct path's tests, which stay, the tests of faults in child processes
# and workers (last-run), and those of the decision and bucket rules
# and of many hypotheses (sequences, many), which are R code over the
# counts and call no native code; so are the generators' and the result
# methods' (designs, methods), whose runs are the same routine passes, as
# are seq_test()'s batched runs of its designs (seq-test), and the
# scheduler's (cluster), which needs a Slurm cluster.
valgrind: deps install
	MOLVANE_FULL=true MOLVANE_SUBSET=20 MOLVANE_RANDOM_ROUNDS=300 \
	  MOLVANE_EXCLUDE="parallel|rules|update|batches|last-run|progress|sequences|many|designs|methods|seq-test|cluster" \
	  $(R) -d "valgrind --error-exitcode=1 --quiet" --vanilla --slave \
	  -f tools/run-tests.R --args $(LIB)

# The package built with AddressSanitizer and UndefinedBehaviorSanitizer into
# its own library, and the full suite run with the ASan runtime preloaded
# (R itself is not built with it), its files side by side as in make test:
# the test processes inherit the preloaded runtime, and a report ends its
# process, which fails the run. A test process's own output is not kept,
# so where one ended so, the suite runs again in one process to show the
# report. Any report fails the target.
SAN_LIB := $(CURDIR)/.lib-sanitize
SAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SAN_RUN = MOLVANE_FULL=true LD_PRELOAD=$$(gcc -print-file-name=libasan.so) \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
sanitize: deps
	@mkdir -p $(SAN_LIB) $(BUILD)
	@printf 'CXXFLAGS = -g -O1 %s\nCXX11FLAGS = $$(CXXFLAGS)\nCXX14FLAGS = $$(CXXFLAGS)\nCXX17FLAGS = $$(CXXFLAGS)\nLDFLAGS = %s\n' \
	  '$(SAN_FLAGS)' '$(SAN_FLAGS)' > $(BUILD)/Makevars-sanitize
	R_MAKEVARS_USER=$(BUILD)/Makevars-sanitize \
	  $(R) CMD INSTALL --preclean --no-test-load -l $(SAN_LIB) .
	@rm -f src/*.o src/*.so
	set -o pipefail; $(SAN_RUN) MOLVANE_TEST_PROCESSES=$(TEST_PROCESSES) \
	  $(RSCRIPT) tools/run-tests.R $(SAN_LIB) 2>&1 | tee $(BUILD)/sanitize.log; \
	status=$$?; \
	if grep -q 'R session crashed' $(BUILD)/sanitize.log; then \
	  echo "a test process ended: the suite again in one process, for its report"; \
	  $(SAN_RUN) $(RSCRIPT) tools/run-tests.R $(SAN_LIB) 2>&1 | tee -a $(BUILD)/sanitize.log; \
	fi; \
	exit $$status
	@if grep -E 'runtime error:|AddressSanitizer' $(BUILD)/sanitize.log; then \
	  echo "sanitizer reports found"; exit 1; fi

# Contract cases with the garbage collector running at every allocation.
gctorture: deps install
	MOLVANE_GCTORTURE=1 $(RSCRIPT) tools/run-tests.R $(LIB) gctorture

robust: valgrind sanitize gctorture

# Planted faults (tools/mutants.txt): each applied to a copy of the tree,
# which must fail the fast suite (the backend tests on the future stack, for
# the faults marked so).
mutants: deps stack
	STACK=$(STACK) tools/mutants.sh

# That every planted fault still applies to the code (its text is there,
# once), without running the suite on it.
mutants-check:
	$(RSCRIPT) tools/mutants-check.R

clean:
	rm -rf $(LIB) $(SAN_LIB) $(BUILD) src/*.o src/*.so
