test_that("seq_pvalue reports what the routine found, with the counts", {
  cases <- list(
    # stats, tol, position, evaluations, exceedances, early_stop
    list(c(3, 1, 4, 1, 5), 0.5, 2, 3L, 2L, TRUE),
    list(c(3, 1, 4), 0.5, 2, 3L, 2L, TRUE),
    list(c(3, 1, 4, 1, 5), 0.01, 5, 5L, 3L, FALSE),
    list(c(3, 1), 0.5, 2, 2L, 1L, FALSE),
    list(c(5, 5, 5, 5, 5, 0, 0, 0), 0.5, 5, 6L, 5L, TRUE),
    list(1, 0.5, 1, 1L, 0L, FALSE)
  )
  for (case in cases) {
    res <- seq_pvalue(as.list(case[[1]]), function(x) x, 2, tol = case[[2]])
    raw <- routine(case[[1]], 2, case[[2]])
    expect_s3_class(res, "seq_pvalue")
    expect_identical(position_of(res), case[[3]])
    expect_identical(res$p_estimate, raw[[2]])
    expect_identical(res$evaluations, case[[4]])
    expect_identical(res$computed, case[[4]])
    expect_identical(res$exceedances, case[[5]])
    expect_identical(res$early_stop, case[[6]])
    expect_identical(res$n_samples, length(case[[1]]))
    expect_identical(res$p_estimate, res$exceedances / res$evaluations)
  }
})

test_that("the interval is the exact Clopper-Pearson interval", {
  for (case in list(c(0, 7), c(7, 7), c(3, 10), c(1, 5000))) {
    stats <- rep(c(3, 1), c(case[[1]], case[[2]] - case[[1]]))
    for (level in c(0.9, 0.95, 0.999)) {
      res <- quietly_constant(seq_pvalue(as.list(stats), function(x) x, 2, tol = 0,
                                         conf_level = level))
      exact <- stats::binom.test(case[[1]], case[[2]], conf.level = level)
      expect_equal(res$p_interval, as.vector(exact$conf.int), tolerance = 1e-12)
      expect_identical(res$conf_level, level)
    }
  }
})

test_that("an empty list is a result with no evaluations", {
  res <- seq_pvalue(list(), function(x) stop("not called"), 1)
  expect_identical(res$evaluations, 0L)
  expect_identical(res$exceedances, 0L)
  expect_identical(res$n_samples, 0L)
  expect_identical(res$p_estimate, NA_real_)
  expect_identical(res$p_interval, c(0, 1))
  expect_false(res$early_stop)
  expect_match(format(res), "nothing evaluated", all = FALSE)
})

test_that("a pairlist of samples is used as a list", {
  res <- seq_pvalue(pairlist(3, 1, 4), function(x) x, 2, tol = 0.5)
  expect_identical(res$evaluations, 3L)
  expect_identical(res$exceedances, 2L)
})

test_that("integer and logical statistics work as their numeric value", {
  ints <- seq_pvalue(list(3L, 1L, 4L, 1L, 5L), function(x) x, 2, tol = 0.01)
  expect_identical(ints$p_estimate, 3 / 5)
  expect_warning(lgl <- seq_pvalue(list(TRUE, FALSE, NA, TRUE), function(x) x,
                                   0.5, tol = 0),
                 "NA or NaN for 1 of the 4", class = "molvane_missing_warning")
  expect_identical(lgl$exceedances, 2L)
  expect_identical(lgl$evaluations, 4L)
})

test_that("a statistic that returns no number stops with a clear error", {
  returns <- list(
    list("a", "returned a character vector of length 1 \\(\"a\"\\)"),
    list(list(1), "returned a list of length 1"),
    list(NULL, "returned NULL"),
    list(numeric(0), "returned a numeric vector of length 0"),
    list(integer(0), "returned an integer vector of length 0"),
    list(factor("a"), "returned a factor of length 1"),
    list(1i, "returned a complex vector"),
    list(sum, "returned a function"),
    list(quote(x), "returned a symbol")
  )
  for (case in returns) {
    value <- case[[1]]
    err <- tryCatch(seq_pvalue(list(1, 2), function(x) value, 0), error = identity)
    expect_s3_class(err, "molvane_value_error")
    expect_identical(err$position, 1L)
    expect_match(conditionMessage(err),
                 paste0("`statistic` must return a single number.*", case[[2]]),
                 label = deparse(value))
  }
  expect_snapshot(seq_pvalue(list(1, 2), function(x) if (x == 2) "a" else x, 0),
                  error = TRUE)
  expect_snapshot(seq_pvalue(list(1, 2), function(x) c(x, x), 0), error = TRUE)
})

test_that("errors and warnings of the statistic pass through unchanged", {
  cond <- structure(class = c("my_error", "error", "condition"),
                    list(message = "bad sample", call = NULL))
  failing <- function(x) if (x > 3) stop(cond) else x
  caught <- tryCatch(seq_pvalue(list(1, 2, 5, 1), failing, 0, tol = 0),
                     error = identity)
  expect_identical(caught, cond)
  expect_warning(res <- seq_pvalue(list(1, 2), function(x) {
    if (x == 2) warning("careful")
    x
  }, 0, tol = 0), "careful")
  expect_identical(res$evaluations, 2L)
  # R is usable afterwards
  expect_identical(position_of(seq_pvalue(list(3, 1, 4), function(x) x, 2, 0.5)), 2)
})

