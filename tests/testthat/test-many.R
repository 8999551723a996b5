# Many hypotheses from the same reference sets, against a small study whose
# exact permutation p-values are known: 4 + 4 samples, all 70 splits.

many_study <- function() {
  # Four features: two with the first group far above the second, two with
  # no difference (the values are a fixed shuffle of the same numbers).
  y <- rbind(c(10, 11, 12, 13, 1, 2, 3, 4),
             c(9, 8, 10, 12, 0, 1, 2, 3),
             c(5, 1, 7, 3, 2, 8, 4, 6),
             c(2, 6, 4, 8, 7, 3, 5, 1))
  splits <- lapply(utils::combn(8, 4, simplify = FALSE), function(i) seq_len(8) %in% i)
  stat <- function(l) rowSums(y[, l, drop = FALSE]) - rowSums(y[, !l, drop = FALSE])
  observed <- stat(c(TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE))
  all <- vapply(splits, stat, numeric(4))   # integer sums: exact
  list(y = y, splits = splits, stat = stat, observed = observed, all = all)
}

test_that("the counts per hypothesis are those of the enumeration", {
  s <- many_study()
  for (ties in c("exclude", "include")) {
    for (alternative in c("greater", "less", "two.sided")) {
      # An exceedance rule that cannot stop: every split is counted.
      res <- seq_pvalue(s$splits, s$stat, s$observed, rule = "exceedances", h = 1000,
                        ties = ties, alternative = alternative)
      up <- rowSums(if (ties == "include") s$all >= s$observed else s$all > s$observed)
      low <- rowSums(if (ties == "include") s$all <= s$observed else s$all < s$observed)
      b <- switch(alternative, greater = up, less = low, two.sided = pmin(low, up))
      sides <- if (alternative == "two.sided") 2 else 1
      label <- paste(alternative, ties)
      expect_identical(unname(res$exceedances), as.integer(b), label = label)
      expect_identical(unname(res$counted), rep(70L, 4), label = label)
      expect_identical(unname(res$p.value), pmin(1, sides * (b + 1) / 71), label = label)
      expect_identical(unname(res$p_estimate), pmin(1, sides * b / 70), label = label)
      expect_identical(res$computed, 70L)
    }
  }
  # A missing statistic is left out of its own hypothesis's counts only.
  k <- 0L
  gappy <- function(l) {
    k <<- k + 1L
    v <- s$stat(l)
    if (k %% 2L == 0L) v[[3]] <- NA
    v
  }
  res <- seq_pvalue(s$splits, gappy, s$observed, rule = "exceedances", h = 1000)
  odd <- seq(1L, 70L, by = 2L)
  expect_identical(unname(res$counted), c(70L, 70L, 35L, 70L))
  expect_identical(unname(res$missing), c(0L, 0L, 35L, 0L))
  expect_identical(res$exceedances[[3]], sum(s$all[3, odd] >= s$observed[[3]]))
  # One alternative per hypothesis.
  mixed <- seq_pvalue(s$splits, s$stat, s$observed, rule = "exceedances", h = 1000,
                      alternative = c("greater", "less", "two.sided", "g"))
  expect_identical(unname(mixed$alternative), c("greater", "less", "two.sided", "greater"))
  expect_identical(unname(mixed$exceedances[1:2]),
                   as.integer(c(sum(s$all[1, ] >= s$observed[[1]]),
                                sum(s$all[2, ] <= s$observed[[2]]))))
})

