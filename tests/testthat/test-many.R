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
  expect_warning(res <- seq_pvalue(s$splits, gappy, s$observed, rule = "exceedances", h = 1000),
                 "NA or NaN for 35 of the 280", class = "molvane_missing_warning")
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

test_that("the certified decisions are those of p.adjust() on the exact p-values", {
  s <- many_study()
  exact <- rowMeans(s$all >= s$observed)
  want <- stats::p.adjust(exact, "BH") <= 0.05
  gen <- function() sample(rep(c(TRUE, FALSE), each = 4))
  for (adjust in c("BH", "bonferroni", "holm")) {
    set.seed(4)
    res <- seq_pvalue(gen, s$stat, s$observed, ties = "include", adjust = adjust,
                      rule = "decision", max_samples = if (adjust == "BH") 1e5 else 2e4)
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
                          rule = "decision", max_samples = if (adjust == "BH") 1e5 else 2e4)
    expect_identical(batched$decision == "rejected", res$decision == "rejected",
                     label = label)
  }
  expect_identical(sum(want), 2L)
  # Too few sets to settle: undecided, never a guess.
  set.seed(4)
  short <- seq_pvalue(gen, s$stat, s$observed, ties = "include", max_samples = 100,
                      rule = "decision")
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
  res <- seq_pvalue(values, stat, c(3, 5, 100), rule = "exceedances", h = 5)
  expect_identical(unname(res$early_stop), c(TRUE, TRUE, FALSE))
  first <- which(cumsum(unlist(values) >= 3) == 5)[[1]]
  expect_identical(unname(res$evaluations), c(first, which(cumsum(unlist(values) >= 5) == 5)[[1]], 300L))
  expect_identical(unname(res$p.value[[3]]), 1 / 301)
  expect_identical(res$computed, 300L)
  # A stop on the last exceedance a stretch of sets holds: the fifth comes
  # at set 50, and no other before the end.
  rare <- as.list(as.double(seq_len(300)))
  sparse <- function(x) c(if (x <= 50 && x %% 10 == 0) 1 else 0, x %% 7)
  res <- seq_pvalue(rare, sparse, c(0.5, 3), rule = "exceedances", h = 5)
  expect_identical(unname(res$evaluations), c(50L, which(cumsum(seq_len(300) %% 7 >= 3) == 5)[[1]]))
  expect_identical(unname(res$early_stop), c(TRUE, TRUE))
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
  undecided <- seq_pvalue(gen, s$stat, s$observed, ties = "include", max_samples = 100,
                          rule = "decision")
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
  for (rule in c("decision", "discoveries")) {
    base <- seq_pvalue(sets, s$stat, s$observed, ties = "include", rule = rule)
    par <- seq_pvalue(sets, s$stat, s$observed, ties = "include", parallel = TRUE, rule = rule)
    batched <- seq_pvalue(sets, function(b) t(vapply(b, s$stat, numeric(4))), s$observed,
                          ties = "include", parallel = TRUE, vectorized = TRUE, rule = rule)
    # The discoveries stop the run before its 1400 sets, and the pieces
    # out then are computed past the stop.
    same <- if (rule == "decision") fields else setdiff(fields, "computed")
    expect_identical(unclass(par)[same], unclass(base)[same], label = rule)
    expect_identical(unclass(batched)[same], unclass(base)[same], label = rule)
  }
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

# A longer run: 5 + 5 samples (252 splits), two features whose first group
# is far above the second (p = 1/252 one-sided), two with no difference and
# one discrete (many ties), on 3000 shuffles, each set carrying its index so
# that a statistic can be missing at chosen sets, for a hypothesis before
# its stop and after it.
many_long <- function() {
  y <- rbind(c(10, 11, 12, 13, 14, 0, 1, 2, 3, 4),
             c(9, 8, 10, 12, 11, 0, 1, 2, 3, 1),
             c(5, 1, 7, 3, 2, 8, 4, 6, 0, 9),
             c(2, 6, 4, 8, 7, 3, 5, 1, 9, 0),
             c(1, 1, 2, 2, 1, 2, 1, 2, 2, 1))
  stat <- function(l) rowSums(y[, l, drop = FALSE]) - rowSums(y[, !l, drop = FALSE])
  observed <- stat(rep(c(TRUE, FALSE), each = 5))
  set.seed(30)
  sets <- lapply(seq_len(3000), function(i) list(i = i, l = sample(rep(c(TRUE, FALSE), each = 5))))
  gappy <- function(x) {
    v <- stat(x$l)
    if (x$i %% 4 == 0) v[[3]] <- NA        # all along
    if (x$i > 150) v[[4]] <- NaN           # after most stops of the fourth
    if (x$i %in% 20:30) v[[1]] <- NA       # early, before any stop of the first
    v
  }
  alternatives <- c("greater", "two.sided", "two.sided", "less", "greater")
  values <- t(vapply(sets, gappy, numeric(5)))
  list(stat = stat, gappy = gappy, observed = observed, sets = sets,
       alternatives = alternatives, values = values)
}

one_fields <- c("exceedances", "counted", "evaluations", "early_stop", "missing",
                "p.value", "p_estimate")

test_that("each hypothesis's own rule stops it where a run of it alone stops", {
  L <- many_long()
  # At the defaults the strong two stay undecided over 3000 sets; at a
  # larger alpha and risk they settle "p <= alpha" and their buckets too.
  rules <- list(exceedances = list(rule = "exceedances", h = 5),
                buckets = list(rule = "buckets"),
                decision = list(rule = "decision", adjust = "none"),
                `decision, settling` = list(rule = "decision", adjust = "none", alpha = 0.2,
                                            risk = 0.05),
                `buckets, settling` = list(rule = "buckets", risk = 0.05,
                                           thresholds = c(0.02, 0.2)))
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
      one$adjust <- NULL
      if (one$rule == "decision") one$boundaries <- "sequence"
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
                 alternative = L$alternatives, adjust = adjust, alpha = 0.1, risk = 0.01)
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
                   ties = ties, alternative = L$alternatives, adjust = adjust, h = h,
                   rule = "discoveries")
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
  long <- suppressWarnings(seq_pvalue(L$sets, L$gappy, L$observed, alternative = L$alternatives))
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

test_that("discoveries run out of sets keep going with update() as a fresh run would", {
  L <- many_long()
  gen_stat <- function(l) L$stat(l)
  gen <- function() sample(rep(c(TRUE, FALSE), each = 5))
  fields <- c("exceedances", "counted", "evaluations", "early_stop", "p.value", "decision")
  set.seed(11)
  short <- seq_pvalue(gen, gen_stat, L$observed, alternative = L$alternatives, max_samples = 150)
  expect_false(all(short$early_stop))
  # Where the sets ran out, a hypothesis still running has its (b + 1) / (k + 1).
  open <- !short$early_stop
  sides <- ifelse(L$alternatives == "two.sided", 2, 1)[open]
  expect_identical(unname(short$p.value[open]),
                   unname(pmin(1, sides * (short$exceedances[open] + 1) / (short$counted[open] + 1))))
  longer <- update(short, max_samples = 3000)
  set.seed(11)
  fresh <- seq_pvalue(gen, gen_stat, L$observed, alternative = L$alternatives, max_samples = 3000)
  expect_identical(unclass(longer)[fields], unclass(fresh)[fields])
})

test_that("a run of many hypotheses ends as a run of one: last_run(), faults, update()", {
  L <- many_long()
  fields <- c(one_fields, "decision")
  per_set <- function(stat) function(x) stat(x)
  batched <- function(stat) function(b) t(vapply(b, stat, numeric(5)))
  run <- function(stat, vectorized, ...) {
    seq_pvalue(L$sets, if (vectorized) batched(stat) else stat, L$observed,
               alternative = L$alternatives, vectorized = vectorized, ...)
  }
  for (vectorized in c(FALSE, TRUE)) {
    label <- if (vectorized) "batched" else "per set"
    # Ends normally: last_run() is that run, and a missing statistic warns
    # once with the count.
    expect_warning(fresh <- run(L$gappy, vectorized), class = "molvane_missing_warning")
    expect_identical(last_run(), fresh, label = label)
    warned <- tryCatch(run(L$gappy, vectorized), molvane_missing_warning = identity)
    expect_identical(warned$missing, sum(fresh$missing), label = label)
    # Fails in the statistic at set 500: the error comes through unchanged,
    # the sets before it are kept, and update() goes on to the fresh run.
    cond <- structure(class = c("my_error", "error", "condition"),
                      list(message = "no fit", call = NULL))
    failed <- FALSE
    failing <- function(x) {
      if (x$i == 500 && !failed) {
        failed <<- TRUE
        stop(cond)
      }
      L$gappy(x)
    }
    caught <- tryCatch(run(failing, vectorized), error = identity)
    expect_identical(caught, cond, label = label)
    partial <- last_run()
    expect_s3_class(partial, "seq_pvalue_many")
    expect_true(partial$partial)
    expect_identical(partial$fault, "error")
    # Set by set, the 499 sets before; in batches, those of the batches
    # before the failing one, which end at the discoveries' readings.
    expect_identical(max(partial$evaluations), if (vectorized) 448L else 499L, label = label)
    expect_match(format(partial), "partial: +the run ended by an error", all = FALSE)
    continued <- suppressWarnings(update(partial))
    expect_identical(unclass(continued)[fields], unclass(fresh)[fields], label = label)
    expect_identical(last_run(), continued)
    # No statistic at all: refused at set 200 (at the end of the batch
    # that reaches it), holding the run.
    err <- tryCatch(run(function(x) rep(NA_real_, 5), vectorized), error = identity)
    expect_s3_class(err, "molvane_missing_error")
    at <- if (vectorized) 256L else 200L
    expect_match(conditionMessage(err), sprintf("for every hypothesis in each of the first %d", at))
    expect_identical(err$result$computed, at, label = label)
    expect_identical(last_run(), err$result)
  }
})

test_that("an interrupted run of many hypotheses is kept and update() continues it", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  session <- child_session()
  on.exit(session$close(), add = TRUE)
  started <- tempfile()
  setup <- function(started, slow) {
    g <- sleep$group == "2"
    x <- sleep$extra
    function(l) {
      if (slow) {
        if (!file.exists(started)) file.create(started)
        Sys.sleep(0.004)
      }
      c(mean(x[l]) - mean(x[!l]), sum(x[l]), -sum(x[l]))
    }
  }
  session$call(function(setup, started) {
    g <- sleep$group == "2"
    set.seed(11)
    seq_pvalue(function() sample(g), setup(started, TRUE), c(0.3, 80, -80),
               rule = "exceedances", h = 1000, max_samples = 400)
  }, list(setup = setup, started = started))
  interrupted <- interrupt_once_started(session, started, 0.5)
  expect_s3_class(interrupted$error$parent, "interrupt")
  got <- session$run(function(setup) {
    g <- sleep$group == "2"
    partial <- last_run()
    runif(7)  # draws in between do not matter
    continued <- update(partial)
    set.seed(11)
    fresh <- seq_pvalue(function() sample(g), setup("", FALSE), c(0.3, 80, -80),
                        rule = "exceedances", h = 1000, max_samples = 400)
    list(partial = partial, continued = continued, fresh = fresh)
  }, list(setup = setup))
  expect_identical(got$partial$fault, "interrupt")
  expect_gt(got$partial$computed, 0L)
  expect_lt(got$partial$computed, 400L)
  fields <- c("exceedances", "counted", "evaluations", "p.value")
  expect_identical(unclass(got$continued)[fields], unclass(got$fresh)[fields])
})

