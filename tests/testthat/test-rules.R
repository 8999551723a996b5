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

# Rules as objects: each constructor checks its own settings, the older flat
# form is translated into the same object (and gives the same run), and a
# result keeps the rule as data.
test_that("each rule's constructor refuses a bad setting, naming it", {
  cases <- list(
    list(quote(tolerance("a")), "tol"),
    list(quote(exceedances(0)), "h"),
    list(quote(exceedances(2.5)), "h"),
    list(quote(decision(alpha = 1)), "alpha"),
    list(quote(decision(risk = 0)), "risk"),
    list(quote(decision(boundaries = "gandy")), "boundaries"),
    list(quote(decision(adjust = "none-such")), "adjust"),
    list(quote(buckets(c(0.05, 0.01))), "thresholds"),
    list(quote(buckets(risk = NA)), "risk"),
    list(quote(discoveries(h = -1)), "h"),
    list(quote(discoveries(alpha = 2)), "alpha"),
    list(quote(discoveries(adjust = 1)), "adjust"),
    list(quote(discoveries(risk = 1)), "risk"),
    list(quote(discoveries(h = 5, risk = 0.01)), "risk"),
    list(quote(fixed(0)), "B"),
    list(quote(fixed(NA)), "B")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = "molvane_argument_error")
    expect_identical(err$argument, case[[2]], label = deparse(case[[1]]))
  }
  # What a run is given as `rule` is refused unless a constructor made it,
  # and a rule object edited by hand is checked again.
  x <- as.list(c(0.2, 0.9))
  err <- expect_error(seq_pvalue(x, identity, 0.5, rule = list(name = "tol", tol = 1)),
                      class = "molvane_argument_error")
  expect_identical(err$argument, "rule")
  bad <- exceedances(3)
  bad$h <- 0
  err <- expect_error(seq_pvalue(x, identity, 0.5, rule = bad), class = "molvane_argument_error")
  expect_identical(err$argument, "h")
  # `tol` is the tolerance rule's short form, so it goes with no rule object,
  # and the flat settings go with none either.
  err <- expect_error(seq_pvalue(x, identity, 0.5, rule = tolerance(1e-3), tol = 1e-4),
                      class = "molvane_argument_error")
  expect_identical(err$argument, "tol")
  err <- expect_error(seq_pvalue(x, identity, 0.5, rule = exceedances(3), h = 4),
                      class = "molvane_argument_error")
  expect_identical(err$argument, "h")
})

test_that("a rule reads as the call that makes it", {
  expect_identical(format(exceedances(3)), "exceedances(h = 3)")
  expect_identical(format(decision(0.01, boundaries = "seq")),
                   "decision(alpha = 0.01, risk = 0.001, boundaries = \"sequence\")")
  expect_identical(format(buckets(c(0.01, 0.1))),
                   "buckets(thresholds = c(0.01, 0.1), risk = 0.001)")
  expect_identical(format(discoveries()), "discoveries(alpha = 0.05, adjust = \"BH\", risk = 0.001)")
  expect_identical(format(discoveries(10)), "discoveries(h = 10, alpha = 0.05, adjust = \"BH\")")
  expect_output(expect_identical(print(tolerance(0)), tolerance(0)),
                "Stopping rule: tolerance(tol = 0)", fixed = TRUE)
  # The call as printed makes the same rule again.
  for (r in list(tolerance(1e-4), exceedances(7), decision(0.1, 1e-4, "sequence"),
                 buckets(c(0.001, 0.2)), discoveries(5, 0.1, "holm"), fixed(300))) {
    expect_identical(eval(parse(text = format(r))), r)
  }
})

