# Answers valid at any stop: the confidence sequence, the anytime p-value,
# the decision and bucket rules and their boundaries, each against its
# definition worked out here by brute force. Coverage and risk are
# simulated or computed exactly in bench/decisions.R.

ns <- asNamespace("molvane")

# The confidence sequence's set at (b, k) on a fine grid, by its definition.
robbins_grid <- function(b, k, eps, grid = seq(0, 1, length.out = 200001)) {
  inside <- (k + 1) * dbinom(b, k, grid) > eps
  range(grid[inside])
}

test_that("the confidence sequence interval is the set its definition gives", {
  cases <- list(c(0, 10), c(3, 10), c(10, 10), c(17, 400), c(400, 8000), c(1, 1))
  for (case in cases) {
    for (eps in c(0.05, 1e-3)) {
      got <- as.vector(ns$robbins_bounds(case[[1]], case[[2]], eps))
      want <- robbins_grid(case[[1]], case[[2]], eps)
      label <- sprintf("b = %d, k = %d, eps = %g", case[[1]], case[[2]], eps)
      # Within the grid's step.
      expect_lte(max(abs(got - want)), 1e-5, label = label)
      # Its ends are where (k + 1) dbinom(b, k, q) crosses eps.
      for (end in got[got > 0 & got < 1]) {
        expect_equal((case[[2]] + 1) * dbinom(case[[1]], case[[2]], end), eps,
                     tolerance = 1e-8, label = label)
      }
    }
  }
  expect_identical(as.vector(ns$robbins_bounds(0L, 0L, 0.05)), c(0, 1))
})

test_that("the anytime p-value is twice the point where the sequence's upper end meets its level", {
  for (case in list(c(0, 50), c(2, 50), c(40, 1000), c(300, 1000))) {
    b <- case[[1]]
    k <- case[[2]]
    p <- ns$anytime_p(b, k)
    q <- p / 2
    expect_gt(q, b / k)
    expect_equal((k + 1) * dbinom(b, k, q), q, tolerance = 1e-8)
    expect_equal(as.vector(ns$robbins_bounds(b, k, q))[[2]], q, tolerance = 1e-8)
  }
  expect_identical(c(ns$anytime_p(0L, 0L), ns$anytime_p(5L, 5L), ns$anytime_p(900L, 1000L)),
                   c(1, 1, 1))
  # Every result carries it, with the sequence at its conf_level; a
  # two-sided one doubles the smaller tail's, at half the risk.
  values <- as.list(c(0, 0, 3, 0, 0, 0, 0, 0, 3, 0))
  one <- seq_pvalue(values, function(x) x, 2, tol = 0)
  expect_identical(one$p_anytime, ns$anytime_p(2L, 10L))
  expect_identical(one$p_anytime_interval, as.vector(ns$robbins_bounds(2L, 10L, 1 - 0.95)))
  two <- seq_pvalue(values, function(x) x, 2, tol = 0, alternative = "two.sided",
                    conf_level = 0.9)
  expect_identical(two$p_anytime, min(1, 2 * ns$anytime_p(2L, 10L)))
  expect_identical(two$p_anytime_interval,
                   pmin(1, 2 * as.vector(ns$robbins_bounds(2L, 10L, (1 - 0.9) / 2))))
})

test_that("the sequence's boundaries are the counts its definition excludes", {
  for (t in c(0.05, 0.3)) {
    held <- ns$boundaries_of("sequence", t, 0.01)(300)
    for (k in c(1:60, 150, 299, 300)) {
      b <- 0:k
      out <- (k + 1) * dbinom(b, k, t) <= 0.01
      below <- b[out & b < k * t]
      above <- b[out & b > k * t]
      expect_identical(held$lower[[k]], as.integer(if (length(below)) max(below) else -1),
                       label = sprintf("t = %g, k = %d", t, k))
      expect_identical(held$upper[[k]], as.integer(if (length(above)) min(above) else k + 1),
                       label = sprintf("t = %g, k = %d", t, k))
    }
  }
})

