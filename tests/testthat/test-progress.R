# Progress: a bar only when a handler listens, over the sets the run can
# still use, moved by what was evaluated a few times a second at most, and
# full when the run stops, however early.

test_that("the bar counts the sets the run can use and ends full at its stop", {
  skip_if_not_installed("progressr")
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  set.seed(1)
  values <- as.list(as.double(runif(3000) < 0.05))
  gen <- function() as.double(runif(1) < 0.05)
  batch <- function(b) as.double(unlist(b))
  cases <- list(
    list = function() seq_pvalue(values, function(x) x, 0.5, tol = 1e-3),
    generator = function() seq_pvalue(gen, function(x) x, 0.5, rule = exceedances(5), max_samples = 2000),
    batches = function() seq_pvalue(values, batch, 0.5, tol = 1e-3,
                                    vectorized = TRUE),
    parallel = function() seq_pvalue(values, function(x) x, 0.5, tol = 1e-3,
                                     parallel = TRUE)
  )
  for (name in names(cases)) {
    got <- with_recorded_progress(cases[[name]]())
    total <- got$res$n_samples
    expect_true(got$res$evaluations < total, label = name)
    expect_identical(got$max, as.double(total), label = name)
    expect_identical(got$last, c(finish = as.double(total)), label = name)
    expect_true(all(diff(got$steps) >= 0) && max(got$steps) == total,
                label = name)
  }
  # A run that fails leaves the bar where it ended, not full.
  failing <- function(b) if (any(vapply(b, identical, NA, 1))) stop("broken") else batch(b)
  ones <- as.list(c(rep(0, 700), 1, rep(0, 2299)))
  got <- with_recorded_progress(try(seq_pvalue(ones, failing, 0.5, rule = tolerance(0),
                                               vectorized = TRUE, chunk_size = 100),
                                    silent = TRUE))
  expect_gte(max(got$steps), 700)
  expect_lt(max(got$steps), 800)
  # A continued run's bar covers the sets it can still use.
  first <- seq_pvalue(values, function(x) x, 0.5, tol = 1e-2)
  got <- with_recorded_progress(update(first, tol = 1e-4))
  expect_identical(got$max, as.double(3000 - first$evaluations))
  expect_identical(got$last, c(finish = 3000 - first$evaluations))
})

test_that("a per-set run moves the bar by time, not by set", {
  skip_if_not_installed("progressr")
  # Fast sets: at most five moves a second, however many sets.
  elapsed <- system.time(
    fast <- with_recorded_progress(seq_pvalue(as.list(runif(20000)),
                                              function(x) x, 2, tol = 0))
  )[["elapsed"]]
  expect_lte(length(fast$steps), 2 + 5 * elapsed)
  # Slow sets: the bar moves while the run goes on.
  slow <- with_recorded_progress(seq_pvalue(as.list(runif(300)), function(x) {
    Sys.sleep(0.002)
    x
  }, 2, tol = 0))
  expect_gte(length(unique(slow$steps)), 3L)
})

test_that("without a progress listener nothing is signalled or printed", {
  skip_if_not_installed("progressr")
  loadNamespace("progressr")
  signalled <- 0L
  expect_silent(withCallingHandlers(
    res <- seq_pvalue(as.list(c(3, 1, 4, 1, 5)), function(x) x, 2, tol = 0.5),
    progression = function(p) signalled <<- signalled + 1L
  ))
  expect_identical(signalled, 0L)
  expect_identical(res$evaluations, 3L)
})

test_that("a run of many hypotheses moves a progress bar and ends it full", {
  skip_if_not_installed("progressr")
  L <- many_long()
  got <- with_recorded_progress(suppressWarnings(
    seq_pvalue(L$sets, L$gappy, L$observed, rule = exceedances(3))))
  expect_identical(got$max, 3000)
  expect_gte(length(unique(got$steps)), 3L)
  expect_identical(got$last, c(finish = 3000))
})
