# Natural mistakes and awkward statistics, as a new user makes them, with
# what the package says. Each case names what goes in and the class and
# words of what comes out: an error, a warning with a result, or a result.

y <- c(sleep$extra, sleep$extra + 1)
labels <- rep(c(TRUE, FALSE), each = 20)
set.seed(11)
perms <- replicate(50, sample(labels), simplify = FALSE)
diff_means <- function(l) mean(y[l]) - mean(y[!l])

mistakes <- list(
  list("all NA", function() seq_pvalue(perms, function(l) NA, 0),
       error = "molvane_missing_error",
       "NA or NaN for all 50 reference sets evaluated, so there is no estimate"),
  list("some NA", function() {
         seq_pvalue(perms, function(l) if (l[[1]]) NA else diff_means(l), 0,
                    tol = 0)
       },
       warning = "molvane_missing_warning",
       "NA or NaN for \\d+ of the 50 reference sets evaluated \\(\\d+%\\); they are left out of the counts"),
  list("NaN", function() {
         seq_pvalue(perms, function(l) if (l[[2]]) NaN else diff_means(l), 0,
                    tol = 0, alternative = "less")
       },
       warning = "molvane_missing_warning", "the estimate is over the \\d+ sets with a statistic"),
  list("length 0", function() seq_pvalue(perms, function(l) y[l][0], 0),
       error = "molvane_value_error",
       "returned a numeric vector of length 0 for reference set 1\\.$"),
  list("length 2", function() {
         seq_pvalue(perms, function(l) c(mean(y[l][1:16]), mean(y[l][17:32])), 0)
       },
       error = "molvane_value_error",
       "must return a single number, but it returned a numeric vector of length 2 for reference set 1"),
  list("matrix of sets", function() {
         seq_pvalue(replicate(100, sample(32)), diff_means, 0)
       },
       error = "molvane_argument_error",
       "not a 32 \u00d7 100 integer matrix \\(did you mean `replicate\\(\\.\\.\\., simplify = FALSE\\)`\\?\\)"),
  list("formula statistic", function() seq_pvalue(perms, extra ~ group, 0),
       error = "molvane_argument_error",
       "`statistic` must be a function, not a formula\\.$"),
  list("data frame", function() seq_pvalue(sleep, diff_means, 0),
       error = "molvane_argument_error",
       "not a data frame with 20 rows and 3 columns \\(a data frame is one data set"),
  list("character", function() seq_pvalue(perms, function(l) "1.5", 0),
       error = "molvane_value_error",
       "returned a character vector of length 1 \\(\"1.5\"\\) for reference set 1"),
  list("factor", function() seq_pvalue(perms, function(l) factor(l[[1]]), 0),
       error = "molvane_value_error", "returned a factor of length 1"),
  list("htest object", function() {
         seq_pvalue(perms, function(l) t.test(y[l], y[!l]), 0)
       },
       error = "molvane_value_error",
       "returned a test result \\(an \"htest\" object\\) \\(did you mean its `\\$statistic`\\?\\)"),
  list("htest statistic", function() {
         seq_pvalue(perms, function(l) t.test(y[l], y[!l])$statistic, 0, tol = 0)
       },
       result = 50L),
  list("statistic of no arguments", function() seq_pvalue(perms, function() 1, 0),
       error = "molvane_argument_error",
       "`statistic` must take one argument, a reference set, but it takes none"),
  list("statistic of two arguments", function() seq_pvalue(perms, function(a, b) a, 0),
       error = "molvane_argument_error",
       "`statistic` is called with one argument, a reference set, but it requires `a`, `b`"),
  list("statistic of one argument and `active`", function() {
         seq_pvalue(perms, function(l, active) mean(y[l]), 0, tol = 0)
       },
       result = 50L),
  list("batch statistic of no arguments", function() {
         seq_pvalue(perms, function() 1, 0, vectorized = TRUE)
       },
       error = "molvane_argument_error", "one argument, a batch of reference sets"),
  list("batch generator short of sets", function() {
         seq_pvalue(function(n) replicate(3, sample(labels)), function(b) colMeans(b), 0,
                    vectorized = TRUE)
       },
       error = "molvane_value_error",
       "^`samples` made a batch of 3 sets when asked for 256 \\(n = 256, for reference sets 1 to 256\\)"),
  list("batch list generator short of sets", function() {
         seq_pvalue(function(n) replicate(n - 1, sample(labels), simplify = FALSE),
                    function(b) vapply(b, diff_means, 0), 0,
                    vectorized = TRUE)
       },
       error = "molvane_value_error", "^`samples` made a batch of 255 sets when asked for 256"),
  list("a Date statistic", function() seq_pvalue(perms, function(l) as.Date(sum(l), origin = "1970-01-01"), 0),
       error = "molvane_value_error",
       "returned a Date object of length 1 \\(1970-01-21\\) for reference set 1\\. Return it as a number"),
  list("a time statistic", function() {
         seq_pvalue(perms, function(l) as.POSIXct(sum(l), origin = "2026-01-01", tz = "UTC"), 0)
       },
       error = "molvane_value_error", "returned a POSIXct object of length 1 .* as.numeric"),
  list("a difftime statistic", function() {
         seq_pvalue(perms, function(l) as.difftime(sum(l), units = "mins"), 0)
       },
       error = "molvane_value_error", "returned a difftime object of length 1"),
  list("batched difftimes", function() {
         seq_pvalue(perms, function(b) as.difftime(seq_along(b), units = "secs"), 0,
                    vectorized = TRUE)
       },
       error = "molvane_value_error", "but it returned a difftime object of length 50\\. Return it"),
  list("a Date observed", function() seq_pvalue(perms, diff_means, as.Date("2026-01-01")),
       error = "molvane_argument_error",
       "`observed` must be a single non-missing number, not a Date object of length 1 \\(2026-01-01\\)\\. Return it as a number"),
  list("1 x 1 matrix", function() {
         seq_pvalue(perms, function(l) matrix(diff_means(l)), 0, tol = 0)
       },
       result = 50L)
)

