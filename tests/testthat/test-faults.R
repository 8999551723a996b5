# Faults a long-running R session meets: errors mid-run, interrupts, nested
# calls, reloading the library, very long lists and very large elements.

# Runs fun in a fresh R process with this process's library paths, returning
# its value and everything it wrote to standard error.
in_child <- function(fun, args = list()) {
  err <- tempfile()
  on.exit(unlink(err))
  value <- callr::r(fun, args, stderr = err, libpath = .libPaths())
  list(value = value, stderr = readLines(err))
}

test_that("many normal and failing calls leave the protection stack balanced", {
  skip_if_not_installed("callr")
  child <- in_child(function() {
    library(molvane)
    id <- function(x) x
    routine <- function(samples, statfun, observed = 2, tol = 0.1) {
      .Call("pvalue", samples, statfun, globalenv(), observed, tol,
            PACKAGE = "molvane")
    }
    ok <- 0L
    for (i in 1:300) {
      ok <- ok + identical(routine(list(3, 1, 4, 1, 5), id), c(4, 3 / 5))
      ok <- ok + identical(routine(list(), id), c(0, 2))
      ok <- ok + identical(routine(as.list(runif(2000)), id, 2, -1), c(2000, 0))
      try(routine(list(3, "a"), id), silent = TRUE)              # REAL()
      try(routine(c(1, 2), id), silent = TRUE)                   # VECTOR_ELT()
      try(routine(list(1, 2), function(x) stop("no")), silent = TRUE)
      try(routine(list(1, 2), 1), silent = TRUE)                 # not a function
      try(.Call("pvalue", list(1), id, NULL, 2, 1, PACKAGE = "molvane"),
          silent = TRUE)                                        # rho
      try(routine(list(1, 2), id, as.raw(1)), silent = TRUE)     # asReal
      ok <- ok + inherits(seq_pvalue(list(3, 1, 4), id, 2, 0.5), "seq_pvalue")
      try(seq_pvalue(list(1, "a"), id, 2), silent = TRUE)
      try(seq_pvalue(list(1, 2), function(x) stop("no"), 2), silent = TRUE)
    }
    ok
  })
  expect_identical(child$value, 1200L)
  expect_false(any(grepl("stack imbalance", child$stderr)))
  expect_identical(child$stderr[nzchar(child$stderr)], character(0))
})

test_that("an interrupt ends a run and the same R process goes on working", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  session <- child_session()
  on.exit(session$close(), add = TRUE)
  started <- tempfile()
  session$call(function(started) {
    slow <- function(x) {
      if (!file.exists(started)) file.create(started)
      Sys.sleep(0.01)
      x
    }
    seq_pvalue(as.list(rep(c(3, 1), 50000)), slow, 2, tol = 0)
  }, list(started = started))
  interrupted <- interrupt_once_started(session, started, 0.2)
  expect_s3_class(interrupted$error$parent, "interrupt")
  expect_null(interrupted$result)
  expect_identical(session$run(function() {
    .Call("pvalue", list(3, 1, 4, 1, 5), function(x) x, globalenv(), 2, 0.1,
          PACKAGE = "molvane")
  }), c(4, 3 / 5))
  res <- session$run(function() seq_pvalue(list(3, 1, 4), function(x) x, 2, 0.5))
  expect_identical(res$evaluations, 3L)
})

test_that("a statistic that runs seq_pvalue itself is right at both levels", {
  inner_sets <- list(c(3, 1, 4, 1, 5), c(1, 1, 1), c(3, 3, 1, 1), c(5, 5, 5, 0))
  inner <- function(stats) quietly_constant(seq_pvalue(as.list(stats), function(x) x, 2, 0.5))
  inner_estimates <- vapply(inner_sets, function(s) routine(s, 2, 0.5)[[2]], 0)
  expect_identical(inner_estimates, c(2 / 3, 0, 2 / 3, 3 / 4))
  seen <- numeric(0)
  outer <- seq_pvalue(inner_sets, function(s) {
    res <- inner(s)
    seen <<- c(seen, res$p_estimate)
    res$p_estimate
  }, 0.5, tol = 0)
  expect_identical(seen, inner_estimates)
  expect_identical(outer$exceedances, 3L)
  expect_identical(outer$evaluations, 4L)
  expect_identical(outer$p_estimate, 3 / 4)
})

