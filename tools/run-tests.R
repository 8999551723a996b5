# Runs the test suite against the installed package and ends with the line
# "N passed, N failed" (tests, not expectations), exiting non-zero on failure.
# Arguments: the library to test from, and optionally a filter on test files.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[[1]] else ".lib"
filter <- if (length(args) > 1L) args[[2]] else NULL
# MOLVANE_EXCLUDE, a regular expression, leaves out the test files whose
# names it matches: the valgrind step leaves out those whose work happens in
# other processes or repeats the same native calls many times (see the
# Makefile).
exclude <- Sys.getenv("MOLVANE_EXCLUDE")
invert <- FALSE
if (is.null(filter) && nzchar(exclude)) {
  filter <- exclude
  invert <- TRUE
}
.libPaths(c(normalizePath(lib), .libPaths()))
# Workers started by the tests find the package where it was installed, as
# a user's find it in their library: a generator of the package's designs
# needs it there.
libs <- Sys.getenv("R_LIBS")
Sys.setenv(R_LIBS = paste(c(normalizePath(lib), if (nzchar(libs)) libs), collapse = ":"))
# This is the package's own suite, not CRAN's check: the snapshots of printed
# output run too.
Sys.setenv(NOT_CRAN = "true")
# The tests that interrupt a run do it in callr sessions, and processx, under
# callr, takes over SIGCHLD each time it starts a process: forked workers
# (plan(multicore)) started after that are never reaped by the parallel
# package, which ends the run with "unable to terminate some child
# processes". Told this, processx passes the signal on to parallel too.
Sys.setenv(PROCESSX_NOTIFY_OLD_SIGCHLD = "true")
# MOLVANE_TEST_PROCESSES runs the test files in that many processes side by
# side (testthat's parallel mode): `make test` and the sanitizers' run ask
# for one per core, up to four. Valgrind watches this process alone, and
# gctorture's few cases and the planted faults (many suites at once) gain
# nothing from more: they leave it unset and run every file here.
processes <- suppressWarnings(as.integer(Sys.getenv("MOLVANE_TEST_PROCESSES", "1")))
if (is.na(processes) || processes < 2L) {
  Sys.setenv(TESTTHAT_PARALLEL = "FALSE")
} else {
  Sys.setenv(TESTTHAT_PARALLEL = "TRUE", TESTTHAT_CPUS = processes)
}
suppressPackageStartupMessages(library(testthat))
# Every failure is shown, not the first few.
options(testthat.progress.max_fails = Inf)
results <- as.data.frame(testthat::test_dir(
  "tests/testthat", filter = filter, invert = invert, package = "molvane",
  load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
))
bad <- results$failed > 0 | results$error
skipped <- !bad & results$skipped
passed <- sum(!bad & !skipped)
# MOLVANE_FAILED_FILE names a file for the failing tests, a line each
# ("file: test"): the planted faults' runner compares them with a clean
# suite's.
failed_file <- Sys.getenv("MOLVANE_FAILED_FILE")
if (nzchar(failed_file)) {
  writeLines(sort(unique(paste(results$file[bad], results$test[bad], sep = ": "))), failed_file)
}
cat(sprintf("\n%d passed, %d failed, %d skipped\n", passed, sum(bad),
            sum(skipped)))
quit(status = if (any(bad)) 1L else 0L)