test_that("the spending boundaries match an enumeration of every path", {
  # Every path of 14 sets, with its chance under p = alpha; at each set the
  # boundaries spend at most eps n / (n + 1000) on each side, over the paths
  # that have not stopped.
  n <- 14L
  for (alpha in c(0.5, 0.4)) {
    eps <- 0.6
    paths <- as.matrix(expand.grid(rep(list(0:1), n)))
    chance <- apply(paths, 1L, function(x) prod(ifelse(x == 1, alpha, 1 - alpha)))
    counts <- t(apply(paths, 1L, cumsum))
    running <- rep(TRUE, nrow(paths))
    up_spent <- 0
    low_spent <- 0
    want_up <- want_low <- integer(n)
    for (j in seq_len(n)) {
      budget <- eps * j / (j + 1000)
      s <- counts[, j]
      u <- j + 1L
      for (cand in j:0) {
        if (up_spent + sum(chance[running & s >= cand]) <= budget) u <- cand else break
      }
      l <- -1L
      for (cand in 0:(u - 1L)) {
        if (low_spent + sum(chance[running & s <= cand]) <= budget) l <- cand else break
      }
      up_spent <- up_spent + sum(chance[running & s >= u])
      low_spent <- low_spent + sum(chance[running & s <= l])
      want_up[[j]] <- u
      want_low[[j]] <- l
      running <- running & s > l & s < u
    }
    held <- ns$boundaries_of("spending", alpha, eps)(n)
    # Above n the boundaries are those of later sets; a stop is possible.
    expect_identical(held$upper[seq_len(n)], want_up, label = paste("upper, alpha", alpha))
    expect_identical(held$lower[seq_len(n)], want_low, label = paste("lower, alpha", alpha))
    expect_true(any(want_up <= seq_len(n)) || any(want_low >= 0))
  }
})

# A run's stop and answer from the rule's own boundaries, walked here.
first_crossing <- function(hits, lower, upper) {
  b <- cumsum(hits)
  k <- seq_along(hits)
  which(b <= lower[k] | b >= upper[k])[1L]
}

test_that("the decision stops at the first crossing, far from alpha on either side", {
  set.seed(11)
  for (form in c("spending", "sequence")) {
    held <- ns$boundaries_of(form, 0.05, 1e-3)(20000)
    for (p in c(0.002, 0.5)) {
      hits <- runif(20000) < p
      res <- seq_pvalue(as.list(as.double(hits)), function(x) x, 0.5,
                        rule = decision(boundaries = form))
      at <- first_crossing(hits, held$lower, held$upper)
      label <- sprintf("%s, p = %g", form, p)
      expect_identical(res$evaluations, at, label = label)
      expect_identical(res$decision, if (p < 0.05) "p <= alpha" else "p > alpha",
                       label = label)
      expect_true(res$early_stop)
      expect_identical(c(res$alpha, res$risk), c(0.05, 1e-3))
    }
  }
  # A two-sided decision takes the smaller tail against alpha / 2 at half
  # the risk, with the sequence's boundaries.
  hits <- rep(c(1, 0, 0, 0, 0, 0, 0, 0, 0, 0), 400)
  two <- seq_pvalue(as.list(hits), function(x) x, 0.5, rule = decision(),
                    alternative = "two.sided")
  held <- ns$boundaries_of("sequence", 0.025, 5e-4)(4000)
  expect_identical(two$evaluations, first_crossing(hits == 1, held$lower, held$upper))
  expect_identical(two$decision, "p > alpha")
})

test_that("a decision the sets do not support is undecided", {
  res <- seq_pvalue(as.list(rep(c(1, rep(0, 19)), 10)), function(x) x, 0.5,
                    rule = decision())
  expect_false(res$early_stop)
  expect_identical(res$decision, "undecided")
  expect_identical(res$evaluations, 200L)
  expect_match(format(res), "decision: +undecided", all = FALSE)
  expect_match(format(res), "the sets ran out before a decision", all = FALSE)
  # What to report of it is that p lies near alpha, not the p-value.
  expect_match(format(res), "report: +undecided: the sets ran out before p could be told from alpha = 0.05 at risk 0.001: p lies near it",
               all = FALSE)
  expect_match(format(res), "not the p-value, which falls on either side", all = FALSE)
  expect_false(any(grepl("report: +the p-value", format(res))))
  # update() goes on to a decision with more sets, as a fresh run would.
  gen <- function() as.double(runif(1) < 0.2)
  set.seed(2)
  short <- seq_pvalue(gen, function(x) x, 0.5, rule = decision(), max_samples = 20)
  more <- update(short, max_samples = 5000)
  set.seed(2)
  fresh <- seq_pvalue(gen, function(x) x, 0.5, rule = decision(), max_samples = 5000)
  expect_identical(short$decision, "undecided")
  expect_identical(fields_of(more, c(run_fields, "decision", "p_anytime")),
                   fields_of(fresh, c(run_fields, "decision", "p_anytime")))
  expect_identical(more$decision, "p > alpha")
})

