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

# The count b and the p-value of each setting from exact keys: one side's
# count, or for two sides the smaller tail's, doubled.
exact_counts <- function(keys, k0) {
  tails <- list(exclude = c(less = sum(keys < k0), greater = sum(keys > k0)),
                include = c(less = sum(keys <= k0), greater = sum(keys >= k0)))
  out <- list()
  for (ties in names(tails)) {
    t <- tails[[ties]]
    out[[ties]] <- list(greater = c(b = t[["greater"]], sides = 1),
                        less = c(b = t[["less"]], sides = 1),
                        two.sided = c(b = min(t), sides = 2))
  }
  out
}

test_that("every alternative and ties setting matches the exact enumeration", {
  e <- enumeration()
  # The difference in means, centred at zero, and the first group's sum,
  # which is positive for every split, so that |T| would be no two-sided
  # count at all.
  statistics <- list(difference = list(stat = e$stat, key = e$key),
                     sum = list(stat = function(idx) sum(c(0.1, 0.2, 0.3, 0.5, 0.7, 1.1, 1.3)[idx]),
                                key = function(idx) sum(c(1L, 2L, 3L, 5L, 7L, 11L, 13L)[idx])))
  for (name in names(statistics)) {
    s <- statistics[[name]]
    obs <- s$stat(e$observed_split)
    truth <- exact_counts(vapply(e$splits, s$key, 0L), s$key(e$observed_split))
    for (ties in names(truth)) {
      for (alternative in names(truth[[ties]])) {
        want <- truth[[ties]][[alternative]]
        b <- as.integer(want[["b"]])
        sides <- want[["sides"]]
        res <- seq_pvalue(e$splits, s$stat, obs, tol = 0,
                          alternative = alternative, ties = ties)
        label <- paste(name, alternative, ties)
        expect_identical(res$exceedances, b, label = label)
        expect_identical(res$p_estimate, min(1, sides * b / 35), label = label)
        expect_identical(res$p.value, min(1, sides * (b + 1) / 36), label = label)
        expect_identical(res$p_interval,
                         pmin(1, sides * stats::binom.test(b, 35)$conf.int[1:2]),
                         label = label)
        expect_identical(res$alternative, alternative)
        expect_identical(res$ties, ties)
      }
    }
    # Ties exist on both sides here, so including them changes every count.
    expect_true(all(mapply(function(i, x) i[["b"]] > x[["b"]], truth$include, truth$exclude)))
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

test_that("ties are the values within the tie margin of the observed one", {
  # At 0 the margin is absolute, 2^-40, about 9e-13.
  stats <- c(0, -0, 1e-300, -1e-300, 1e-13, -1e-13, 1e-7, 2, -2, NaN)
  counts <- function(alternative, ties) {
    quietly_missing(seq_pvalue(as.list(stats), function(x) x, 0, tol = 0,
                               alternative = alternative, ties = ties))$exceedances
  }
  expect_identical(counts("greater", "exclude"), 2L)   # 1e-7, 2
  expect_identical(counts("greater", "include"), 8L)   # and the six ties
  expect_identical(counts("less", "exclude"), 1L)      # -2
  expect_identical(counts("less", "include"), 7L)
  # Two-sided: the smaller tail.
  expect_identical(counts("two.sided", "exclude"), 1L)
  expect_identical(counts("two.sided", "include"), 7L)
  # Elsewhere relative: the margin times the observed value's size, the
  # default or one given; values between it and all.equal()'s margin are
  # told apart, with a warning that counts them when the statistic takes
  # them more than once (a continuous one meets that band by chance, once).
  near <- function(margin) list(3 - 2.9 * margin, 3 - 3.1 * margin, 3 + 2.9 * margin,
                                3 + 3.1 * margin)
  run <- function(values, ties, ...) seq_pvalue(values, function(x) x, 3, tol = 0,
                                                ties = ties, ...)
  for (margin in c(2^-40, 1e-6, sqrt(.Machine$double.eps))) {
    given <- if (margin != 2^-40) list(tie_margin = margin)
    got <- vapply(c("include", "exclude"), function(ties) {
      suppressWarnings(do.call(run, c(list(near(margin), ties), given)),
                       classes = "molvane_ties_warning")$exceedances
    }, 0L)
    expect_identical(got, c(include = 3L, exclude = 1L), label = format(margin))
  }
  wide <- sqrt(.Machine$double.eps)
  w <- expect_warning(res <- run(rep(near(wide / 4), 2), "include"),
                      class = "molvane_ties_warning")
  expect_identical(w$between, 8L)
  expect_identical(res$exceedances, 4L)
  expect_match(conditionMessage(w), "8 of the 8 statistics lie within all.equal()'s margin",
               fixed = TRUE)
  expect_silent(run(c(near(wide / 4), 0, 9), "include"))
  expect_silent(run(c(near(wide / 4), 0, 9), "include", tie_margin = wide))
  expect_silent(run(near(2 * wide), "include"))
  # Negative margins and those of 1 or more are refused.
  for (bad in list(-1e-9, 1, NA_real_, "a", c(1e-9, 1e-8))) {
    expect_error(run(near(wide), "include", tie_margin = bad), class = "molvane_argument_error")
  }
})

test_that("a statistic with a large offset is told apart from the observed value", {
  # Every split of 12 one-decimal values near 100 into halves, moved by an
  # offset from 1e3 to 1e9: the mean of the first half, and a sum of times
  # in seconds (tenths of the data as seconds past 2026). Their distinct
  # values are 1/60 and 1 apart, well below all.equal()'s margin at these
  # sizes; the exact counts come from integer sums of tenths.
  x0 <- c(97.5, 104.2, 96.2, 100.2, 105.1, 98.2, 98.6, 98.1, 99.1, 100.4, 103.7, 91.8)
  tenths <- round(10 * x0)
  lab <- lapply(utils::combn(12, 6, simplify = FALSE), function(s) seq_len(12) %in% s)
  observed_lab <- seq_len(12) %in% c(1, 2, 3, 5, 10, 11)
  sums <- vapply(lab, function(l) sum(tenths[l]), 0)
  want <- c(include = sum(sums >= sum(tenths[observed_lab])),
            exclude = sum(sums > sum(tenths[observed_lab])))
  base <- as.numeric(as.POSIXct("2026-01-01", tz = "UTC"))
  kinds <- list(
    mean = function(offset) {
      x <- x0 + offset
      function(l) mean(x[l])
    },
    times = function(offset) {
      stamps <- base + offset + tenths
      function(l) sum(stamps[l])
    })
  for (kind in names(kinds)) for (offset in 10^(3:9)) {
    stat <- kinds[[kind]](offset)
    got <- vapply(names(want), function(ties) {
      res <- suppressWarnings(seq_pvalue(lab, stat, stat(observed_lab), tol = 0, ties = ties),
                              classes = "molvane_ties_warning")
      res$exceedances
    }, 0L)
    expect_identical(got, c(include = as.integer(want[["include"]]),
                            exclude = as.integer(want[["exclude"]])),
                     label = sprintf("%s at %g", kind, offset))
  }
  # Where all.equal() would have merged them, the warning says so.
  stat <- kinds$mean(1e9)
  expect_warning(seq_pvalue(lab, stat, stat(observed_lab), tol = 0),
                 class = "molvane_ties_warning")
})

test_that("ties of a statistic that cancels are found at any magnitude of the data", {
  # Every split of one-decimal data near 100, as a list: the exact counts
  # come from integer sums of tenths, the run's from a difference of means
  # by dot products, whose rounding grows with the data, not with the
  # difference (100 machine epsilons of the observed value missed ties).
  x0 <- c(97.5, 104.2, 96.2, 100.2, 105.1, 98.2, 98.6, 98.1, 99.1, 100.4,
          103.7, 91.8, 96.8, 99.4, 96.8, 99.3)
  cases <- list(c(size = 8, tenths = 10),   # a difference of 0.125
                c(size = 8, tenths = 50),   # 0.625
                c(size = 6, tenths = 0))    # 0 in exact arithmetic
  for (case in cases) {
    size <- case[["size"]]
    n <- 2 * size
    x <- x0[seq_len(n)]
    lab <- lapply(utils::combn(n, size, simplify = FALSE), function(s) seq_len(n) %in% s)
    observed_lab <- lab[[1]]
    # The last value moved so that the observed split's difference of sums
    # is the one wanted.
    gap <- sum(round(10 * x)[observed_lab]) - sum(round(10 * x)[!observed_lab])
    x[[n]] <- round(x[[n]] + (gap - case[["tenths"]]) / 10, 1)
    tenths <- round(10 * x)
    sums <- vapply(lab, function(l) sum(tenths[l]) - sum(tenths[!l]), 0)
    target <- sums[[1]]
    expect_identical(target, case[["tenths"]])
    diff_means <- function(l) drop(crossprod(x, l) - crossprod(x, !l)) / size
    observed <- diff_means(observed_lab)
    label <- sprintf("%d + %d, observed %g", size, size, observed)
    got <- vapply(c("include", "exclude"), function(ties) {
      seq_pvalue(lab, diff_means, observed, tol = 0, ties = ties)$exceedances
    }, 0L)
    expect_identical(got, c(include = as.integer(sum(sums >= target)),
                            exclude = as.integer(sum(sums > target))), label = label)
  }
})

test_that("ties at an infinite observed value count", {
  stats <- as.list(c(Inf, -Inf, 1, NaN, -Inf, 1e308))
  cases <- list(
    list(Inf, "greater", "include", 1L), list(Inf, "greater", "exclude", 0L),
    list(-Inf, "greater", "include", 5L), list(-Inf, "greater", "exclude", 3L),
    list(-Inf, "less", "include", 2L), list(Inf, "less", "include", 5L),
    list(Inf, "two.sided", "include", 1L), list(-Inf, "two.sided", "include", 2L),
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
  # Many hypotheses count as one does: the cases of each ties setting are
  # the hypotheses of one run.
  for (ties in c("include", "exclude")) {
    rows <- Filter(function(case) case[[3]] == ties, cases)
    res <- quietly_missing(seq_pvalue(stats, function(x) rep(x, length(rows)),
                                      vapply(rows, `[[`, 0, 1), rule = exceedances(1000),
                                      alternative = vapply(rows, `[[`, "", 2), ties = ties))
    expect_identical(unname(res$exceedances), vapply(rows, `[[`, 0L, 4), label = ties)
    expect_identical(unname(res$counted), rep(5L, length(rows)), label = ties)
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
  strict <- seq_pvalue(tables, chisq, chisq(tab), tol = 0, ties = "exclude")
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
  expect_match(phrase("two.sided", "exclude"),
               "b = 2 of k = 5 statistics below the observed 2, the smaller tail \\(above the observed 2: 3\\)$")
  expect_match(phrase("two.sided", "include"),
               "at or below the observed 2, the smaller tail \\(at or above the observed 2: 3\\)$")
})