test_that("a run of many hypotheses moves a progress bar and ends it full", {
  skip_if_not_installed("progressr")
  L <- many_long()
  got <- with_recorded_progress(suppressWarnings(
    seq_pvalue(L$sets, L$gappy, L$observed, rule = "exceedances", h = 3)))
  expect_identical(got$max, 3000)
  expect_gte(length(unique(got$steps)), 3L)
  expect_identical(got$last, c(finish = 3000))
})

test_that("a statistic's matrix the wrong way round is refused, whatever the batch", {
  set.seed(2)
  m <- 64
  y <- matrix(rnorm(m * 10), m)
  lab <- rep(c(TRUE, FALSE), each = 5)
  right <- function(B) t(y %*% (B / 5 - (!B) / 5))
  observed <- drop(right(matrix(lab)))
  gen <- function(n) replicate(n, sample(lab))
  # m x n instead of n x m: never a batch of exactly m sets, so the shape
  # tells them apart.
  expect_error(seq_pvalue(gen, function(B) t(right(B)), observed, vectorized = TRUE,
                          rule = "exceedances", h = 1000, max_samples = 256),
               "must return a 65 x 64 matrix for reference sets 1 to 65 .*64 \u00d7 65",
               class = "molvane_value_error")
  ok <- seq_pvalue(gen, right, observed, vectorized = TRUE, rule = "exceedances",
                   h = 1000, max_samples = 256)
  expect_identical(ok$computed, 256L)
  # One set, one column per hypothesis: an m x 1 matrix is the wrong way
  # round; a plain vector of m will do.
  three <- function(B) matrix(1:3, 3, ncol(B))
  expect_error(seq_pvalue(gen, three, c(1, 2, 3), vectorized = TRUE, max_samples = 1),
               "must return a 1 x 3 matrix .*3 \u00d7 1", class = "molvane_value_error")
  expect_s3_class(seq_pvalue(gen, function(B) as.double(1:3), c(1, 2, 3),
                             vectorized = TRUE, max_samples = 1), "seq_pvalue_many")
  # A statistic given the running hypotheses only is checked against them.
  short <- function(B, active) matrix(0, ncol(B), length(active) + 1L)
  expect_error(seq_pvalue(gen, short, observed, vectorized = TRUE, max_samples = 256),
               class = "molvane_value_error")
})