test_that("the older flat form makes the same run as the rule it stands for, and says so once", {
  set.seed(11)
  x <- c(rnorm(8, 0.7), rnorm(8))
  g <- rep(1:2, each = 8)
  stat <- function(l) mean(x[l == 1]) - mean(x[l == 2])
  gen <- function() sample(g)
  obs <- stat(g)
  many_stat <- function(l) c(stat(l), -stat(l), stat(rev(l)))
  many_obs <- c(obs, -obs, 0.1)
  cases <- list(
    list(list(rule = "exceedances", h = 5), exceedances(5)),
    list(list(h = 5), exceedances(5)),
    list(list(rule = "tol", tol = 1e-3), tolerance(1e-3)),
    list(list(tol = 1e-3), tolerance(1e-3)),
    list(list(alpha = 0.1, boundaries = "sequence"), decision(0.1, boundaries = "sequence")),
    list(list(rule = "decision", risk = 1e-2), decision(risk = 1e-2)),
    list(list(thresholds = c(0.01, 0.2)), buckets(c(0.01, 0.2))),
    list(list(alternative = "two.sided", rule = "buckets", risk = 1e-2),
         buckets(risk = 1e-2))
  )
  many_cases <- list(
    list(list(rule = "discoveries", h = 4, adjust = "holm"), discoveries(4, adjust = "holm")),
    list(list(rule = "decision", adjust = "none", alpha = 0.1),
         decision(0.1, adjust = "none")),
    list(list(rule = "exceedances", h = 3), exceedances(3))
  )
  strip <- function(r) {
    r$data.name <- NULL
    attr(r, "run")$state[c("id", "key")] <- NULL
    attr(r, "run")$settings$fingerprint <- NULL
    attr(r, "run")$digest <- NULL
    r
  }
  run <- function(args, st, o) {
    set.seed(3)
    do.call(seq_pvalue, c(list(gen, st, o), args))
  }
  for (case in c(cases, many_cases)) {
    many <- any(vapply(many_cases, identical, NA, case))
    st <- if (many) many_stat else stat
    o <- if (many) many_obs else obs
    flat <- run(case[[1]], st, o)
    object <- run(c(case[[1]]["alternative"][!is.null(case[[1]]$alternative)],
                    list(rule = case[[2]])), st, o)
    expect_identical(strip(flat), strip(object), label = format(case[[2]]))
  }
  # The flat form says how to write it now, once per session; the rule
  # object and `tol`, the tolerance rule's short form, say nothing.
  the <- molvane:::the
  old <- the$said_flat
  on.exit(assign("said_flat", old, envir = the))
  the$said_flat <- NULL
  expect_silent(seq_pvalue(list(1, 0), identity, 0.5, tol = 0))
  expect_silent(seq_pvalue(list(1, 0), identity, 0.5, rule = exceedances(2)))
  expect_message(seq_pvalue(list(1, 0), identity, 0.5, rule = "exceedances", h = 2),
                 "rule = exceedances(h = 2)", fixed = TRUE,
                 class = "molvane_deprecation_message")
  expect_silent(seq_pvalue(list(1, 0), identity, 0.5, h = 2))
})

test_that("a result keeps its rule as data, and no function or environment but its key", {
  set.seed(5)
  x <- rnorm(30)
  res <- seq_pvalue(function() sample(x), function(v) mean(v[1:10]), 0.3)
  held <- attr(res, "run")
  expect_identical(held$settings$recipe, decision(boundaries = "spending"))
  walk <- function(v, path) {
    if (is.function(v) || (is.environment(v) && path != "run$state$key")) {
      fail(sprintf("the result holds a %s at %s", typeof(v), path))
    }
    if (is.list(v)) for (n in names(v)) walk(v[[n]], paste(path, n, sep = "$"))
  }
  walk(unclass(res), "result")
  walk(held, "run")
  # The key is what keeps the run's functions in this session: an id alone.
  expect_identical(ls(held$state$key), "id")
  expect_lt(length(serialize(res, NULL)), 10 * length(serialize(res$null_distribution, NULL)) + 1e4)
  two <- seq_pvalue(function() sample(x), function(v) mean(v[1:10]), 0.3,
                    alternative = "two.sided")
  expect_identical(attr(two, "run")$settings$recipe, decision(boundaries = "sequence"))
})

test_that("update() goes on with another rule to the fresh run's answer", {
  set.seed(9)
  x <- c(rnorm(10, 0.5), rnorm(10))
  g <- rep(1:2, each = 10)
  stat <- function(l) mean(x[l == 1]) - mean(x[l == 2])
  batch <- function(l) vapply(l, stat, 0)
  obs <- stat(g)
  # The new rules stop before, at and after the first run's stop; the second
  # update goes on from the first, past statistics it held beyond its stop.
  rules <- list(exceedances(3), exceedances(40), tolerance(1e-3), decision(0.2),
                buckets(c(0.01, 0.3)))
  same <- function(a, b, label) {
    keep <- setdiff(names(a), c("data.name", "computed", "chunks"))
    expect_identical(unclass(a)[keep], unclass(b)[keep], label = label)
  }
  for (vectorized in c(FALSE, TRUE)) {
    gen <- if (vectorized) function(n) replicate(n, sample(g), simplify = FALSE) else
      function() sample(g)
    st <- if (vectorized) batch else stat
    fresh <- function(rule) {
      set.seed(4)
      seq_pvalue(gen, st, obs, rule = rule, vectorized = vectorized)
    }
    first <- fresh(decision())
    for (r in rules) {
      label <- paste(format(r), if (vectorized) "batched" else "per set")
      later <- update(first, rule = r)
      same(later, fresh(r), label)
      expect_identical(attr(later, "run")$settings$recipe, attr(fresh(r), "run")$settings$recipe)
      same(update(later, rule = exceedances(60)), fresh(exceedances(60)), label)
    }
  }
  # What `tol` and `h` refuse (a larger tolerance, fewer exceedances) the
  # rule answers from the statistics held.
  set.seed(4)
  fine <- seq_pvalue(function() sample(g), stat, obs, tol = 1e-4)
  expect_error(update(fine, tol = 1e-2), "rule = tolerance(0.01)", fixed = TRUE,
               class = "molvane_argument_error")
  coarse <- update(fine, rule = tolerance(1e-2))
  set.seed(4)
  same(coarse, seq_pvalue(function() sample(g), stat, obs, tol = 1e-2), "a larger tol")
  expect_lt(coarse$evaluations, fine$evaluations)
  on_list <- seq_pvalue(as.list(c(0.1, 0.9, 0.2, 0.8, 0.7)), identity, 0.5, tol = 0)
  short <- update(on_list, rule = exceedances(1), samples = as.list(c(0.1, 0.9, 0.2, 0.8, 0.7)))
  expect_identical(c(short$evaluations, short$p.value), c(2, 0.5))
  # The rule's settings go in the rule, and many hypotheses keep theirs.
  err <- expect_error(update(first, rule = exceedances(20), h = 30),
                      class = "molvane_argument_error")
  expect_identical(err$argument, "h")
  err <- expect_error(update(first, rule = exceedances(20), tol = 1e-3),
                      class = "molvane_argument_error")
  expect_identical(err$argument, "tol")
  err <- expect_error(update(first, rule = "exceedances"), class = "molvane_argument_error")
  expect_identical(err$argument, "rule")
  err <- expect_error(update(first, rule = discoveries()), class = "molvane_argument_error")
  expect_identical(err$argument, "rule")
})

