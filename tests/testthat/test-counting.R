# What counts: the alternative, ties, and the (b + 1) / (k + 1) p-value,
# against truth computed independently.

# All 35 ways to pick 3 of 7 observations as the first group. The observed
# split has other splits with the same group sum, so every alternative has
# exact ties; in doubles the difference in means of tied splits can differ
# by rounding noise, which ties = "include" must absorb.
enumeration <- function() {
  y <- c(0.1, 0.2, 0.3, 0.5, 0.7, 1.1, 1.3)
  splits <- combn(7, 3, simplify = FALSE)
  stat <- function(idx) mean(y[idx]) - mean(y[-idx])
  # The same comparisons in exact integer arithmetic (tenths), for the truth:
  # the difference in means is (7 S - 3 T) / 12 for group sum S, total T.
  tenths <- as.integer(round(10 * y))
  key <- function(idx) 7L * sum(tenths[idx]) - 3L * sum(tenths)
  list(splits = splits, stat = stat, key = key, observed_split = c(2L, 3L, 5L))
}

test_that("every alternative and ties setting matches the exact enumeration", {
  e <- enumeration()
  obs <- e$stat(e$observed_split)
  keys <- vapply(e$splits, e$key, 0L)
  k0 <- e$key(e$observed_split)
  truth <- list(
    greater = list(exclude = keys > k0, include = keys >= k0),
    less = list(exclude = keys < k0, include = keys <= k0),
    two.sided = list(exclude = abs(keys) > abs(k0),
                     include = abs(keys) >= abs(k0))
  )
  for (alternative in names(truth)) {
    for (ties in c("exclude", "include")) {
      want <- truth[[alternative]][[ties]]
      res <- seq_pvalue(e$splits, e$stat, obs, tol = 0,
                        alternative = alternative, ties = ties)
      label <- paste(alternative, ties)
      expect_identical(res$exceedances, sum(want), label = label)
      expect_identical(res$p_estimate, sum(want) / 35, label = label)
      expect_identical(res$p.value, (sum(want) + 1) / 36, label = label)
      expect_identical(res$alternative, alternative)
      expect_identical(res$ties, ties)
    }
  }
  # Ties exist for every alternative here, so including them changes each.
  for (alt in names(truth)) {
    expect_gt(sum(truth[[alt]]$include), sum(truth[[alt]]$exclude))
  }
})

test_that("ties in floating point are ties for both settings, as exact counts say", {
  # Every 2 x 3 table with the margins of a small table. Their chi-square
  # statistics, computed in doubles, tie with the observed one up to a few
  # ulps to either side; in exact integer arithmetic (a common denominator of
  # the cells' terms) they tie exactly.
  tab <- matrix(c(5, 2, 1, 4, 3, 0), 2)
  r <- rowSums(tab)
  cc <- colSums(tab)
  n <- sum(tab)
  expected <- outer(r, cc) / n
  chisq <- function(t) sum((t - expected)^2 / expected)
  key <- function(t) sum((n * t - outer(r, cc))^2 * (28350 / (n * outer(r, cc))))
  tables <- list()
  for (a in 0:cc[[1]]) for (b in 0:cc[[2]]) {
    first <- c(a, b, r[[1]] - a - b)
    if (first[[3]] >= 0 && first[[3]] <= cc[[3]]) {
      tables[[length(tables) + 1L]] <- rbind(first, cc - first, deparse.level = 0)
    }
  }
  keys <- vapply(tables, key, 0)
  stats <- vapply(tables, chisq, 0)
  k0 <- key(tab)
  # The fixture has ties that doubles do not see as equal.
  expect_true(any(keys == k0 & stats != chisq(tab)))
  for (ties in c("exclude", "include")) {
    res <- seq_pvalue(tables, chisq, chisq(tab), tol = 0, ties = ties)
    want <- if (ties == "exclude") sum(keys > k0) else sum(keys >= k0)
    expect_identical(res$exceedances, as.integer(want), label = ties)
  }
})