test_that("batches and pieces stay within the budget of cells, with the same result", {
  L <- many_long()
  sizes <- integer(0)
  batched <- function(b) {
    sizes[[length(sizes) + 1L]] <<- length(b)
    t(vapply(b, L$gappy, numeric(5)))
  }
  args <- list(L$sets, batched, L$observed, alternative = L$alternatives, vectorized = TRUE,
               rule = "exceedances", h = 40)
  wide <- suppressWarnings(do.call(seq_pvalue, args))
  expect_gt(max(sizes), 100L)
  sizes <- integer(0)
  # A batch of a list holds its sets' cells too: 2 per set here, and the
  # statistics' 5.
  withr::local_options(molvane.max_cells = 100)
  tight <- suppressWarnings(do.call(seq_pvalue, args))
  expect_lte(max(sizes[-1]), 20L)
  expect_identical(unclass(tight)[one_fields], unclass(wide)[one_fields])
  # chunk_size is the least batch of many hypotheses as of one.
  withr::local_options(molvane.max_cells = 2^22)
  sizes <- integer(0)
  suppressWarnings(do.call(seq_pvalue, c(args, chunk_size = 300)))
  expect_gte(min(utils::head(sizes, -1)), 300L)
  # One hypothesis batched without an early stop: its sets are the cells.
  got <- integer(0)
  big <- function(n) {
    got[[length(got) + 1L]] <<- n
    matrix(runif(n * 1000), 1000)
  }
  withr::local_options(molvane.max_cells = 1e5)
  res <- seq_pvalue(big, colMeans, 0.5, tol = 0, vectorized = TRUE, max_samples = 2000)
  expect_identical(res$evaluations, 2000L)
  expect_identical(got[[1]], 64L)
  expect_lte(max(got), 100L)
  withr::local_options(molvane.max_cells = "lots")
  expect_error(seq_pvalue(big, colMeans, 0.5, vectorized = TRUE), "molvane.max_cells",
               class = "molvane_argument_error")
})

