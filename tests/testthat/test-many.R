# Many hypotheses from the same reference sets: the rule of each and the
# procedure over them, against exact enumeration and the help's reading of
# the counts (the studies are in helper-many.R). How the runs of many
# hypotheses fail, go on, batch, print and go parallel is tested beside the
# same for one, in the files of those concerns.

test_that("the counts per hypothesis are those of the enumeration", {
  s <- many_study()
  for (ties in c("exclude", "include")) {
    for (alternative in c("greater", "less", "two.sided")) {
      # An exceedance rule that cannot stop: every split is counted.
      res <- seq_pvalue(s$splits, s$stat, s$observed, rule = exceedances(1000),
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
  expect_warning(res <- seq_pvalue(s$splits, gappy, s$observed, rule = exceedances(1000)),
                 "NA or NaN for 35 of the 280", class = "molvane_missing_warning")
  odd <- seq(1L, 70L, by = 2L)
  expect_identical(unname(res$counted), c(70L, 70L, 35L, 70L))
  expect_identical(unname(res$missing), c(0L, 0L, 35L, 0L))
  expect_identical(res$exceedances[[3]], sum(s$all[3, odd] >= s$observed[[3]]))
  # One alternative per hypothesis.
  mixed <- seq_pvalue(s$splits, s$stat, s$observed, rule = exceedances(1000),
                      alternative = c("greater", "less", "two.sided", "g"))
  expect_identical(unname(mixed$alternative), c("greater", "less", "two.sided", "greater"))
  expect_identical(unname(mixed$exceedances[1:2]),
                   as.integer(c(sum(s$all[1, ] >= s$observed[[1]]),
                                sum(s$all[2, ] <= s$observed[[2]]))))
})

test_that("the certified decisions are those of p.adjust() on the exact p-values", {
  s <- many_study()
  exact <- rowMeans(s$all >= s$observed)
  want <- stats::p.adjust(exact, "BH") <= 0.05
  gen <- function() sample(rep(c(TRUE, FALSE), each = 4))
  for (adjust in c("BH", "bonferroni", "holm")) {
    set.seed(4)
    res <- seq_pvalue(gen, s$stat, s$observed, ties = "include",
                      rule = decision(adjust = adjust),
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
                          ties = "include", vectorized = TRUE, rule = decision(adjust = adjust),
                          max_samples = if (adjust == "BH") 1e5 else 2e4)
    expect_identical(batched$decision == "rejected", res$decision == "rejected",
                     label = label)
  }
  expect_identical(sum(want), 2L)
  # Too few sets to settle: undecided, never a guess.
  set.seed(4)
  short <- seq_pvalue(gen, s$stat, s$observed, ties = "include", max_samples = 100,
                      rule = decision())
  expect_true(any(short$decision == "undecided"))
  expect_match(format(short), "undecided", all = FALSE)
  expect_match(format(short), "guarantee: +certified: with chance at least 1 - 0.001", all = FALSE)
  df <- as.data.frame(short)
  expect_identical(nrow(df), 4L)
  expect_identical(df$decision, unname(short$decision))
})

test_that("a hypothesis that never stops runs to the end while others stop", {
  values <- as.list(seq_len(300) %% 7)
  stat <- function(x) c(x, x, -x)
  # The third can never exceed: its observed value is above every statistic.
  res <- seq_pvalue(values, stat, c(3, 5, 100), rule = exceedances(5))
  expect_identical(unname(res$early_stop), c(TRUE, TRUE, FALSE))
  first <- which(cumsum(unlist(values) >= 3) == 5)[[1]]
  expect_identical(unname(res$evaluations), c(first, which(cumsum(unlist(values) >= 5) == 5)[[1]], 300L))
  expect_identical(unname(res$p.value[[3]]), 1 / 301)
  expect_identical(res$computed, 300L)
  # A stop on the last exceedance a stretch of sets holds: the fifth comes
  # at set 50, and no other before the end.
  rare <- as.list(as.double(seq_len(300)))
  sparse <- function(x) c(if (x <= 50 && x %% 10 == 0) 1 else 0, x %% 7)
  res <- seq_pvalue(rare, sparse, c(0.5, 3), rule = exceedances(5))
  expect_identical(unname(res$evaluations), c(50L, which(cumsum(seq_len(300) %% 7 >= 3) == 5)[[1]]))
  expect_identical(unname(res$early_stop), c(TRUE, TRUE))
})

test_that("a statistic may take the hypotheses still running", {
  s <- many_study()
  asked <- list()
  stat <- function(l, active) {
    asked[[length(asked) + 1L]] <<- active
    s$stat(l)[active]
  }
  res <- seq_pvalue(s$splits, stat, s$observed, rule = exceedances(3))
  plain <- seq_pvalue(s$splits, s$stat, s$observed, rule = exceedances(3))
  expect_identical(res$exceedances, plain$exceedances)
  expect_identical(res$evaluations, plain$evaluations)
  expect_true(length(asked[[length(asked)]]) < 4L)
  # A batch generator's block is made again for the hypotheses still
  # running when a batch begins inside a block the last one made for more.
  y <- s$y
  gen <- function(n) replicate(n, sample(rep(c(TRUE, FALSE), 4)))
  full <- function(b) t(vapply(seq_len(ncol(b)), function(j) s$stat(b[, j]), numeric(4)))
  running <- function(b, active) full(b)[, active, drop = FALSE]
  for (chunk in list(NULL, 100L)) {
    set.seed(4)
    a <- seq_pvalue(gen, running, s$observed, rule = exceedances(3), vectorized = TRUE,
                    max_samples = 2000, chunk_size = chunk)
    set.seed(4)
    b <- seq_pvalue(gen, full, s$observed, rule = exceedances(3), vectorized = TRUE,
                    max_samples = 2000, chunk_size = chunk)
    expect_identical(a$exceedances, b$exceedances)
    expect_identical(a$evaluations, b$evaluations)
  }
})

test_that("each hypothesis's own rule stops it where a run of it alone stops", {
  L <- many_long()
  # At the defaults the strong two stay undecided over 3000 sets; at a
  # larger alpha and risk they settle "p <= alpha" and their buckets too.
  rules <- list(exceedances = list(rule = exceedances(5)),
                buckets = list(rule = buckets()),
                decision = list(rule = decision(adjust = "none")),
                `decision, settling` = list(rule = decision(adjust = "none", alpha = 0.2, risk = 0.05)),
                `buckets, settling` = list(rule = buckets(risk = 0.05, thresholds = c(0.02, 0.2))))
  for (ties in c("include", "exclude")) for (name in names(rules)) {
    args <- c(list(samples = L$sets, statistic = L$gappy, observed = L$observed,
                   ties = ties, alternative = L$alternatives), rules[[name]])
    runs <- list(
      `per set` = suppressWarnings(do.call(seq_pvalue, args)),
      batched = suppressWarnings(do.call(seq_pvalue, utils::modifyList(args, list(
        statistic = function(b) t(vapply(b, L$gappy, numeric(5))), vectorized = TRUE)))))
    # The same hypotheses alone, on the direct path.
    alone <- lapply(seq_along(L$observed), function(j) {
      one <- c(list(L$sets, function(x) L$gappy(x)[[j]], L$observed[[j]], ties = ties,
                    alternative = L$alternatives[[j]]), rules[[name]])
      # One hypothesis has no procedure, and decides from its sequence as
      # many do.
      r <- one$rule
      if (r$name == "decision") one$rule <- decision(r$alpha, r$risk, boundaries = "sequence")
      suppressWarnings(do.call(seq_pvalue, one))
    })
    answer <- if (grepl("buckets", name)) "bucket" else if (grepl("decision", name)) "decision"
    for (path in names(runs)) {
      res <- runs[[path]]
      label <- paste(name, ties, path)
      for (f in c(one_fields, answer)) {
        expect_identical(unname(res[[f]]), vapply(alone, function(a) a[[f]], res[[f]][[1]]),
                         label = paste(label, f))
      }
    }
    # The missing statistics counted are those before each stop only.
    expect_identical(unname(runs[[1]]$missing),
                     vapply(seq_along(L$observed), function(j) {
                       sum(is.na(L$values[seq_len(runs[[1]]$evaluations[[j]]), j]))
                     }, 0L), label = paste(name, ties))
  }
})

# The multiple-testing decision read as the help page says, from the
# statistics themselves: at sets 64, 128, 192, 256, 320, 400, ... (a
# quarter more each time) and at the last set, each hypothesis's Robbins
# interval at risk / m (half that per tail for a two-sided one), intersected
# with those before; a hypothesis stops at the first reading that settles it.
# The running counts of each hypothesis, from the statistics themselves: b
# (the side or smaller tail it follows) and k (its statistics present),
# a row per set.
running_counts <- function(values, observed, alternatives, ties) {
  n <- nrow(values)
  m <- ncol(values)
  margin <- function(t) if (abs(t) > sqrt(.Machine$double.eps)) sqrt(.Machine$double.eps) * abs(t) else sqrt(.Machine$double.eps)
  tail_hits <- function(j, up) {
    v <- if (up) values[, j] else -values[, j]
    t <- if (up) observed[[j]] else -observed[[j]]
    hit <- if (ties == "include") v > t - margin(t) else v > t + margin(t)
    cumsum(hit & !is.na(hit))
  }
  b <- k <- matrix(0L, n, m)
  for (j in seq_len(m)) {
    up <- tail_hits(j, TRUE)
    lo <- tail_hits(j, FALSE)
    b[, j] <- switch(alternatives[[j]], greater = up, less = lo, two.sided = pmin(up, lo))
    k[, j] <- cumsum(!is.na(values[, j]))
  }
  list(b = b, k = k)
}

# The sets the procedure is read at: 64, 128, 192, 256, 320, 400, ... (a
# quarter more each time, at least 64), an eighth for the discoveries, and
# the last set.
readings_of <- function(n, step = 4) {
  readings <- 64
  while (utils::tail(readings, 1) < n) {
    last <- utils::tail(readings, 1)
    readings <- c(readings, last + max(64, ceiling(last / step)))
  }
  c(readings[readings < n], n)
}

# The multiple-testing decision read as the help page says: at each
# reading, each hypothesis's Robbins interval at risk / m (half that per
# tail for a two-sided one), intersected with those before; a hypothesis
# stops at the first reading that settles it.
reference_decision <- function(values, observed, alternatives, ties, adjust,
                               alpha = 0.05, risk = 1e-3) {
  n <- nrow(values)
  m <- ncol(values)
  counts <- running_counts(values, observed, alternatives, ties)
  b <- counts$b
  k <- counts$k
  two <- alternatives == "two.sided"
  bounds <- matrix(c(0, 1), 2, m)
  used <- rep(NA_integer_, m)
  for (at in readings_of(n)) {
    live <- is.na(used)
    now <- molvane:::robbins_bounds(b[at, live], k[at, live], ifelse(two[live], risk / m / 2, risk / m))
    sides <- ifelse(two[live], 2, 1)
    bounds[1, live] <- pmax(bounds[1, live], pmin(1, sides * now[1, ]))
    bounds[2, live] <- pmin(bounds[2, live], pmin(1, sides * now[2, ]))
    settled <- stats::p.adjust(bounds[2, ], adjust) <= alpha |
      stats::p.adjust(bounds[1, ], adjust) > alpha
    used[is.na(used) & settled] <- as.integer(at)
  }
  stopped <- !is.na(used)
  used[!stopped] <- n
  rejected <- stats::p.adjust(bounds[2, ], adjust) <= alpha
  kept <- stats::p.adjust(bounds[1, ], adjust) > alpha
  list(evaluations = used, early_stop = stopped,
       exceedances = b[cbind(used, seq_len(m))], counted = k[cbind(used, seq_len(m))],
       decision = ifelse(rejected, "rejected", ifelse(kept, "not rejected", "undecided")))
}

# The discoveries as the help page says, worked from the counts: each
# hypothesis stops at its h-th exceedance, with p = h / k (twice that,
# at most 1, for a two-sided one); at each reading a hypothesis still
# running can end with any p from 0 to h / (k + h - b), and the procedure
# at those upper ends rejects it or not (read an eighth more often than the
# certified decision): a hypothesis it rejects there
# stops, rejected; the run stops when none is left running. Where the sets
# run out, one still running has (b + 1) / (k + 1). Besides the fields, the
# Besag-Clifford p-values the hypotheses would have if each ran on to its
# own stop (its h-th exceedance or the last set).
reference_discoveries <- function(values, observed, alternatives, ties, adjust,
                                  h = 10, alpha = 0.05) {
  n <- nrow(values)
  m <- ncol(values)
  counts <- running_counts(values, observed, alternatives, ties)
  b <- counts$b
  k <- counts$k
  sides <- ifelse(alternatives == "two.sided", 2, 1)
  at_h <- vapply(seq_len(m), function(j) {
    which(!is.na(values[, j]) & b[, j] >= h)[1L]
  }, 0L)
  completed <- ifelse(is.na(at_h), pmin(1, sides * (b[n, ] + 1) / (k[n, ] + 1)),
                      pmin(1, sides * h / k[cbind(pmax(at_h, 1L), seq_len(m))]))
  upper <- rep(1, m)
  used <- rep(NA_integer_, m)
  for (at in readings_of(n, 8)) {
    reached <- is.na(used) & !is.na(at_h) & at_h <= at
    used[reached] <- at_h[reached]
    upper[reached] <- completed[reached]
    live <- is.na(used)
    upper[live] <- pmin(1, sides[live] * h / (k[at, live] + h - b[at, live]))
    lower <- ifelse(live, 0, upper)
    settled <- stats::p.adjust(upper, adjust) <= alpha | stats::p.adjust(lower, adjust) > alpha
    used[live & settled] <- as.integer(at)
    if (all(!is.na(used))) break
  }
  live <- is.na(used)
  used[live] <- n
  upper[live] <- completed[live]
  rejected <- stats::p.adjust(upper, adjust) <= alpha
  list(fields = list(evaluations = used, early_stop = !live,
                     exceedances = b[cbind(used, seq_len(m))],
                     counted = k[cbind(used, seq_len(m))], p.value = upper,
                     decision = ifelse(rejected, "rejected", "not rejected")),
       completed = completed)
}

# The run of `args` on many_long()'s sets per set, in batches and in
# parallel pieces of 37 sets.
every_path <- function(args, L) {
  suppressWarnings(list(
    `per set` = do.call(seq_pvalue, args),
    batched = do.call(seq_pvalue, utils::modifyList(args, list(
      statistic = function(b) t(vapply(b, L$gappy, numeric(5))), vectorized = TRUE))),
    parallel = do.call(seq_pvalue, c(args, parallel = TRUE, chunk_size = 37))))
}

test_that("hypotheses with the same counts keep each their own side's answers", {
  # The same statistic twice, one-sided and two-sided: the same counts
  # (the upper tail is the smaller one), answers a factor 2 apart.
  S <- many_study()
  one <- function(l) S$stat(l)[[1]]
  res <- seq_pvalue(S$splits, function(l) c(one(l), one(l)), rep(S$observed[[1]], 2),
                    alternative = c("greater", "two.sided"), rule = exceedances(5))
  expect_identical(unname(res$exceedances), c(1L, 1L))
  for (j in 1:2) {
    alone <- seq_pvalue(S$splits, one, S$observed[[1]], alternative = res$alternative[[j]],
                        rule = exceedances(5))
    for (f in one_fields) {
      expect_identical(unname(res[[f]])[[j]], alone[[f]], label = paste(j, f))
    }
  }
  expect_equal(res$p.value[[2]], 2 * res$p.value[[1]])
})

test_that("the multiple-testing decision is read at its fixed sets, for every procedure", {
  L <- many_long()
  sets <- rep(L$sets, 3)     # 9000 sets: room for the strong ones to settle
  values <- L$values[rep(seq_len(3000), 3), ]
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  for (adjust in c("BH", "bonferroni", "holm", "BY")) for (ties in c("include", "exclude")) {
    # At alpha = 0.1 and risk = 0.01 the strong two settle at different
    # readings under each procedure, or not at all under BY.
    want <- reference_decision(values, L$observed, L$alternatives, ties, adjust,
                               alpha = 0.1, risk = 0.01)
    args <- list(samples = sets, statistic = L$gappy, observed = L$observed, ties = ties,
                 alternative = L$alternatives,
                 rule = decision(alpha = 0.1, risk = 0.01, adjust = adjust))
    runs <- every_path(args, L)
    for (path in names(runs)) {
      label <- paste(adjust, ties, path)
      got <- runs[[path]]
      for (f in names(want)) expect_identical(unname(got[[f]]), want[[f]], label = paste(label, f))
    }
  }
})

test_that("the discoveries are the procedure's on the run's own Besag-Clifford p-values", {
  L <- many_long()
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # 3000 sets, and 500: the strong two settle, or the sets run out first.
  for (n in c(3000L, 500L)) for (adjust in c("BH", "bonferroni", "BY", "none")) {
    for (ties in c("include", "exclude")) {
      h <- if (n == 500L) 20L else 10L
      want <- reference_discoveries(L$values[seq_len(n), ], L$observed, L$alternatives, ties,
                                    adjust, h = h)
      args <- list(samples = L$sets[seq_len(n)], statistic = L$gappy, observed = L$observed,
                   ties = ties, alternative = L$alternatives,
                   rule = discoveries(h = h, adjust = adjust))
      runs <- every_path(args, L)
      for (path in names(runs)) {
        label <- paste(n, adjust, ties, path)
        got <- runs[[path]]
        expect_identical(got$rule, "discoveries")
        for (f in names(want$fields)) {
          expect_identical(unname(got[[f]]), want$fields[[f]], label = paste(label, f))
        }
        # The rejections are the procedure's on the p-values reported, and
        # those it would make on the p-values of every hypothesis run on to
        # its own stop: nothing left running could change them.
        rejected <- unname(got$decision == "rejected")
        expect_identical(stats::p.adjust(unname(got$p.value), adjust) <= 0.05, rejected,
                         label = label)
        expect_identical(stats::p.adjust(want$completed, adjust) <= 0.05, rejected,
                         label = label)
      }
    }
  }
  # The strong two, rejected while their p-values are still open, stop the
  # run at the reading that settles them, long before their h-th exceedance
  # or the end; at 500 sets they run to the end instead.
  long <- suppressWarnings(seq_pvalue(L$sets, L$gappy, L$observed, alternative = L$alternatives,
                                      rule = discoveries(h = 10)))
  expect_identical(unname(long$early_stop), rep(TRUE, 5))
  expect_true(all(long$exceedances[1:2] < 10L))
  expect_identical(long$computed, max(long$evaluations))
  expect_true(long$computed %in% readings_of(3000, 8) && long$computed < 3000)
  expect_match(format(long), "discoveries: rejected 2, not rejected 3 \\(BH at alpha = 0.05 on Besag-Clifford p-values, h = 10\\)",
               all = FALSE)
  # What is proved, and that the shared sets' dependence is only measured.
  expect_match(format(long), "guarantee: +proved: false discovery rate at most 0.05 for independent or positively dependent",
               all = FALSE)
  expect_match(format(long), "dependent in a way not proved positive", all = FALSE)
  expect_match(format(long), "measured, not proved, to hold", all = FALSE)
  expect_identical(as.data.frame(long)$decision, unname(long$decision))
  # update() with more sets: the settled keep their answers.
  expect_message(same <- update(long, samples = rep(L$sets, 2)), class = "molvane_nothing_message")
  expect_identical(same, long)
})

# The p-values of a fixed run of every set: twice the smaller tail's
# (b + 1) / (k + 1) for a two-sided hypothesis, at most 1.
fixed_p <- function(values, observed, alternatives, ties) {
  counts <- running_counts(values, observed, alternatives, ties)
  n <- nrow(values)
  pmin(1, ifelse(alternatives == "two.sided", 2, 1) * (counts$b[n, ] + 1) / (counts$k[n, ] + 1))
}

# The fixed run's discoveries read as the help page says: at each reading
# j, each running hypothesis's count so far plus the binomial quantiles,
# at 1 / (j (j + 1)) of half its risk, of what the sets left could bring
# at its confidence sequence's ends (at the other half), intersected with
# those before; open until its sets run out where a statistic is missing.
reference_fixed_discoveries <- function(values, observed, alternatives, ties, adjust,
                                        alpha = 0.05, risk = 1e-3) {
  n <- nrow(values)
  m <- ncol(values)
  counts <- running_counts(values, observed, alternatives, ties)
  sides <- ifelse(alternatives == "two.sided", 2, 1)
  eps <- risk / m / sides / 2
  ends <- matrix(c(0, 1), 2, m)
  used <- rep(NA_integer_, m)
  readings <- readings_of(n, 8)
  for (j in seq_along(readings)) {
    at <- readings[[j]]
    live <- which(is.na(used))
    b <- counts$b[at, live]
    k <- counts$k[at, live]
    left <- n - at
    p <- molvane:::robbins_bounds(b, k, eps[live], steps = 30L)
    ahead <- eps[live] / (j * (j + 1))
    now <- rbind(b + stats::qbinom(ahead, left, p[1, ]),
                 b + stats::qbinom(ahead, left, p[2, ], lower.tail = FALSE))
    now <- rep(sides[live], each = 2) * (now + 1) / rep(k + left + 1, each = 2)
    now[now > 1] <- 1
    now[, k < at & left > 0] <- c(0, 1)
    ends[1, live] <- pmax(ends[1, live], now[1, ])
    ends[2, live] <- pmin(ends[2, live], now[2, ])
    settled <- stats::p.adjust(ends[2, ], adjust) <= alpha |
      stats::p.adjust(ends[1, ], adjust) > alpha
    used[is.na(used) & settled] <- as.integer(at)
    if (!anyNA(used)) break
  }
  used[is.na(used)] <- n
  list(evaluations = used, p.value = ends[2, ])
}

test_that("the default discoveries are a fixed run's rejections, on every path", {
  L <- many_long()
  for (ties in c("include", "exclude")) {
    for (adjust in c("BH", "holm")) {
      p <- fixed_p(L$values, L$observed, L$alternatives, ties)
      want <- stats::p.adjust(p, adjust) <= 0.05
      read <- reference_fixed_discoveries(L$values, L$observed, L$alternatives, ties, adjust)
      args <- list(samples = L$sets, statistic = L$gappy, observed = L$observed, ties = ties,
                   alternative = L$alternatives, rule = discoveries(adjust = adjust))
      runs <- every_path(args, L)
      for (path in names(runs)) {
        got <- runs[[path]]
        label <- paste(ties, adjust, path)
        expect_identical(unname(got$decision == "rejected"), want, label = label)
        expect_true(all(got$decision != "undecided"), label = label)
        expect_identical(unname(got$evaluations), read$evaluations, label = label)
        expect_equal(unname(got$p.value), read$p.value, label = label)
        # The p-values reported give the rejections, and each is at least
        # the fixed run's: its own where the hypothesis ran to the end.
        expect_identical(stats::p.adjust(unname(got$p.value), adjust) <= 0.05, want,
                         label = label)
        expect_true(all(got$p.value >= p - 1e-12), label = label)
        ran <- got$evaluations == 3000L
        expect_equal(unname(got$p.value[ran]), p[ran], label = label)
        # A hypothesis with a missing statistic before it is settled (the
        # first and the third) runs on until its sets run out; the others
        # stop at a reading.
        expect_identical(unname(got$evaluations[c(1, 3)]), c(3000L, 3000L), label = label)
        expect_true(all(got$evaluations %in% readings_of(3000, 8)), label = label)
        for (f in c("evaluations", "counted", "exceedances", "p.value", "decision")) {
          expect_identical(got[[f]], runs[[1]][[f]], label = paste(label, f))
        }
      }
    }
  }
  expect_true(all(runs[[1]]$evaluations[c(4, 5)] < 3000L))
  text <- format(runs[[1]])
  expect_match(text, paste0("discoveries: rejected 2, not rejected 3 \\(holm at alpha = 0.05 ",
                            "on the p-values of a fixed run of 3,000 sets, risk at most 0.001\\)"),
               all = FALSE)
  expect_match(text, "with chance at least 1 - 0.001, the rejections are those of that fixed run",
               all = FALSE, fixed = TRUE)
})

test_that("on 7 + 7 samples the discoveries are those of the exact p-values", {
  # 200 features, 20 shifted by 2 sd, two-sided: every one of the 3432
  # splits gives the exact p-values, and the default discoveries are the
  # rejections of a fixed run of 10^5 sets on the same sets.
  set.seed(77)
  m <- 200L
  y <- matrix(rnorm(m * 14), m)
  y[1:20, 1:7] <- y[1:20, 1:7] + 2
  g <- rep(c(TRUE, FALSE), each = 7)
  contrast <- function(L) L / 7 - (!L) / 7
  splits <- vapply(utils::combn(14, 7, simplify = FALSE), function(i) seq_len(14) %in% i,
                   logical(14))
  all <- y %*% contrast(splits)
  observed <- drop(y %*% contrast(g))
  eps <- sqrt(.Machine$double.eps) * pmax(abs(observed), 1)
  exact <- pmin(1, 2 * pmin(rowMeans(all >= observed - eps), rowMeans(all <= observed + eps)))
  exact_rejected <- stats::p.adjust(exact, "BH") <= 0.05
  diffs <- function(B, active) t(y[active, , drop = FALSE] %*% contrast(B))
  run <- function(rule) {
    set.seed(5)
    seq_pvalue(permute_labels(g), diffs, observed, alternative = "two.sided",
               vectorized = TRUE, rule = rule)
  }
  res <- run(discoveries())
  fixed_run <- run(fixed(1e5))
  rejected <- unname(res$decision == "rejected")
  expect_identical(rejected, stats::p.adjust(unname(fixed_run$p.value), "BH") <= 0.05)
  expect_identical(sum(exact_rejected), 16L)
  expect_identical(rejected, exact_rejected)
  expect_lt(mean(res$evaluations), 1e4)
})

test_that("more sets from update() aim the discoveries at the longer fixed run", {
  L <- many_long()
  gen <- function() sample(rep(c(TRUE, FALSE), each = 5))
  fixed_decisions <- function(n) {
    set.seed(21)
    p <- seq_pvalue(gen, L$stat, L$observed, alternative = L$alternatives, rule = fixed(n))$p.value
    unname(stats::p.adjust(p, "BH") <= 0.05)
  }
  # A fixed run of 100 sets rejects nothing, one of 3000 the first two.
  set.seed(21)
  short <- seq_pvalue(gen, L$stat, L$observed, alternative = L$alternatives, max_samples = 100)
  expect_identical(unname(short$decision == "rejected"), fixed_decisions(100))
  expect_false(any(fixed_decisions(100)))
  longer <- update(short, max_samples = 3000)
  expect_identical(unname(longer$decision == "rejected"), fixed_decisions(3000))
  expect_true(all(fixed_decisions(3000)[1:2]))
  # The hypotheses settled at the first reading went on from their counts.
  settled <- short$evaluations < 100
  expect_true(any(settled))
  expect_true(all(longer$counted[settled] > short$counted[settled]))
  set.seed(21)
  fresh <- seq_pvalue(gen, L$stat, L$observed, alternative = L$alternatives, max_samples = 3000)
  expect_identical(longer$decision, fresh$decision)
})

test_that("the ends of a fixed run's p-value count skipped sets as unknown", {
  bounds <- function(b, counted, missing = 0, done = counted, n = done, two = FALSE) {
    at <- list(b = b, counted = counted, missing = missing, done = done, n = n, two = two,
               m = 1, reading = 1)
    molvane:::fixed_run_bounds(at, 1e-3)
  }
  # No set left: the p-value is known, or within the skipped sets' reach.
  expect_equal(bounds(3, 1000), matrix(4 / 1001, 2, 1))
  expect_equal(bounds(3, 990, done = 1000), matrix(c(4, 14) / 1001, 2, 1))
  expect_equal(bounds(3, 990, done = 1000, two = TRUE),
               matrix(c(8, 28) / 1001, 2, 1))
  # Two-sided, each tail at half the risk: the sequence's upper end at
  # 2.5e-4 is 0.0226, and the binomial's at 1 - 1.25e-4 gives 42.
  expect_equal(bounds(3, 1000, n = 2000, two = TRUE), matrix(2 * c(4, 46) / 2001, 2, 1))
  # Sets left: the 1000 left may bring no exceedance, or (the sequence's
  # upper end at p = 0.0218, at risk 5e-4, and the binomial's at 1 - 2.5e-4) 39.
  expect_equal(bounds(3, 1000, n = 2000), matrix(c(4, 43) / 2001, 2, 1))
  # A missing statistic's hypothesis is open until its sets run out.
  expect_equal(bounds(3, 990, missing = 10, done = 1000, n = 2000), matrix(c(0, 1), 2, 1))
  expect_equal(bounds(3, 990, missing = 10, done = 1000), matrix(4 / 991, 2, 1))
})

test_that("no hypothesis is rejected before its p-value can reach the procedure's threshold", {
  # Twenty hypotheses whose statistics never reach the observed values: all
  # twenty are rejected once the largest p-value a run could still end
  # with, h / (k + h) (twice that two-sided), is at most the threshold of
  # twenty rejections, alpha for BH and alpha / sum(1 / (1:20)) for BY. By
  # hand, at h = 10: k >= 190 (BH), 390 (BH, two-sided) and 709.5 (BY),
  # read at the fixed sets 192, 448 and 729.
  never <- function(x) rep(0, 20)
  cases <- list(list(adjust = "BH", alternative = "greater", at = 192L),
                list(adjust = "BH", alternative = "two.sided", at = 448L),
                list(adjust = "BY", alternative = "greater", at = 729L))
  for (case in cases) {
    res <- seq_pvalue(function() 1, never, rep(1, 20), alternative = case$alternative,
                      rule = discoveries(h = 10, adjust = case$adjust))
    label <- paste(case$adjust, case$alternative)
    expect_identical(res$computed, case$at, label = label)
    expect_identical(unname(res$decision), rep("rejected", 20), label = label)
  }
})

test_that("a result of many hypotheses holds their names once and gives them as fields are read", {
  m <- 2000L
  observed <- stats::setNames(seq_len(m) / m, paste0("feature_", seq_len(m)))
  set.seed(9)
  res <- seq_pvalue(function(n) matrix(runif(n * m), n, m), function(b) b, observed,
                    vectorized = TRUE, max_samples = 100, rule = exceedances(3))
  # Read by name, each field has the hypotheses' names, or rows named so.
  expect_identical(names(res$p.value), names(observed))
  expect_identical(names(res[["exceedances"]]), names(observed))
  expect_identical(rownames(res$p_interval), names(observed))
  expect_identical(unname(res$alternative), rep("greater", m))
  # Held once: the saved result is a few numbers per hypothesis, not the
  # names again and again (12 fields of 2,000 names of 12 characters would
  # be 0.5 MB more).
  counts <- length(serialize(attr(res, "run")$state$counts, NULL))
  expect_lt(length(serialize(res, NULL)), 6 * counts)
  # update() puts them back for the run that goes on.
  more <- update(res, max_samples = 200)
  expect_identical(names(more$p.value), names(observed))
  expect_identical(more$statistic, observed)
})

test_that("the certified classification says how many sets would settle its undecided", {
  set.seed(2)
  x <- matrix(rnorm(400), 20)
  x[1:10, 1:6] <- x[1:10, 1:6] + 1.2
  g <- rep(1:2, each = 10)
  diffs <- function(l) colMeans(x[l == 1, ]) - colMeans(x[l == 2, ])
  res <- seq_pvalue(function() sample(g), diffs, diffs(g), rule = decision(), max_samples = 2000)
  open <- which(res$decision == "undecided")
  expect_gt(length(open), 0L)
  line <- grep("undecided:", format(res), value = TRUE, fixed = TRUE)
  total <- as.numeric(sub(".*max_samples = ([0-9]+)\\)$", "\\1", line))
  expect_gt(total, 2000)
  # Were the estimates to hold, half the undecided settle at that many sets
  # and fewer than half at half as many.
  settled_at <- function(n) {
    b <- res$exceedances
    k <- res$counted
    k[open] <- n
    rule <- molvane:::build_rule(molvane:::resolve_rule(decision(risk = res$risk), many = TRUE),
                                 many = TRUE)
    sum(molvane:::decide_many(rule, round(res$exceedances / res$counted * k), k,
                              res$alternative == "two.sided", matrix(c(0, 1), 2, 20),
                              rep(FALSE, 20))$settled[open])
  }
  expect_gte(settled_at(total), length(open) / 2)
  expect_lt(settled_at(total / 2), length(open) / 2)
  # A list's run cannot be asked for more sets by max_samples: it says
  # nothing of them.
  sets <- replicate(300, sample(g), simplify = FALSE)
  on_list <- seq_pvalue(sets, diffs, diffs(g), rule = decision())
  expect_true(any(on_list$decision == "undecided"))
  expect_false(any(grepl("undecided:", format(on_list), fixed = TRUE)))
})