test_that("unloading and loading the library again gives the same results", {
  skip_if_not_installed("callr")
  child <- in_child(function() {
    library(molvane)
    run <- function() {
      list(
        .Call("pvalue", list(3, 1, 4, 1, 5), function(x) x, globalenv(), 2,
              0.1, PACKAGE = "molvane"),
        # The result without the run state that update() goes on from,
        # which holds this call's own statistic closure.
        `attr<-`(unclass(seq_pvalue(list(3, 1, 4, 1, 5, 9), function(x) x, 2,
                                    0.5)), "run", NULL)
      )
    }
    before <- run()
    pkg <- find.package("molvane")
    so <- file.path(pkg, "libs", paste0("molvane", .Platform$dynlib.ext))
    same <- logical(0)
    gone <- logical(0)
    for (i in 1:10) {
      library.dynam.unload("molvane", pkg)
      gone <- c(gone, !is.loaded("pvalue", PACKAGE = "molvane"))
      library.dynam("molvane", "molvane", dirname(pkg))
      same <- c(same, identical(run(), before))
      dyn.unload(so)
      gone <- c(gone, !is.loaded("pvalue"))
      dyn.load(so)
      same <- c(same, identical(run(), before))
    }
    list(before = before[[1]], same = same, gone = gone)
  })
  expect_identical(child$value$before, c(4, 3 / 5))
  expect_true(all(child$value$same))
  expect_true(all(child$value$gone))
  expect_length(child$value$same, 20L)
})

# Memory that a call needs at its peak and keeps afterwards, in R's cells.
memory_use <- function(expr) {
  gc(reset = TRUE)
  before <- gc(reset = TRUE)[, "used"]
  force(expr)
  after <- gc()
  list(peak = after[, "max used"] - before, kept = after[, "used"] - before)
}

test_that("a list of a million elements runs in memory that does not grow", {
  n <- large_n()
  samples <- as.list(as.double(seq_len(n) %% 2))
  id <- function(x) x
  # Vector memory at the peak and anything kept would grow with the length if
  # the list were copied or per-element objects were kept alive; the cons
  # cells that each closure call leaves for the collector are R's own.
  use <- memory_use(.Call("pvalue", samples, id, globalenv(), 0.5, -1,
                           PACKAGE = "molvane"))
  expect_lt(use$peak[["Vcells"]], 2e5)
  expect_lt(use$kept[["Vcells"]], 1e4)
  expect_lt(use$kept[["Ncells"]], 1e4)
  # seq_pvalue() holds one double per set for the statistics and one pointer
  # per set for the routine's pass; each set's evaluation leaves garbage for
  # the collector, so what it holds is read by collecting at regular points
  # inside the run, as for generators below: two cells a set, flat while
  # the statistics come in.
  held <- numeric(0)
  calls <- 0L
  stat <- function(x) {
    calls <<- calls + 1L
    if (calls %% (n / 10) == 0L) held <<- c(held, gc()[["Vcells", "used"]])
    x
  }
  gc()
  before <- gc()[["Vcells", "used"]]
  res <- seq_pvalue(samples, stat, 0.5, -1)
  after <- gc()[["Vcells", "used"]]
  expect_length(held, 10L)
  expect_lt(max(held) - before, 2 * n + 1e4)
  expect_lt(max(held) - min(held), 1e4)
  expect_lt(after - before, n + 1e4)     # the statistics in the result
  expect_identical(res$evaluations, as.integer(n))
  expect_identical(res$exceedances, as.integer(n / 2))
  expect_length(res$null_distribution, n)
})

test_that("large elements reach the statistic without being copied", {
  big <- replicate(3, runif(2e6), simplify = FALSE)  # 2e6 cells each
  first <- function(x) x[[1]]
  use <- memory_use(.Call("pvalue", big, first, globalenv(), 2, -1,
                          PACKAGE = "molvane"))
  expect_lt(use$peak[["Vcells"]], 1e6)
  use <- memory_use(res <- seq_pvalue(big, first, 2, -1))
  expect_lt(use$peak[["Vcells"]], 1e6)
  expect_identical(res$evaluations, 3L)
})

test_that("a generator of a million sets keeps none of them", {
  n <- large_n()
  # As a list these sets would take about 2e7 cells; what a generator run
  # holds per set is a placeholder pointer and its statistic. The
  # peak between collections is mostly garbage waiting for the collector,
  # so what the run holds is read by collecting at regular points inside it.
  gen <- function() runif(16)
  held <- numeric(0)
  calls <- 0L
  stat <- function(s) {
    calls <<- calls + 1L
    if (calls %% (n / 10) == 0L) held <<- c(held, gc()[["Vcells", "used"]])
    s[[1L]]
  }
  gc()
  before <- gc()[["Vcells", "used"]]
  res <- seq_pvalue(gen, stat, 0.5, -1, max_samples = n)
  after <- gc()[["Vcells", "used"]]
  expect_length(held, 10L)
  # The placeholders and the kept statistics: two cells a set.
  expect_lt(max(held) - before, 2 * n + 1e4)
  expect_lt(max(held) - min(held), 1e4)  # flat while the sets are made
  expect_lt(after - before, n + 1e4)     # the statistics in the result
  expect_identical(res$evaluations, as.integer(n))
  expect_identical(res$computed, as.integer(n))
  expect_true(abs(res$p_estimate - 0.5) < 0.005)
})