test_that("summary(), plot() and as.data.frame() of many hypotheses", {
  L <- many_long()
  res <- suppressWarnings(seq_pvalue(L$sets, L$gappy, L$observed, alternative = L$alternatives,
                                     rule = "buckets"))
  s <- summary(res, n = 3)
  expect_s3_class(s, "summary.seq_pvalue_many")
  expect_identical(s$smallest$hypothesis, names(sort(res$p.value))[1:3])
  expect_identical(unname(s$p.value[c("min", "max")]), range(res$p.value))
  out <- format(s)
  expect_match(out, "the 3 smallest p-values", all = FALSE, fixed = TRUE)
  expect_identical(capture.output(print(s)), out)
  expect_error(summary(res, n = 0), class = "molvane_argument_error")
  df <- as.data.frame(res)
  expect_identical(df$bucket, unname(res$bucket))
  expect_identical(df$missing, unname(res$missing))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(res), res)
  decided <- suppressWarnings(seq_pvalue(L$sets, L$gappy, L$observed, adjust = "holm"))
  expect_identical(plot(decided), decided)
  # The picture agrees with the rejections it shows: a point on or below
  # the line at alpha is rejected, a segment above it is not, one across
  # it is undecided, for the discoveries and the certified decision.
  certified <- suppressWarnings(seq_pvalue(L$sets, L$gappy, L$observed, rule = "decision"))
  # Hypotheses of p near 0.001, 0.03, 0.04, 0.5 and 0.7: BH rejects only
  # the first, though the next two lie below alpha before the adjustment.
  set.seed(12)
  uniform <- lapply(seq_len(20000), function(i) runif(5))
  near_cut <- seq_pvalue(uniform, identity, 1 - c(0.001, 0.03, 0.04, 0.5, 0.7))
  expect_identical(unname(near_cut$decision), c("rejected", rep("not rejected", 4)))
  expect_true(all(near_cut$p.value[2:3] < 0.05))
  drawn <- asNamespace("molvane")$many_plot_data
  for (run in list(decided, certified, near_cut,
                   suppressWarnings(seq_pvalue(L$sets, L$gappy, L$observed)))) {
    shown <- drawn(run)
    label <- paste(run$rule, run$adjust)
    expect_setequal(shown$hypothesis, names(run$p.value))
    expect_false(is.unsorted(shown$upper), label = label)
    expect_identical(shown$decision == "rejected", shown$upper <= run$alpha, label = label)
    expect_identical(shown$decision == "not rejected", shown$lower > run$alpha, label = label)
    expect_identical(shown$decision, unname(run$decision[shown$hypothesis]), label = label)
    expect_identical(plot(run), run)
  }
})

