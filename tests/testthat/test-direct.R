# A sequential run is the routine's walk over its slots, which grow by
# doubling and hold stand-ins for the statistics of earlier passes. Whatever
# the passes, it must be the one-by-one run: the routine's own run over the
# statistics that are not missing (a missing one is in neither count), the
# same statistics, the same number of calls, nothing past the stop.

direct_run <- function(values, alternative, ties, observed, tol) {
  present <- values[!is.na(values)]
  hits <- hits_of(present, alternative, ties, observed)
  routine(as.double(hits), 0.5, tol)
}

# The run whatever its missing statistics: with some, the warning is not
# the point here; with all, the error holds the run.
quiet_run <- function(expr) {
  tryCatch(quietly_constant(quietly_missing(expr)), molvane_missing_error = function(e) e$result)
}

test_that("a run is the routine's one-by-one run, whatever the passes", {
  set.seed(20261222)
  pool <- c(NA, NaN, Inf, -Inf, 0, -0, 1, 2, 3, 0.25, -1.5)
  # Runs within the first pass (4096 slots) and runs over several, with
  # stops near p = 0, 0.5 and 1.
  # MOLVANE_SUBSET thins the cases (valgrind runs every 20th).
  every <- as.integer(Sys.getenv("MOLVANE_SUBSET", "1"))
  for (case in seq(1L, 120L, by = every)) {
    n <- sample(c(3L, 40L, 600L, 5000L, 30000L), 1L)
    values <- sample(pool, n, TRUE, prob = runif(length(pool)))
    observed <- sample(c(0, 1, 2, Inf, -Inf, 0.5), 1L)
    alternative <- sample(c("greater", "less", "two.sided"), 1L)
    ties <- sample(c("exclude", "include"), 1L)
    tol <- sample(c(1e-5, 1e-4, 1e-3, 0.05, 0, -1, -Inf), 1L)
    stat <- counting_statistic()
    res <- quiet_run(seq_pvalue(as.list(values), stat$fun, observed,
                                tol = tol, alternative = alternative,
                                ties = ties))
    label <- sprintf("case %d: n = %d, tol = %g, %s, %s", case, n, tol,
                     alternative, ties)
    raw <- direct_run(values, alternative, ties, observed, tol)
    present <- which(!is.na(values))
    # The sets the run used: up to the stopping statistic, or all of them.
    used <- if (raw[[1]] < length(present)) present[[raw[[1]] + 1]] else n
    # With no statistic in the first 200 sets the run is refused there.
    if (n >= 200 && all(is.na(values[1:200]))) used <- 200
    if (!length(present)) raw <- c(0, NA_real_)
    # A two-sided estimate is twice the smaller tail's.
    if (alternative == "two.sided") raw[[2]] <- min(1, 2 * raw[[2]])
    expect_identical(c(position_of(res), res$p_estimate), raw, label = label)
    expect_identical(res$evaluations, as.integer(min(used, n)), label = label)
    expect_identical(res$counted, sum(!is.na(values[seq_len(res$evaluations)])),
                     label = label)
    expect_identical(stat$calls(), res$evaluations, label = label)
    expect_identical(res$null_distribution, values[seq_len(res$evaluations)],
                     label = label)
  }
})

test_that("a generator makes no set past the stop", {
  for (p in c(0.002, 0.03, 0.5, 0.97)) {
    made <- 0L
    gen <- function() {
      made <<- made + 1L
      runif(1) < p
    }
    set.seed(7)
    res <- seq_pvalue(gen, function(x) x, 0.5, tol = 1e-4, max_samples = 1e5)
    expect_true(res$early_stop)
    expect_identical(made, res$evaluations)
    set.seed(7)
    values <- as.double(replicate(res$evaluations, gen()))
    expect_identical(res$null_distribution, values)
  }
})

test_that("a value of the wrong length is refused wherever the run is", {
  # In the first pass, and in the third.
  for (where in c(2L, 13000L)) {
    for (bad in list(c(1, 2), numeric(0), 1:2)) {
      stat <- function(x) if (x == where) bad else 0.5
      tol <- if (where == 2L) 0.5 else -1
      expect_error(seq_pvalue(as.list(seq_len(15000)), stat, 0, tol = tol),
                   sprintf("returned an? .* of length %d for reference set %d",
                           length(bad), where),
                   label = sprintf("%s at %d", deparse(bad), where))
    }
  }
})