test_that("the BH decisions are those of p.adjust() on the exact p-values", {
  s <- many_study()
  exact <- rowMeans(s$all >= s$observed)
  want <- stats::p.adjust(exact, "BH") <= 0.05
  gen <- function() sample(rep(c(TRUE, FALSE), each = 4))
  for (adjust in c("BH", "bonferroni", "holm")) {
    set.seed(4)
    res <- seq_pvalue(gen, s$stat, s$observed, ties = "include", adjust = adjust,
                      max_samples = if (adjust == "BH") 1e5 else 2e4)
    label <- adjust
    # What is decided is the exact classification; under BH every
    # hypothesis is clear of its threshold, while under Bonferroni and Holm
    # the two strong ones (1/70 against 0.05 / 4) need more than 10^5 sets.
    truth <- stats::p.adjust(exact, adjust) <= 0.05
    decided <- res$decision != "undecided"
    expect_identical(unname(res$decision[decided] == "rejected"), truth[decided], label = label)
    expect_identical(sum(decided), if (adjust == "BH") 4L else 2L, label = label)
    # Batches of sets give the same run.
    set.seed(4)
    batched <- seq_pvalue(function(n) replicate(n, gen()),
                          function(b) t(apply(b, 2L, s$stat)), s$observed,
                          ties = "include", adjust = adjust, vectorized = TRUE,
                          max_samples = if (adjust == "BH") 1e5 else 2e4)
    expect_identical(batched$decision == "rejected", res$decision == "rejected",
                     label = label)
  }
  expect_identical(sum(want), 2L)
  # Too few sets to settle: undecided, never a guess.
  set.seed(4)
  short <- seq_pvalue(gen, s$stat, s$observed, ties = "include", max_samples = 100)
  expect_true(any(short$decision == "undecided"))
  expect_match(format(short), "undecided", all = FALSE)
  df <- as.data.frame(short)
  expect_identical(nrow(df), 4L)
  expect_identical(df$decision, unname(short$decision))
})

test_that("a hypothesis that never stops runs to the end while others stop", {
  values <- as.list(seq_len(300) %% 7)
  stat <- function(x) c(x, x, -x)
  # The third can never exceed: its observed value is above every statistic.
  res <- seq_pvalue(values, stat, c(3, 5, 100), rule = "exceedances", h = 5)
  expect_identical(unname(res$early_stop), c(TRUE, TRUE, FALSE))
  first <- which(cumsum(unlist(values) >= 3) == 5)[[1]]
  expect_identical(unname(res$evaluations), c(first, which(cumsum(unlist(values) >= 5) == 5)[[1]], 300L))
  expect_identical(unname(res$p.value[[3]]), 1 / 301)
  expect_identical(res$computed, 300L)
})

test_that("lengths that do not match are refused, naming both", {
  s <- many_study()
  expect_error(seq_pvalue(s$splits, function(l) s$stat(l)[1:3], s$observed, rule = "exceedances"),
               "must return 4 numbers for reference set 1 .*length 3", class = "molvane_value_error")
  expect_error(seq_pvalue(function(n) replicate(n, s$splits[[1]]), function(b) matrix(0, 3, ncol(b)),
                          s$observed, vectorized = TRUE),
               "256 numbers for reference sets 1 to 64 .*64 x 4 matrix", class = "molvane_value_error")
  for (bad in list(quote(seq_pvalue(s$splits, s$stat, s$observed, tol = 1e-3)),
                   quote(seq_pvalue(s$splits, s$stat, s$observed, rule = "tol")),
                   quote(seq_pvalue(s$splits, s$stat, c(1, NA))),
                   quote(seq_pvalue(s$splits, s$stat, s$observed, alternative = c("less", "greater"))),
                   quote(seq_pvalue(s$splits, s$stat, s$observed, adjust = "nonsense")),
                   quote(seq_pvalue(s$splits, s$stat, s$observed, rule = "buckets", adjust = "BH")))) {
    expect_error(eval(bad), class = "molvane_argument_error", label = deparse(bad))
  }
  expect_error(seq_pvalue(s$splits, s$stat, 1, adjust = "BH"), class = "molvane_argument_error")
})

