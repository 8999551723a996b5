# The statistics of a run, as the rule used them, and the picture of a run.

test_that("the statistics kept are those vapply() computes, on their own scale", {
  set.seed(12)
  sets <- replicate(3000, rnorm(5), simplify = FALSE)
  stat <- function(s) mean(s) * 3
  all_values <- vapply(sets, stat, 0)
  cases <- list(
    list(alternative = "greater", ties = "exclude", observed = 1.8),
    list(alternative = "less", ties = "include", observed = -1.8),
    list(alternative = "two.sided", ties = "exclude", observed = 2.2)
  )
  for (case in cases) {
    res <- seq_pvalue(sets, stat, case$observed, tol = 1e-4,
                      alternative = case$alternative, ties = case$ties)
    expect_identical(res$null_distribution, all_values[seq_len(res$evaluations)],
                     label = case$alternative)
    # Recounting them independently gives the run's count: no statistic
    # lies near the observed value, so ties cannot matter.
    v <- res$null_distribution
    expect_gt(min(abs(v - case$observed)), 1e-6)
    counted <- switch(case$alternative,
                      greater = v > case$observed,
                      less = v <= case$observed,
                      two.sided = if (sum(v > case$observed) < sum(v < case$observed)) {
                        v > case$observed
                      } else v < case$observed)
    expect_identical(sum(counted), res$exceedances, label = case$alternative)
  }
  # Integer, logical and named values are kept as the numbers they are.
  kinds <- list(function(s) 2L, function(s) TRUE, function(s) c(t = 1.5),
                function(s) matrix(0.5))
  for (f in kinds) {
    expect_identical(quietly_constant(seq_pvalue(sets[1:3], f, 0, tol = 0))$null_distribution,
                     rep(as.double(f(1)), 3))
  }
})

test_that("generator and parallel runs keep their statistics too", {
  gen <- function() rnorm(4)
  set.seed(5)
  res <- seq_pvalue(gen, mean, 0.8, tol = 1e-3, max_samples = 2000)
  set.seed(5)
  sets <- replicate(2000, gen(), simplify = FALSE)
  expect_identical(res$null_distribution,
                   vapply(sets, mean, 0)[seq_len(res$evaluations)])
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  par <- seq_pvalue(sets, mean, 0.8, tol = 1e-3, parallel = TRUE,
                    alternative = "two.sided")
  expect_identical(par$null_distribution,
                   vapply(sets, mean, 0)[seq_len(par$evaluations)])
  expect_length(seq_pvalue(list(), mean, 0)$null_distribution, 0L)
})

test_that("the null distribution of a discrete statistic shows the ties as a bar", {
  # The chi-square statistic of every 2 x 3 table of two small margins: few
  # values, and those tied with the observed one (up to rounding) are the
  # sets that ties = "include" counts and "exclude" does not.
  tab <- matrix(c(5, 2, 1, 4, 3, 0), 2)
  expected <- outer(rowSums(tab), colSums(tab)) / sum(tab)
  chisq <- function(t) sum((t - expected)^2 / expected)
  set.seed(3)
  tables <- r2dtable(500, rowSums(tab), colSums(tab))
  res <- seq_pvalue(tables, chisq, chisq(tab), tol = 0)
  strict <- seq_pvalue(tables, chisq, chisq(tab), tol = 0, ties = "exclude")
  bars <- asNamespace("molvane")$null_bars(res)
  expect_identical(sum(bars$count), 500L)
  expect_identical(sum(bars$count[bars$tied]), res$exceedances - strict$exceedances)
  expect_gt(sum(bars$tied), 0L)
  expect_lt(nrow(bars), 60L)
  # A continuous statistic keeps its histogram.
  expect_null(asNamespace("molvane")$null_bars(seq_pvalue(as.list(rnorm(500)), identity, 0,
                                                          tol = 0)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(res, which = "null"), res)
})

test_that("plot draws both panels or one and returns its input", {
  set.seed(3)
  res <- seq_pvalue(function() rnorm(8), mean, 0.5, tol = 1e-3)
  two <- seq_pvalue(function() rnorm(8), mean, 0.5, tol = 1e-3,
                    alternative = "two.sided")
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit(unlink(file), add = TRUE)
  for (which in list(c("estimate", "null"), "estimate", "null")) {
    out <- withVisible(plot(res, which = which))
    expect_false(out$visible)
    expect_identical(out$value, res)
  }
  expect_silent(plot(two, which = "null"))
  expect_error(plot(res, which = "density"),
               "`which` must name one or both of \"estimate\" and \"null\"")
  expect_error(plot(seq_pvalue(list(), mean, 0)), "Nothing was evaluated")
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  # A run whose statistics are all missing is an error, but the run it holds
  # still gives a picture.
  none <- tryCatch(seq_pvalue(list(1, 2), function(x) NA_real_, 0, tol = 0),
                   molvane_missing_error = function(e) e$result)
  grDevices::png(file)
  expect_silent(plot(none))
  grDevices::dev.off()
})