test_that("a dead worker in a run of many hypotheses says so, keeping what came back", {
  skip_if_not_installed("future")
  skip_on_os("windows")
  local_plan(plan_table()[[1]])
  flag <- tempfile()
  deadly <- function(x) {
    if (x == 1500 && !file.exists(flag)) {
      file.create(flag)
      tools::pskill(Sys.getpid(), tools::SIGKILL)
    }
    c(x %% 7, x %% 5)
  }
  sets <- as.list(as.double(seq_len(2000)))
  err <- tryCatch(seq_pvalue(sets, deadly, c(5.5, 3.5), rule = "exceedances", h = 1000,
                             parallel = TRUE, chunk_size = 100),
                  error = identity)
  expect_s3_class(err, "molvane_worker_error")
  expect_match(conditionMessage(err), "last_run\\(\\) holds the partial run")
  expect_identical(last_run(), err$partial)
  expect_s3_class(err$partial, "seq_pvalue_many")
  expect_identical(err$partial$fault, "worker")
  done <- max(err$partial$evaluations)
  expect_gt(done, 0L)
  expect_lt(done, 1500L)
  expect_identical(unname(err$partial$exceedances),
                   c(sum(seq_len(done) %% 7 > 5.5), sum(seq_len(done) %% 5 > 3.5)))
  future::plan(future::sequential)
  plan_table()[[1]]()
  continued <- update(err$partial)
  fresh <- seq_pvalue(sets, function(x) c(x %% 7, x %% 5), c(5.5, 3.5), rule = "exceedances",
                      h = 1000)
  expect_identical(unclass(continued)[one_fields], unclass(fresh)[one_fields])
})

test_that("a failing piece keeps the pieces already back past it as computed", {
  skip_if_not_installed("future")
  skip_on_os("windows")
  local_plan(plan_table()[[1]])
  # The first two pieces are sets 1-32 and 33-64. The first fails at set 10
  # well after the second has finished (its last set leaves a file): that
  # piece was computed, though it never joined the run.
  back <- tempfile()
  slow_fail <- function(x) {
    if (x == 10) {
      deadline <- Sys.time() + 30
      while (!file.exists(back) && Sys.time() < deadline) Sys.sleep(0.05)
      Sys.sleep(3)
      stop("no fit")
    }
    if (x == 64) file.create(back)
    c(x %% 7, x %% 5)
  }
  sets <- as.list(as.double(seq_len(3000)))
  err <- tryCatch(seq_pvalue(sets, slow_fail, c(5.5, 3.5), rule = "exceedances", h = 1000,
                             parallel = TRUE, chunk_size = 20),
                  error = identity)
  expect_s3_class(err, "molvane_statistic_error")
  partial <- last_run()
  expect_identical(unname(partial$evaluations), c(9L, 9L))
  expect_gte(partial$computed, 29L)
  expect_match(format(partial), "computed: +[0-9]+ sets in [0-9]+ parallel pieces", all = FALSE)
})

test_that("infinite observed values count as a run of one counts them", {
  sets <- list(c(-Inf, 1), c(0, -Inf), c(Inf, NA), c(2, Inf), c(NaN, 3))
  for (ties in c("include", "exclude")) {
    res <- suppressWarnings(seq_pvalue(sets, identity, c(-Inf, Inf), rule = "exceedances",
                                       h = 1000, ties = ties, alternative = c("greater", "less")))
    alone <- vapply(1:2, function(j) {
      suppressWarnings(seq_pvalue(sets, function(x) x[[j]], c(-Inf, Inf)[[j]],
                                  rule = "exceedances", h = 1000, ties = ties,
                                  alternative = c("greater", "less")[[j]]))$exceedances
    }, 0L)
    expect_identical(unname(res$exceedances), alone, label = ties)
    # At or above -Inf is every value there is; above it, all but -Inf.
    expect_identical(alone, if (ties == "include") c(4L, 4L) else c(3L, 3L), label = ties)
    expect_identical(unname(res$counted), c(4L, 4L))
  }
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