test_that("natural mistakes get the answer the table gives", {
  for (case in mistakes) {
    run <- case[[2]]
    kind <- names(case)[[3]]
    if (kind == "error") {
      err <- tryCatch(run(), error = identity)
      expect_s3_class(err, case$error)
      expect_match(conditionMessage(err), case[[4]], label = case[[1]])
    } else if (kind == "warning") {
      res <- NULL
      expect_warning(res <- run(), case[[4]], class = case$warning,
                     label = case[[1]])
      expect_s3_class(res, "seq_pvalue")
      expect_identical(res$missing, sum(is.na(res$null_distribution)))
      expect_true(res$missing > 0 && res$missing < res$evaluations)
      expect_match(format(res), "^  missing: +\\d+ of the 50 statistics (was|were) NA or NaN",
                   all = FALSE)
    } else {
      res <- expect_silent(run())
      expect_identical(res$evaluations, case$result, label = case[[1]])
      expect_identical(res$missing, 0L)
    }
  }
})

test_that("the missing-statistics error holds the run that had no estimate", {
  err <- tryCatch(seq_pvalue(perms[1:5], function(l) NaN, 0, tol = 0),
                  error = identity)
  expect_s3_class(err$result, "seq_pvalue")
  expect_identical(err$result$evaluations, 5L)
  expect_identical(err$result$missing, 5L)
  expect_snapshot(seq_pvalue(perms[1:5], function(l) NaN, 0, tol = 0), error = TRUE)
  expect_snapshot(res <- seq_pvalue(perms[1:8], function(l) if (l[[1]]) NA else which(l)[[1]],
                                    0, tol = 0))
})

test_that("a result reads as an htest, and summary() reads as a report", {
  res <- seq_pvalue(perms, diff_means, 1, tol = 0, conf_level = 0.9)
  expect_s3_class(res, "htest")
  # The fields of R's tests mean what they mean there; the Monte Carlo
  # estimate of p and its interval are not an effect's `estimate` and
  # `conf.int`, and every field has one name.
  expect_identical(res$p.value, (res$exceedances + 1) / (res$evaluations + 1))
  expect_false(any(c("estimate", "conf.int", "p_value", "statistics",
                     "observed") %in% names(res)))
  expect_false(anyDuplicated(names(res)) > 0)
  expect_identical(res$p_estimate, res$exceedances / res$evaluations)
  expect_identical(res$p_interval,
                   as.vector(stats::binom.test(res$exceedances, res$evaluations,
                                               conf.level = 0.9)$conf.int))
  expect_identical(res$conf_level, 0.9)
  expect_identical(res$null_distribution, vapply(perms, diff_means, 0))
  expect_identical(res$statistic, c(observed = 1))
  expect_identical(res$alternative, "greater")
  expect_identical(res$data.name, "perms, statistic diff_means")
  # R's own printer for test results can show it.
  shown <- utils::capture.output(stats:::print.htest(res))
  expect_match(shown, "Sequential Monte Carlo test", all = FALSE)
  expect_match(shown, "p-value", all = FALSE)
  expect_snapshot(print(summary(res)))
  expect_snapshot(print(res))
})