test_that("fixed(B) evaluates every one of B sets and reports (b + 1) / (B + 1)", {
  x <- c(5.1, 6.4, 4.9, 5.6, 4.4, 3.8, 2.2, 4.9)
  g <- rep(1:2, each = 4)
  dm <- function(l) mean(x[l == 1]) - mean(x[l == 2])
  observed <- dm(g)
  # Base R on the same draws: one side, both sides, per set, batched and
  # on workers alike.
  by_hand <- function(B, alternative) {
    set.seed(1)
    null <- replicate(B, dm(sample(g)))
    up <- sum(null >= observed)
    lo <- sum(null <= observed)
    switch(alternative, greater = (up + 1) / (B + 1), less = (lo + 1) / (B + 1),
           two.sided = min(1, 2 * (min(up, lo) + 1) / (B + 1)))
  }
  for (alternative in c("greater", "less", "two.sided")) {
    set.seed(1)
    res <- seq_pvalue(function() sample(g), dm, observed, rule = fixed(700),
                      alternative = alternative)
    expect_identical(res$evaluations, 700L)
    expect_false(res$early_stop)
    expect_equal(res$p.value, by_hand(700, alternative), tolerance = 1e-15, label = alternative)
  }
  set.seed(1)
  res <- seq_pvalue(function() sample(g), dm, observed, rule = fixed(700))
  expect_output(print(res), "all B = 700 sets evaluated (rule = fixed(700))", fixed = TRUE)
  expect_output(print(res), "valid for a number of sets fixed in advance", fixed = TRUE)
  batched <- seq_pvalue(permute_labels(g), function(L) apply(L, 2L, dm), observed,
                        rule = fixed(1500), vectorized = TRUE)
  expect_identical(c(batched$evaluations, batched$computed), c(1500L, 1500L))
  # More sets go on from the run's: update() with a larger B or max_samples
  # is the fresh run of as many.
  for (more in list(list(rule = fixed(1400)), list(max_samples = 1400))) {
    longer <- do.call(update, c(list(res), more))
    expect_identical(longer$evaluations, 1400L)
    expect_equal(longer$p.value, by_hand(1400, "greater"), tolerance = 1e-15)
  }
  # A list's first B sets; many hypotheses each on all of them.
  set.seed(2)
  sets <- replicate(300, sample(g), simplify = FALSE)
  on_list <- seq_pvalue(sets, dm, observed, rule = fixed(200))
  expect_identical(on_list$p.value,
                   (sum(vapply(sets[1:200], dm, 0) >= observed) + 1) / 201)
  X <- cbind(x, rev(x), x^2)
  dms <- function(l) colMeans(X[l == 1, ]) - colMeans(X[l == 2, ])
  many <- seq_pvalue(sets, dms, dms(g), rule = fixed(250))
  null <- vapply(sets[1:250], dms, numeric(3))
  expect_identical(unname(many$p.value), unname((rowSums(null >= dms(g)) + 1) / 251))
  expect_output(print(many), "fixed(250): every hypothesis on all its sets", fixed = TRUE)
  expect_identical(unname(update(many, samples = sets)$evaluations), rep(250L, 3))
  # The number of sets is the rule's alone.
  errors <- list(
    list(quote(seq_pvalue(function() sample(g), dm, observed, rule = fixed(50),
                          max_samples = 40)), "max_samples"),
    list(quote(seq_pvalue(sets, dm, observed, rule = fixed(301))), "rule"),
    list(quote(update(res, rule = fixed(900), max_samples = 1000)), "max_samples"),
    list(quote(update(on_list, rule = fixed(400), samples = sets)), "samples"))
  for (case in errors) {
    err <- expect_error(eval(case[[1]]), class = "molvane_argument_error")
    expect_identical(err$argument, case[[2]], label = deparse(case[[1]]))
  }
})