test_that("a statistic may take the hypotheses still running", {
  s <- many_study()
  asked <- list()
  stat <- function(l, active) {
    asked[[length(asked) + 1L]] <<- active
    s$stat(l)[active]
  }
  res <- seq_pvalue(s$splits, stat, s$observed, rule = "exceedances", h = 3)
  plain <- seq_pvalue(s$splits, s$stat, s$observed, rule = "exceedances", h = 3)
  expect_identical(res$exceedances, plain$exceedances)
  expect_identical(res$evaluations, plain$evaluations)
  expect_true(length(asked[[length(asked)]]) < 4L)
})

test_that("update() goes on with more sets from the counts held", {
  s <- many_study()
  gen <- function() sample(rep(c(TRUE, FALSE), each = 4))
  fields <- c("exceedances", "counted", "evaluations", "early_stop", "p.value")
  # The exceedance rule stops each hypothesis set by set: a continued run
  # is the fresh run with the larger max_samples.
  set.seed(6)
  short <- seq_pvalue(gen, s$stat, s$observed, rule = "exceedances", h = 40,
                      max_samples = 500)
  longer <- update(short, max_samples = 5000)
  set.seed(6)
  fresh <- seq_pvalue(gen, s$stat, s$observed, rule = "exceedances", h = 40,
                      max_samples = 5000)
  expect_false(all(short$early_stop))
  expect_identical(unclass(longer)[fields], unclass(fresh)[fields])
  # The decision keeps what it settled and settles the rest.
  set.seed(4)
  undecided <- seq_pvalue(gen, s$stat, s$observed, ties = "include", max_samples = 100)
  decided <- update(undecided, max_samples = 1e5)
  settled <- undecided$decision != "undecided"
  expect_identical(decided$decision[settled], undecided$decision[settled])
  exact <- rowMeans(s$all >= s$observed)
  expect_identical(unname(decided$decision == "rejected"), stats::p.adjust(exact, "BH") <= 0.05)
  # A list's run takes its list again, at least as long.
  on_list <- seq_pvalue(s$splits[1:30], s$stat, s$observed, rule = "exceedances", h = 1000)
  all <- update(on_list, samples = s$splits)
  expect_identical(unname(all$counted), rep(70L, 4))
  expect_error(update(on_list), class = "molvane_argument_error")
  expect_error(update(on_list, samples = s$splits[1:10]), class = "molvane_argument_error")
  expect_error(update(short, max_samples = 10), class = "molvane_argument_error")
})

test_that("parallel runs of many hypotheses are the sequential run on a list", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  s <- many_study()
  sets <- rep(s$splits, 20)
  fields <- c("exceedances", "counted", "evaluations", "early_stop", "decision", "computed")
  base <- seq_pvalue(sets, s$stat, s$observed, ties = "include")
  par <- seq_pvalue(sets, s$stat, s$observed, ties = "include", parallel = TRUE)
  expect_identical(unclass(par)[fields], unclass(base)[fields])
  batched <- seq_pvalue(sets, function(b) t(vapply(b, s$stat, numeric(4))), s$observed,
                        ties = "include", parallel = TRUE, vectorized = TRUE)
  expect_identical(unclass(batched)[fields], unclass(base)[fields])
  # A generator's parallel run is reproducible, and goes on with update().
  gen <- function() sample(rep(c(TRUE, FALSE), each = 4))
  set.seed(9)
  a <- seq_pvalue(gen, s$stat, s$observed, rule = "exceedances", h = 30, parallel = TRUE,
                  max_samples = 300)
  set.seed(9)
  b <- seq_pvalue(gen, s$stat, s$observed, rule = "exceedances", h = 30, parallel = TRUE,
                  max_samples = 3000)
  # The sets made past the last stop depend on the pieces, as a single
  # hypothesis's computed sets do; the counts do not.
  expect_identical(unclass(update(a, max_samples = 3000))[fields[1:4]], unclass(b)[fields[1:4]])
  expect_error(seq_pvalue(sets, function(l, active) s$stat(l)[active], s$observed,
                          parallel = TRUE), class = "molvane_argument_error")
})
