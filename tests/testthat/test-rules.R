# The exceedance rule (Besag and Clifford): stop at the h-th exceedance,
# evaluate nothing past it, report h / k, or (b + 1) / (k + 1) when the sets
# ran out; and a p-value that is valid under the null.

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
    expect_identical(res$null_distribution, values[seq_len(k)])
    expect_identical(res$relative_se, sqrt((1 - h / k) / h))
    expect_match(format(res), "h / k \\(Besag-Clifford\\)", all = FALSE)
    expect_match(format(res), sprintf("at exceedance h = %d", h), all = FALSE)
  }
  # Too few exceedances: every set, and the usual p-value.
  res <- seq_pvalue(as.list(c(1, 0, 0, 1, 0)), function(x) x, 0.5,
                    rule = "exceedances", h = 3)
  expect_false(res$early_stop)
  expect_identical(res$evaluations, 5L)
  expect_identical(res$p.value, 3 / 6)
  expect_match(format(res), "the sets ran out before h = 3 exceedances",
               all = FALSE)
})

test_that("ties and the alternative count for the exceedance rule too", {
  values <- c(2, 1, 2, 3, -2, 2, 0, -3)
  cases <- list(
    list("greater", "exclude", 2, 1L, 4L),   # first value above 2: set 4
    list("greater", "include", 2, 2L, 3L),   # at or above: sets 1 and 3
    list("less", "exclude", 0, 2L, 8L),      # below 0: sets 5 and 8
    list("two.sided", "exclude", 2, 2L, 8L)  # |T| above 2: sets 4 and 8
  )
  for (case in cases) {
    res <- seq_pvalue(as.list(values), function(x) x, case[[3]],
                      alternative = case[[1]], ties = case[[2]],
                      rule = "exceedances", h = case[[4]])
    expect_identical(res$evaluations, case[[5]], label = paste(case[1:2]))
  }
})

test_that("the exceedance rule is valid under the null", {
  # The observed value is drawn like the references, so the p-value should
  # fall at or below alpha with chance at most alpha.
  set.seed(6)
  reps <- 3000
  p <- vapply(seq_len(reps), function(i) {
    seq_pvalue(function() rnorm(1), function(x) x, rnorm(1),
               rule = "exceedances", h = 5, max_samples = 400)$p.value
  }, 0)
  for (alpha in c(0.05, 0.01)) {
    error <- 3 * sqrt(alpha * (1 - alpha) / reps)
    expect_lte(mean(p <= alpha), alpha + error, label = paste("alpha", alpha))
  }
  # Not far off at the middle either: a p-value, not a bound.
  expect_gt(mean(p <= 0.5), 0.5 - 3 * sqrt(0.25 / reps))
})

test_that("both rules agree with the exact permutation p-value", {
  x <- c(1.2, 3.4, 0.7, 2.9, 5.1, 0.3, 4.4, 2.2, 3.9, 1.8)
  stat <- function(g) mean(x[g]) - mean(x[!g])
  observed <- stat(c(rep(TRUE, 5), rep(FALSE, 5)))
  splits <- utils::combn(10, 5)
  all_stats <- apply(splits, 2L, function(i) stat(seq_len(10) %in% i))
  # at or above the observed, as ties = "include" counts them
  exact <- mean(all_stats >= observed - 1e-12)
  gen <- function() sample(rep(c(TRUE, FALSE), each = 5))
  set.seed(7)
  by_h <- seq_pvalue(gen, stat, observed, ties = "include",
                     rule = "exceedances", h = 400, max_samples = 1e6)
  expect_lt(abs(by_h$p.value / exact - 1), 4 * sqrt((1 - exact) / 400))
  set.seed(8)
  by_tol <- seq_pvalue(gen, stat, observed, ties = "include", tol = 1e-6,
                       max_samples = 1e6)
  expect_true(exact >= by_tol$p_interval[[1]] && exact <= by_tol$p_interval[[2]])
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

test_that("rule and h are checked before anything runs", {
  bad <- list(
    list(list(rule = "both"), "`rule` must be one of \"tol\", \"exceedances\""),
    list(list(rule = NA), "`rule` must be one of"),
    list(list(rule = "exceedances", h = 0), "`h` must be a whole number from 1"),
    list(list(rule = "exceedances", h = 2.5), "`h` must be a whole number from 1"),
    list(list(rule = "exceedances", h = NA), "`h` must be a single non-missing number"),
    list(list(rule = "exceedances", h = "10"), "`h` must be a single non-missing number"),
    list(list(h = 10), "`h` applies only with rule = \"exceedances\"")
  )
  for (case in bad) {
    calls <- 0L
    err <- tryCatch(do.call(seq_pvalue, c(list(list(1, 2), function(x) {
      calls <<- calls + 1L
      x
    }, 0), case[[1]])), error = identity)
    expect_s3_class(err, "molvane_argument_error")
    expect_match(conditionMessage(err), case[[2]])
    expect_identical(calls, 0L)
  }
})