test_that("missing statistics are left out of both counts, on every path", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  tables <- list(none = c(3, 1, 4, 1, 5), some = c(3, NA, 4, NaN, 5, 1),
                 start = c(NA, NA, 3, 1, 4), all = c(NA, NaN, NA))
  paths <- list(
    direct = function(v) seq_pvalue(as.list(v), function(x) x, 2, tol = 0),
    by_h = function(v) seq_pvalue(as.list(v), function(x) x, 2,
                                  rule = exceedances(100)),
    batched = function(v) seq_pvalue(as.list(v), function(b) as.double(unlist(b)),
                                     2, tol = 0, vectorized = TRUE),
    parallel = function(v) seq_pvalue(as.list(v), function(x) x, 2, tol = 0,
                                      parallel = TRUE)
  )
  for (name in names(tables)) {
    v <- tables[[name]]
    b <- sum(v > 2, na.rm = TRUE)
    k <- sum(!is.na(v))
    for (path in names(paths)) {
      label <- paste(name, path)
      res <- tryCatch(quietly_missing(paths[[path]](v)),
                      molvane_missing_error = function(e) e$result)
      expect_identical(c(res$evaluations, res$counted, res$exceedances, res$missing),
                       c(length(v), k, b, length(v) - k), label = label)
      if (k) {
        expect_identical(res$p.value, (b + 1) / (k + 1), label = label)
        expect_identical(res$p_estimate, b / k, label = label)
      }
    }
  }
  # A statistic that is never there stops the run after the first 200
  # sets, not after all it may use; last_run() holds them.
  calls <- 0L
  err <- tryCatch(seq_pvalue(function() 1, function(x) {
    calls <<- calls + 1L
    NA
  }, 0, max_samples = 1e5), error = identity)
  expect_s3_class(err, "molvane_missing_error")
  expect_identical(calls, 200L)
  expect_identical(err$result$evaluations, 200L)
  expect_identical(last_run()$evaluations, 200L)
  err <- tryCatch(seq_pvalue(as.list(rep(0, 5000)), function(b) rep(NA_real_, length(b)),
                             0, vectorized = TRUE), error = identity)
  expect_s3_class(err, "molvane_missing_error")
  expect_lt(err$result$evaluations, 5000L)
})

test_that("lengths that do not match are refused, naming both", {
  s <- many_study()
  expect_error(seq_pvalue(s$splits, function(l) s$stat(l)[1:3], s$observed, rule = exceedances()),
               "must return 4 numbers for reference set 1 .*length 3", class = "molvane_value_error")
  expect_error(seq_pvalue(function(n) replicate(n, s$splits[[1]]), function(b) matrix(0, 3, ncol(b)),
                          s$observed, vectorized = TRUE),
               "1024 numbers for reference sets 1 to 256 .*256 x 4 matrix", class = "molvane_value_error")
  # A batch generator of many hypotheses that makes the wrong number of
  # sets is blamed, not the statistic that gave each of them its values.
  short <- function(n) replicate(n - 1L, s$splits[[1]])
  expect_error(seq_pvalue(short, function(b) t(apply(b, 2, s$stat)), s$observed,
                          vectorized = TRUE),
               "`samples` made a batch of 255 sets when asked for 256", class = "molvane_value_error")
  for (bad in list(quote(seq_pvalue(s$splits, s$stat, s$observed, tol = 1e-3)),
                   quote(seq_pvalue(s$splits, s$stat, s$observed, rule = "tol")),
                   quote(seq_pvalue(s$splits, s$stat, c(1, NA))),
                   quote(seq_pvalue(s$splits, s$stat, s$observed, alternative = c("less", "greater"))),
                   quote(seq_pvalue(s$splits, s$stat, s$observed, adjust = "nonsense")),
                   quote(seq_pvalue(s$splits, s$stat, s$observed, rule = buckets(), adjust = "BH")))) {
    expect_error(eval(bad), class = "molvane_argument_error", label = deparse(bad))
  }
  expect_error(seq_pvalue(s$splits, s$stat, 1, adjust = "BH"), class = "molvane_argument_error")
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
                          rule = exceedances(1000), max_samples = 256),
               "must return a 256 x 64 matrix for reference sets 1 to 256 .*64 \u00d7 256",
               class = "molvane_value_error")
  ok <- seq_pvalue(gen, right, observed, vectorized = TRUE, rule = exceedances(1000), max_samples = 256)
  expect_identical(ok$computed, 256L)
  # A list's batches are cut by the planner, which never cuts one of m sets
  # either, whatever the chunk.
  sets <- replicate(256, sample(lab), simplify = FALSE)
  for (chunk in list(NULL, 64L)) {
    expect_error(seq_pvalue(sets, function(L) t(right(do.call(cbind, L))), observed,
                            vectorized = TRUE, rule = exceedances(1000), chunk_size = chunk),
                 class = "molvane_value_error")
  }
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