test_that("the sequence's boundaries on a grid never stop where the exact ones would not", {
  ns <- asNamespace("molvane")
  cases <- list(c(t = 0.05, eps = 1e-3), c(t = 0.025, eps = 5e-4), c(t = 0.5, eps = 0.05),
                c(t = 0.001, eps = 1e-3), c(t = 0.0004, eps = 5e-4))
  for (case in cases) {
    label <- paste(names(case), case, collapse = " ")
    from <- 1500L
    to <- 40000L
    grid <- ns$sequence_bounds_grid(from, to, case[["t"]], case[["eps"]])
    exact <- ns$sequence_bounds(seq.int(from, to), case[["t"]], case[["eps"]])
    expect_true(all(grid$below <= exact$below), label = label)
    expect_true(all(grid$above >= exact$above), label = label)
    # And never later than the exact boundary of a set a 512th of k away.
    ks <- seq.int(from, to)
    back <- pmax(1L, seq_along(ks) - ks %/% 512L)
    expect_true(all(grid$below >= exact$below[back]), label = label)
    ahead <- seq_along(ks) + ks %/% 512L + 1L
    inside <- ahead <= length(ks)
    expect_true(all(grid$above[inside] <= exact$above[ahead[inside]]), label = label)
  }
  # The grid depends on k alone: the same boundaries however a session
  # came to compute them.
  whole <- ns$sequence_bounds_grid(1L, 40000L, 0.05, 1e-3)
  parts <- lapply(list(c(1L, 1024L), c(1025L, 3000L), c(3001L, 40000L)), function(r) {
    ns$sequence_bounds_grid(r[[1]], r[[2]], 0.05, 1e-3)
  })
  expect_identical(unlist(lapply(parts, `[[`, "below")), whole$below)
  expect_identical(unlist(lapply(parts, `[[`, "above")), whole$above)
  # What the package ships for a two-sided default decision is what it
  # would compute.
  stored <- ns$shipped(ns$sequence_default, 0.025, 5e-4)
  shipped <- ns$shipped_bounds(stored, stored$length)
  computed <- ns$sequence_bounds_grid(1L, stored$length, 0.025, 5e-4)
  expect_identical(shipped, list(lower = computed$below, upper = computed$above))
  expect_identical(ns$shipped_bounds(stored, 3000L), lapply(shipped, `[`, 1:3000))
  expect_null(ns$shipped(ns$sequence_default, 0.025, 1e-3))
  # The decision rule's spending boundaries go on past the horizon with the
  # sequence at the risk they left: 1000 / (horizon + 1000) of it.
  horizon <- ns$spending_horizon
  held <- ns$boundaries_of("spending", 0.05, 1e-3)(horizon + 5000L)
  rest <- ns$sequence_bounds(horizon + seq_len(5000L), 0.05, 1e-3 * 1000 / (horizon + 1000))
  after <- horizon + seq_len(5000L)
  expect_true(all(held$lower[after] <= rest$below))
  expect_true(all(held$upper[after] >= rest$above))
  # And up to it they are the ones computed from the spending, which the
  # package ships for the default alpha and risk.
  state <- ns$extend_spending(ns$spending_state(0.05, 1e-3), 3000L)
  expect_identical(held$lower[1:3000], state$lower)
  expect_identical(held$upper[1:3000], state$upper)
})