test_that("ties at an observed value of 0 count exactly", {
  stats <- c(0, -0, 1e-300, -1e-300, 2, -2, NaN)
  counts <- function(alternative, ties) {
    quietly_missing(seq_pvalue(as.list(stats), function(x) x, 0, tol = 0,
                               alternative = alternative, ties = ties))$exceedances
  }
  expect_identical(counts("greater", "exclude"), 2L)   # 1e-300, 2
  expect_identical(counts("greater", "include"), 4L)   # and 0, -0
  expect_identical(counts("less", "exclude"), 2L)
  expect_identical(counts("less", "include"), 4L)
  expect_identical(counts("two.sided", "exclude"), 4L)
  expect_identical(counts("two.sided", "include"), 6L)
  # A relative tolerance elsewhere: 100 machine epsilons of the observed.
  near <- list(1 - 99 * .Machine$double.eps, 1 - 101 * .Machine$double.eps)
  expect_identical(seq_pvalue(near, function(x) x, 1, tol = 0,
                              ties = "include")$exceedances, 1L)
})

test_that("ties at an infinite observed value count", {
  stats <- as.list(c(Inf, -Inf, 1, NaN, -Inf, 1e308))
  cases <- list(
    list(Inf, "greater", "include", 1L), list(Inf, "greater", "exclude", 0L),
    list(-Inf, "greater", "include", 5L), list(-Inf, "greater", "exclude", 3L),
    list(-Inf, "less", "include", 2L), list(Inf, "less", "include", 5L),
    list(Inf, "two.sided", "include", 3L), list(-Inf, "two.sided", "include", 3L),
    list(-Inf, "two.sided", "exclude", 0L)
  )
  # Short runs go through the routine's per-set wrapper; tol = 0 through
  # the chunks and the stand-ins.
  for (case in cases) {
    for (tol in c(0, 1e-3)) {
      res <- quietly_missing(seq_pvalue(stats, function(x) x, case[[1]], tol = tol,
                                        alternative = case[[2]], ties = case[[3]]))
      expect_identical(res$exceedances, case[[4]],
                       label = paste(c(case[1:3], tol), collapse = " "))
      expect_identical(res$null_distribution, unlist(stats))
    }
  }
})

test_that("the p-value with ties matches R's simulated chi-square test", {
  tab <- matrix(c(5, 2, 1, 4, 3, 0), 2)
  expected <- outer(rowSums(tab), colSums(tab)) / sum(tab)
  chisq <- function(t) sum((t - expected)^2 / expected)
  B <- 4000
  set.seed(17)
  ref <- suppressWarnings(stats::chisq.test(tab, simulate.p.value = TRUE, B = B))
  # The very tables the test drew, from the same random numbers.
  set.seed(17)
  tables <- stats::r2dtable(B, rowSums(tab), colSums(tab))
  with_ties <- seq_pvalue(tables, chisq, chisq(tab), tol = 0, ties = "include")
  expect_identical(with_ties$p.value, ref$p.value)
  strict <- seq_pvalue(tables, chisq, chisq(tab), tol = 0)
  expect_lt(strict$p.value, with_ties$p.value)
})

test_that("print says what was counted", {
  stats <- as.list(c(3, 1, 4, 1, 5))
  phrase <- function(alternative, ties) {
    grep("counted:", format(seq_pvalue(stats, function(x) x, 2, tol = 0,
                                       alternative = alternative,
                                       ties = ties)), value = TRUE)
  }
  expect_match(phrase("greater", "exclude"), "b = 3 of k = 5 statistics above the observed 2$")
  expect_match(phrase("greater", "include"), "at or above the observed 2$")
  expect_match(phrase("less", "exclude"), "b = 2 of k = 5 statistics below the observed 2$")
  expect_match(phrase("less", "include"), "at or below the observed 2$")
  expect_match(phrase("two.sided", "exclude"), "with \\|T\\| above \\|observed\\| = 2$")
  expect_match(phrase("two.sided", "include"), "with \\|T\\| at or above \\|observed\\| = 2$")
})
