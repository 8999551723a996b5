# What each condition the package raises says, as the user reads it: the
# errors, warnings and messages of a run, and those of workers, made by the
# functions that raise them with the inputs a run would give. Their classes
# and fields are tested where each arises; here their words are held.

test_that("a run's errors, warnings and messages read as they should", {
  x <- c(5.1, 6.4, 4.9, 5.6, 4.4, 3.8, 2.2, 4.9)
  g <- rep(1:2, each = 4)
  dm <- function(l) mean(x[l == 1]) - mean(x[l == 2])
  gen <- function() sample(g)
  set.seed(1)
  expect_snapshot(error = TRUE, {
    seq_pvalue(gen, function(l) stop("no such column"), 0)
    seq_pvalue(function() stop("out of labels"), dm, 0)
    seq_pvalue(gen, function(l) "a", 0)
    seq_pvalue(gen, function(l) NA_real_, 0)
    seq_pvalue(function(n) matrix(0, n - 1L, 8), function(b) rowSums(b), 0, vectorized = TRUE)
  })
  # A statistic missing at some sets, one that never changes, and values
  # within all.equal()'s margin of the observed one but outside the tie
  # margin.
  gappy <- function(l) if (l[[1]] == 1) NA_real_ else dm(l)
  d <- sqrt(.Machine$double.eps) / 4
  near <- as.list(rep(c(3 - 2.9 * d, 3 - 3.1 * d, 3 + 2.9 * d, 3 + 3.1 * d), 2))
  expect_snapshot({
    res <- seq_pvalue(gen, gappy, dm(g), rule = exceedances(5), max_samples = 500)
    res <- seq_pvalue(as.list(rep(1, 300)), identity, 1, rule = tolerance(0))
    res <- seq_pvalue(near, identity, 3, rule = tolerance(0))
  })
  # More sets for a run its rule stopped, and the older form of a rule.
  res <- seq_pvalue(gen, dm, dm(g), rule = exceedances(3))
  said <- molvane:::the$said_flat
  on.exit(assign("said_flat", said, envir = molvane:::the))
  rm("said_flat", envir = molvane:::the)
  expect_snapshot({
    same <- update(res, max_samples = 1e6)
    flat <- seq_pvalue(gen, dm, dm(g), rule = "exceedances", h = 3)
  })
})

test_that("the conditions of parallel runs read as they should", {
  ns <- asNamespace("molvane")
  said <- ns$the$said_unchecked
  on.exit(assign("said_unchecked", said, envir = ns$the))
  assign("said_unchecked", NULL, envir = ns$the)
  in_flight <- list(structure(list(), molvane_first = 7L, molvane_count = 6L))
  keep <- function(e, kind) list(evaluations = 6L)
  expect_snapshot(error = TRUE, {
    ns$forged_answer(6L, 6L, "process 123 on node-1", 9L)
    ns$stranger_answer(0L, 1L)
    ns$worker_failed(simpleError("the connection was reset"), keep, in_flight,
                     advice = "Start the workers again.")
    ns$worker_failed(simpleError("the connection was reset"), keep, list(),
                     advice = "Start the workers again.")
  })
  # Said once per session.
  expect_snapshot({
    ns$unchecked_once()
    ns$unchecked_once()
  })
})