test_that("an error inside the statistic passes unchanged", {
  # A statistic whose own `[[<-` fails: it is the statistic's error, not a
  # wrong length.
  stat <- function(x) {
    v <- numeric(1)
    value <- c(1, 2)
    if (x == 100) v[[1]] <- value
    x
  }
  caught <- tryCatch(seq_pvalue(as.list(seq_len(500)), stat, 0, tol = -1),
                     error = identity)
  expect_identical(conditionMessage(caught),
                   "more elements supplied than there are to replace")
  expect_identical(conditionCall(caught), quote(v[[1]] <- value))
})

test_that("the exceedance rule walks the same wrapper and stops at its h-th", {
  set.seed(3)
  pool <- c(NA, 0, 1, 2, 3, -1)
  for (case in 1:30) {
    n <- sample(c(5L, 300L, 9000L), 1L)
    values <- sample(pool, n, TRUE, prob = runif(length(pool)))
    h <- sample(c(1L, 4L, 50L), 1L)
    alternative <- sample(c("greater", "less", "two.sided"), 1L)
    hits <- which(hits_of(values, alternative, "include", 1))
    stop_at <- if (length(hits) >= h) hits[[h]] else n
    stat <- counting_statistic()
    res <- quiet_run(seq_pvalue(as.list(values), stat$fun, 1, rule = exceedances(h), alternative = alternative))
    label <- sprintf("case %d: n = %d, h = %d, %s", case, n, h, alternative)
    expect_identical(res$evaluations, stop_at, label = label)
    expect_identical(stat$calls(), stop_at, label = label)
    expect_identical(res$early_stop, length(hits) >= h, label = label)
    expect_identical(res$null_distribution, values[seq_len(stop_at)], label = label)
  }
})

test_that("every rule stops a per-set run where the rule over the counts does", {
  # The wrapper asks the decision and exceedance rules only where the count
  # could stop them; the rules' own vectorised test over all the counts,
  # which batches use, is the reference. Missing statistics shift the sets
  # from the counts; long runs cross the spending boundaries' horizon.
  set.seed(21)
  ns <- asNamespace("molvane")
  # Runs near alpha that cross the horizon, then random ones.
  fixed <- list(list(n = 130000L, p = 0.05, gaps = FALSE), list(n = 130000L, p = 0.048, gaps = TRUE))
  # Under valgrind (MOLVANE_SUBSET), a few short runs.
  thinned <- as.integer(Sys.getenv("MOLVANE_SUBSET", "1")) > 1L
  for (case in if (thinned) 3:10 else 1:38) {
    n <- sample(c(40L, 3000L, 30000L, 130000L), 1L, prob = c(3, 4, 3, 1))
    p <- sample(c(0.002, 0.03, 0.045, 0.05, 0.06, 0.2, 0.5), 1L)
    gaps <- runif(1) < 0.4
    rule <- sample(c("decision", "decision", "exceedances", "buckets"), 1L)
    alternative <- sample(c("greater", "two.sided"), 1L)
    if (case <= length(fixed)) {
      list2env(fixed[[case]], environment())
      rule <- "decision"
      alternative <- "greater"
    }
    if (thinned) n <- min(n, 3000L)
    values <- as.double(runif(n) < p)
    if (gaps) values[sample(n, n %/% 10L)] <- NA
    extra <- switch(rule, exceedances = list(h = sample(c(1L, 7L, 60L), 1L)),
                    decision = list(alpha = if (case <= length(fixed)) 0.05 else
                      sample(c(0.05, 0.05, 0.1), 1L)), list())
    stat <- counting_statistic()
    two <- alternative == "two.sided"
    recipe <- do.call(ns$rule_constructors[[rule]], extra)
    res <- quiet_run(seq_pvalue(as.list(values), stat$fun, 0.5, rule = recipe,
                                alternative = alternative))
    settings <- list(rule = ns$build_rule(ns$resolve_rule(recipe, FALSE, two), two_sided = two),
                     counting = ns$new_counting(alternative, "include", 0.5))
    want <- ns$decide_values(settings$rule, settings$counting, values)
    label <- sprintf("case %d: n = %d, p = %g, %s, %s", case, n, p, rule, alternative)
    expect_identical(c(res$evaluations, res$counted, res$exceedances),
                     c(want$evaluations, want$counted, want$exceedances), label = label)
    expect_identical(res$early_stop, want$early_stop, label = label)
    expect_identical(stat$calls(), res$evaluations, label = label)
  }
})
