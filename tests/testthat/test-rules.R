# The spread of h / k at the h-th exceedance, relative to p, summed over
# the sets k = h, h + 1, ... one at a time from the chance that the h-th
# exceedance comes at k.
spread_by_sum <- function(p, h) {
  k <- h:200000
  chance <- exp(lchoose(k - 1, h - 1) + h * log(p) + (k - h) * log1p(-p))
  m1 <- sum(chance * h / k)
  sqrt(sum(chance * (h / k)^2) - m1^2) / p
}

# The exceedance rule (Besag and Clifford): stop at the h-th exceedance,
# evaluate nothing past it, report h / k, or (b + 1) / (k + 1) when the sets
# ran out. That the p-value is valid under the null is simulated in
# bench/properties.R.

test_that("the run stops at the h-th exceedance and evaluates nothing past it", {
  set.seed(5)
  for (h in c(1L, 3L, 40L, 200L)) {
    values <- as.double(runif(20000) < 0.03)
    stat <- counting_statistic()
    res <- seq_pvalue(as.list(values), stat$fun, 0.5, rule = "exceedances",
                      h = h)
    k <- which(cumsum(values) == h)[[1L]]
    expect_identical(res$evaluations, k)
    expect_identical(stat$calls(), k)
    expect_identical(res$exceedances, h)
    expect_true(res$early_stop)
    expect_identical(res$p.value, h / k)
    # The estimate is the unbiased one under this stopping rule.
    expect_identical(res$p_estimate, (h - 1) / (k - 1))
    expect_identical(res$null_distribution, values[seq_len(k)])
    expect_equal(res$relative_se, spread_by_sum(res$p_estimate, h), tolerance = 1e-9)
    expect_match(format(res), "h / k \\(Besag-Clifford\\)", all = FALSE)
    expect_match(format(res), sprintf("at exceedance h = %d", h), all = FALSE)
  }
  # Too few exceedances: every set, and the usual p-value.
  res <- seq_pvalue(as.list(c(1, 0, 0, 1, 0)), function(x) x, 0.5,
                    rule = "exceedances", h = 3)
  expect_false(res$early_stop)
  expect_identical(res$evaluations, 5L)
  expect_identical(res$p.value, 3 / 6)
  expect_identical(res$p_estimate, 2 / 5)   # b / k: the rule did not stop
  # h = 1 at the first set: the estimate is 1; later, 0.
  first <- seq_pvalue(list(1, 0), function(x) x, 0.5, rule = "exceedances", h = 1)
  expect_identical(c(first$evaluations, first$p_estimate, first$p.value), c(1, 1, 1))
  later <- seq_pvalue(list(0, 0, 1), function(x) x, 0.5, rule = "exceedances", h = 1)
  expect_identical(c(later$p_estimate, later$p.value), c(0, 1 / 3))
  expect_match(format(res), "the sets ran out before h = 3 exceedances",
               all = FALSE)
})

test_that("ties and the alternative count for the exceedance rule too", {
  values <- c(2, 1, 2, 3, -2, 2, 0, -3)
  cases <- list(
    list("greater", "exclude", 2, 1L, 4L),   # first value above 2: set 4
    list("greater", "include", 2, 2L, 3L),   # at or above: sets 1 and 3
    list("less", "exclude", 0, 2L, 8L),      # below 0: sets 5 and 8
    # Two-sided: both tails at h, below 2 (set 2) and above it (set 4).
    list("two.sided", "exclude", 2, 1L, 4L),
    list("two.sided", "exclude", 2, 2L, 8L)  # only one set lies above 2
  )
  for (case in cases) {
    res <- seq_pvalue(as.list(values), function(x) x, case[[3]],
                      alternative = case[[1]], ties = case[[2]],
                      rule = "exceedances", h = case[[4]])
    expect_identical(res$evaluations, case[[5]], label = paste(case[1:2]))
  }
})

test_that("a two-sided run stops at the smaller tail's h-th and doubles its p-value", {
  # Above 2 at sets 3 and 7; below it everywhere else, so the upper tail is
  # the smaller one from set 3 on, and its second exceedance is the stop.
  values <- c(0, 0, 3, 0, 0, 0, 3, 0, 0, 3)
  res <- seq_pvalue(as.list(values), function(x) x, 2, alternative = "two.sided",
                    rule = "exceedances", h = 2)
  expect_identical(c(res$evaluations, res$exceedances), c(7L, 2L))
  expect_identical(res$tails, c(lower = 5L, upper = 2L))
  expect_identical(res$p.value, 2 * 2 / 7)
  expect_identical(res$p_estimate, 2 * 1 / 6)
  expect_identical(res$p_interval, pmin(1, 2 * stats::binom.test(2, 7)$conf.int[1:2]))
  expect_equal(res$relative_se, spread_by_sum(1 / 6, 2), tolerance = 1e-9)
  # The figure for h = 10 at p = 0.04: h / k spreads by 0.378 of p, where
  # the binomial sqrt((1 - p) / h) would say 0.31.
  expect_equal(asNamespace("molvane")$exceedance_spread(0.04, 10), 0.3784, tolerance = 1e-3)
  expect_match(format(res), "min\\(1, 2 h / k\\) \\(Besag-Clifford\\)", all = FALSE)
  # Doubling is capped at 1: here both tails hold half the sets.
  even <- seq_pvalue(as.list(c(3, 0, 3, 0)), function(x) x, 2,
                     alternative = "two.sided", rule = "exceedances", h = 2)
  expect_identical(c(even$evaluations, even$p.value, even$p_interval[[2]]), c(4, 1, 1))
})

test_that("parallel runs stop at the same h-th exceedance", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  set.seed(9)
  values <- as.list(as.double(runif(5000) < 0.02))
  seq_res <- seq_pvalue(values, function(x) x, 0.5, rule = "exceedances", h = 12)
  for (chunk in list(NULL, 1L, 50L, 3000L)) {
    par_res <- seq_pvalue(values, function(x) x, 0.5, rule = "exceedances",
                          h = 12, parallel = TRUE, chunk_size = chunk)
    fields <- c("p.value", "evaluations", "exceedances", "null_distribution",
                "early_stop")
    expect_identical(fields_of(par_res, fields), fields_of(seq_res, fields))
  }
})