test_that("elements reach the statistic exactly as stored, unevaluated", {
  samples <- list(y ~ x, quote(a + b), quote(undefined_symbol), expression(1),
                  data.frame(v = 1:3))
  seen <- list()
  res <- quietly_constant(seq_pvalue(samples, function(s) {
    seen[[length(seen) + 1L]] <<- s
    0
  }, 1, tol = 0))
  expect_identical(res$evaluations, 5L)
  expect_identical(seen, samples)
})

test_that("format and print show the estimate, interval, counts and reason", {
  res <- seq_pvalue(as.list(c(3, 1, 4, 1, 5, 9, 2, 6)), function(x) x, 2,
                    tol = 0.5)
  lines <- format(res)
  expect_type(lines, "character")
  expect_match(lines, "p-value: +0.75 = \\(b \\+ 1\\) / \\(k \\+ 1\\)", all = FALSE)
  expect_match(lines, paste0("estimate: +0.6667 = b / k, 95% CI ",
                             "\\[0.0943, 0.9916\\] \\(Clopper-Pearson\\)"),
               all = FALSE)
  expect_match(lines, "b = 2 of k = 3 statistics at or above the observed 2",
               all = FALSE)
  expect_match(lines, "evaluated: +3 of 8 reference sets", all = FALSE)
  expect_match(lines, "early: the estimate moved by less than tol = 0.5",
               all = FALSE)
  out <- capture.output(ret <- withVisible(print(res)))
  expect_identical(out, lines)
  expect_false(ret$visible)
  expect_identical(ret$value, res)

  off <- seq_pvalue(list(3, 1), function(x) x, 2, tol = 0)
  expect_match(format(off), "early stopping is off", all = FALSE)
  unsettled <- seq_pvalue(list(3, 1), function(x) x, 2, tol = 0.5)
  expect_match(format(unsettled), "never settled within tol = 0.5", all = FALSE)
})

test_that("a statistic that ties the observed value in every set is warned about once", {
  g <- rep(c(TRUE, FALSE), each = 5)
  set.seed(1)
  # It ignores the shuffled labels: with ties counted p is 1, and it says so.
  expect_warning(res <- seq_pvalue(function() sample(g), function(l) 1, 1),
                 class = "molvane_constant_warning")
  expect_identical(res$decision, "p > alpha")
  expect_identical(res$p.value, 1)
  # Once per run, on a list and in batches too, whatever the rule.
  cases <- list(
    list(samples = rep(list(g), 50), statistic = function(l) 0.3, observed = 0.3),
    list(samples = function(n) matrix(g, 10, n), statistic = function(b) rep(2, ncol(b)),
         observed = 2, vectorized = TRUE, max_samples = 300, tol = 0),
    list(samples = rep(list(g), 50), statistic = function(l) 0.1 + 0.2, observed = 0.3,
         rule = exceedances(), ties = "exclude"),
    # Below the observed value or above it, not tied: p is 1 / (n + 1) or 1
    # whatever the data.
    list(samples = rep(list(g), 50), statistic = function(l) 0, observed = 1),
    list(samples = rep(list(g), 50), statistic = function(l) 2, observed = 1)
  )
  for (case in cases) {
    caught <- 0L
    withCallingHandlers(do.call(seq_pvalue, case), molvane_constant_warning = function(w) {
      caught <<- caught + 1L
      invokeRestart("muffleWarning")
    })
    expect_identical(caught, 1L)
  }
  # One set that differs is enough to say nothing.
  expect_no_warning(seq_pvalue(as.list(c(rep(1, 30), 2)), function(x) x, 1, tol = 0))
})

test_that("the printed result leads with the answer and says which one to report", {
  g <- rep(c(TRUE, FALSE), each = 5)
  x <- c(5.1, 4.8, 6.0, 5.7, 5.3, 3.2, 4.1, 3.9, 2.8, 4.4)
  d <- function(l) mean(x[l]) - mean(x[!l])
  set.seed(3)
  lines <- format(seq_pvalue(function() sample(g), d, d(g)))
  expect_match(lines[[3L]], "^  decision: ")
  expect_match(lines, "report: +the decision;", all = FALSE)
  by_h <- format(seq_pvalue(function() sample(g), d, d(g), rule = exceedances(3)))
  expect_match(by_h, "report: +the p-value, valid at this stop", all = FALSE)
  by_tol <- format(seq_pvalue(function() sample(g), d, d(g), tol = 1e-3))
  expect_match(by_tol, "report: +the p-value \\(nearly valid", all = FALSE)
})

test_that("alternatives, one per hypothesis, are taken as given in any order", {
  sets <- as.list(seq(-3, 3, length.out = 61))
  stat <- function(x) c(x, x, x)
  res <- seq_pvalue(sets, stat, c(2, -2, 2.5), rule = exceedances(1000),
                    alternative = c("greater", "less", "two.sided"))
  expect_identical(unname(res$alternative), c("greater", "less", "two.sided"))
  v <- unlist(sets)
  expect_identical(unname(res$exceedances),
                   as.integer(c(sum(v >= 2), sum(v <= -2), min(sum(v >= 2.5), sum(v <= 2.5)))))
})