test_that("buckets settle on known sequences", {
  # No exceedance at all: [0, 0.001] once the sequence excludes 0.001.
  k <- which((seq_len(20000) + 1) * 0.999^seq_len(20000) <= 1e-3)[[1L]]
  zeros <- quietly_constant(seq_pvalue(as.list(numeric(20000)), function(x) x, 0.5,
                                       rule = buckets()))
  expect_identical(zeros$bucket, "[0, 0.001]")
  # Past 2048 sets the boundaries are exact on a grid a 512th of k apart.
  expect_gte(zeros$evaluations, k)
  expect_lte(zeros$evaluations, k + k %/% 512L + 1L)
  # p = 0.05 exactly, one set in twenty: the overlapping bucket around it.
  at <- seq_pvalue(as.list(rep(c(1, rep(0, 19)), 3000)), function(x) x, 0.5,
                   rule = buckets())
  expect_identical(at$bucket, "(0.04, 0.06]")
  # Half: the top bucket, and other thresholds.
  half <- seq_pvalue(as.list(rep(c(1, 0), 500)), function(x) x, 0.5,
                     rule = buckets(thresholds = c(0.1, 0.2)))
  expect_identical(half$bucket, "(0.2, 1]")
  expect_match(format(half), "bucket: +p in \\(0.2, 1\\]", all = FALSE)
  short <- seq_pvalue(as.list(rep(c(1, 0), 2)), function(x) x, 0.5, rule = buckets())
  expect_identical(short$bucket, "undecided")
})

test_that("batches, parallel runs and missing statistics decide as a sequential run", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  set.seed(21)
  values <- as.double(runif(6000) < 0.03)
  values[sample(6000, 300)] <- NA
  fields <- c("evaluations", "counted", "exceedances", "decision", "bucket",
              "p_anytime", "p_anytime_interval", "null_distribution")
  for (rule in c("decision", "buckets")) {
    base <- quietly_missing(seq_pvalue(as.list(values), function(x) x, 0.5, rule = rule))
    batched <- quietly_missing(seq_pvalue(as.list(values), function(b) unlist(b), 0.5,
                                          rule = rule, vectorized = TRUE))
    par <- quietly_missing(seq_pvalue(as.list(values), function(x) x, 0.5, rule = rule,
                                      parallel = TRUE))
    expect_true(base$early_stop)
    expect_identical(fields_of(batched, fields), fields_of(base, fields), label = rule)
    expect_identical(fields_of(par, fields), fields_of(base, fields), label = rule)
    # The counts leave the missing statistics out.
    present <- values[seq_len(base$evaluations)]
    expect_identical(base$counted, sum(!is.na(present)))
  }
})

test_that("the ends of the many hypotheses' decision are intersected over the readings", {
  rule <- molvane:::build_rule(molvane:::resolve_rule(decision(alpha = 0.02, adjust = "none"),
                                                     many = TRUE), many = TRUE)
  # Ends from an earlier reading, [0, 0.01], then 3 of 700, whose sequence
  # alone reaches 0.0304: the earlier upper end holds, and it rejects the
  # hypothesis at 0.02, where the new one alone would leave it open.
  earlier <- matrix(c(0, 0.01, 0, 1), 2)
  got <- molvane:::decide_many(rule, c(3L, 350L), c(700L, 700L), c(FALSE, FALSE), earlier,
                               c(FALSE, FALSE))
  now <- molvane:::robbins_bounds(3, 700, 1e-3 / 2)
  expect_gt(now[2, 1], 0.02)
  expect_identical(got$bounds[, 1], c(now[1, 1], 0.01))
  expect_true(got$rejected[[1]])
})

test_that("a two-sided hypothesis's sequence holds each tail at half its risk", {
  recipe <- molvane:::resolve_rule(decision(adjust = "bonferroni"), many = TRUE)
  rule <- molvane:::build_rule(recipe, many = TRUE)
  fresh <- matrix(c(0, 1), 2, 2)
  # 14 of 3500 in the smaller tail: twice the upper end of its sequence is
  # 0.0252 at risk 1e-3 / 2 for each of the two tails (not yet rejected by
  # Bonferroni at 0.05 / 2), and 0.0247 at the whole 1e-3 / 2.
  got <- molvane:::decide_many(rule, c(14L, 1750L), c(3500L, 3500L), c(TRUE, TRUE),
                               fresh, c(FALSE, FALSE))
  expect_equal(got$bounds[, 1], pmin(1, 2 * molvane:::robbins_bounds(14, 3500, 1e-3 / 4)[, 1]))
  expect_false(got$rejected[[1]])
  expect_false(got$settled[[1]])
  # The same counts one-sided: the sequence at the whole risk / m.
  one <- molvane:::decide_many(rule, c(14L, 1750L), c(3500L, 3500L), c(FALSE, FALSE),
                               fresh, c(FALSE, FALSE))
  expect_equal(one$bounds[, 1], molvane:::robbins_bounds(14, 3500, 1e-3 / 2)[, 1])
})
