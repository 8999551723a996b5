# What each kind of result prints, held as snapshots: every rule's stop
# and its running out of sets, both sources, batches, two sides with ties
# and missing statistics, a run cut short and one with nothing evaluated,
# summaries, many hypotheses under each rule, and the rules themselves.
# The numbers in them are checked against counts elsewhere; here it is the
# wording and which lines a kind of result shows.

print_null <- function() {
  set.seed(1)
  as.list(round(rnorm(5000), 3))
}

one_prints <- local({
  id <- function(x) x
  null <- print_null()
  # 20 ties at the observed value first, then a missing statistic.
  near <- c(as.list(rep(0.5, 20)), list(NA), null[1:200])
  list(
    "tolerance, settled" = function() seq_pvalue(null, id, 1.2, rule = tolerance(1e-3)),
    "tolerance, sets ran out" = function() seq_pvalue(null[1:30], id, 1.2, rule = tolerance(1e-9)),
    "exceedances, at h" = function() seq_pvalue(null, id, 1.2, rule = exceedances(h = 5)),
    "exceedances, sets ran out" = function() seq_pvalue(null[1:40], id, 2.5, rule = exceedances(h = 5)),
    "decision, above alpha" = function() seq_pvalue(null, id, 0.5),
    "decision, at or below alpha" = function() seq_pvalue(null, id, 2.9),
    "decision, undecided" = function() seq_pvalue(null[1:300], id, 1.64),
    "decision by the sequence, two-sided" = function() {
      seq_pvalue(null, id, 2.2, alternative = "two.sided",
                 rule = decision(boundaries = "sequence"))
    },
    "buckets" = function() seq_pvalue(null, id, 1.9, rule = buckets()),
    "fixed" = function() seq_pvalue(null, id, 1.2, rule = fixed(200)),
    "two-sided, ties and a missing statistic" = function() {
      suppressWarnings(seq_pvalue(near, id, 0.5, alternative = "two.sided", rule = fixed(100)))
    },
    "lower tail, ties left out" = function() {
      seq_pvalue(near[-21], id, 0.5, alternative = "less", ties = "exclude", rule = fixed(100))
    },
    "generator" = function() {
      set.seed(2)
      seq_pvalue(function() rnorm(1), id, 1.2, rule = exceedances(h = 5), max_samples = 1000)
    },
    "batch generator" = function() {
      set.seed(2)
      seq_pvalue(function(n) rnorm(n), id, 1.2, vectorized = TRUE, rule = exceedances(h = 5),
                 max_samples = 1000)
    },
    "no reference sets" = function() seq_pvalue(list(), id, 1),
    "cut short by an error" = function() {
      try(seq_pvalue(null, function(x) if (x > 2.5) stop("boom") else x, 1.2,
                     rule = fixed(2000)), silent = TRUE)
      last_run()
    },
    "cut short before any set" = function() {
      try(seq_pvalue(null, function(x) stop("at once"), 1.2), silent = TRUE)
      last_run()
    }
  )
})

for (kind in names(one_prints)) {
  test_that(paste("one hypothesis prints:", kind), {
    res <- one_prints[[kind]]()
    expect_snapshot(print(res))
    utils::capture.output(shown <- withVisible(print(res)))
    expect_false(shown$visible)
    expect_identical(shown$value, res)
  })
}

test_that("a summary of one hypothesis prints as R's tests print theirs", {
  null <- print_null()
  id <- function(x) x
  expect_snapshot(print(summary(seq_pvalue(null, id, 1.2, rule = fixed(300)))))
  expect_snapshot(print(summary(seq_pvalue(null, id, 1.2, rule = exceedances(h = 5)))))
})

many_prints <- list(
  "discoveries" = NULL,
  "discoveries, h = 10" = discoveries(h = 10),
  "discoveries under BY" = discoveries(adjust = "BY"),
  "decision" = decision(),
  "decision, each alone" = decision(adjust = "none"),
  "exceedances" = exceedances(h = 5),
  "buckets" = buckets(),
  "fixed" = fixed(500)
)

for (kind in names(many_prints)) {
  test_that(paste("many hypotheses print:", kind), {
    study <- many_long()
    observed <- stats::setNames(study$observed, paste0("f", 1:5))
    res <- suppressWarnings(seq_pvalue(study$sets, study$gappy, observed,
                                       alternative = study$alternatives,
                                       rule = many_prints[[kind]]))
    expect_snapshot(print(res))
    expect_snapshot(print(summary(res, n = 3)))
  })
}

test_that("many hypotheses from a generator say what would settle the undecided", {
  study <- many_long()
  set.seed(5)
  res <- seq_pvalue(function() sample(rep(c(TRUE, FALSE), each = 5)), study$stat,
                    study$observed, alternative = study$alternatives, rule = decision(),
                    max_samples = 2000)
  expect_snapshot(print(res))
})

test_that("many hypotheses cut short print what they got to", {
  study <- many_long()
  stat <- function(x) if (x$i == 700) stop("boom") else study$stat(x$l)
  try(seq_pvalue(study$sets, stat, study$observed, alternative = study$alternatives),
      silent = TRUE)
  expect_snapshot(print(last_run()))
})

test_that("a rule prints as the call that makes it", {
  expect_snapshot({
    print(decision())
    print(decision(0.01, boundaries = "sequence", adjust = "holm"))
    print(tolerance())
    print(exceedances(3))
    print(buckets())
    print(fixed(100))
    print(discoveries())
    print(discoveries(h = 10, adjust = "BY"))
  })
  rule <- decision()
  utils::capture.output(shown <- withVisible(print(rule)))
  expect_false(shown$visible)
  expect_identical(shown$value, rule)
  expect_identical(format(rule), "decision(alpha = 0.05, risk = 0.001)")
})
