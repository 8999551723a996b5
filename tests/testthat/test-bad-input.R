test_that("every combination of argument kinds gives a result or an R error", {
  kinds <- argument_kinds()
  grid <- combinations(s = names(kinds$samples), f = names(kinds$statfun),
                       r = names(kinds$rho), o = names(kinds$number),
                       t = names(kinds$number))
  wrong <- failing_rows(grid, function(k) {
    .Call("pvalue", kinds$samples[[k$s]], kinds$statfun[[k$f]],
          kinds$rho[[k$r]], kinds$number[[k$o]], kinds$number[[k$t]],
          PACKAGE = "molvane")
  }, function(got, k) {
    inherits(got, "error") || is_routine_result(got, length(kinds$samples[[k$s]]))
  })
  expect_identical(wrong, character(0))
  expect_identical(core_case(), c(4, 3 / 5))
})

test_that("seq_pvalue gives a result or an error that names what is wrong", {
  kinds <- argument_kinds()
  levels <- list(ok = 0.9, zero = 0, na = NA, chr = "0.9", vec = c(0.9, 0.5))
  grid <- combinations(s = names(kinds$samples), f = names(kinds$statfun),
                       o = names(kinds$number), t = names(kinds$number),
                       l = names(levels))
  ours <- paste0("^`(samples|statistic|observed|tol|conf_level)` must|",
                 "^`statistic` returned NA or NaN for all")
  unclear <- failing_rows(grid, function(k) {
    seq_pvalue(kinds$samples[[k$s]], kinds$statfun[[k$f]], kinds$number[[k$o]],
               kinds$number[[k$t]], levels[[k$l]])
  }, function(got, k) clear_or_result(got, ours))
  expect_identical(unclear, character(0))
  expect_identical(core_case(), c(4, 3 / 5))
})

test_that("every generator and max_samples gives a result or a clear error", {
  kinds <- argument_kinds()
  max_kinds <- list(ok = 10, zero = 0, na = NA, negative = -1, fractional = 2.5,
                    huge = 1e12, above_int = 2^31, inf = Inf, chr = "10",
                    len2 = c(10, 20), null = NULL)
  grid <- combinations(g = names(generator_kinds()), m = names(max_kinds),
                       f = names(kinds$statfun), t = c("dbl", "na", "vec"))
  ours <- paste0("^`(samples|statistic|tol|max_samples)` must|",
                 "^`statistic` returned NA or NaN for all")
  unclear <- failing_rows(grid, function(k) {
    seq_pvalue(generator_kinds()[[k$g]], kinds$statfun[[k$f]], 2,
               kinds$number[[k$t]], max_samples = max_kinds[[k$m]])
  }, function(got, k) {
    clear_or_result(got, ours,
                    got$evaluations <= 10L && identical(got$computed, got$evaluations),
                    calls = list(quote(statistic(x)), quote(samples())))
  })
  expect_identical(unclear, character(0))
})

test_that("every alternative and ties value gives a result or a clear error", {
  kinds <- argument_kinds()
  choices <- list(less = "less", two = "two.sided", greater = "greater",
                  exclude = "exclude", include = "include", bad = "both",
                  na = NA, num = 1, null = NULL, len2 = c("less", "greater"),
                  empty = character(0))
  grid <- combinations(a = names(choices), t = names(choices),
                       s = c("list_dbl", "list_mixed", "list_empty"),
                       f = names(kinds$statfun))
  ours <- paste0("^`(statistic|alternative|ties)` must|",
                 "^`statistic` returned NA or NaN for all")
  unclear <- failing_rows(grid, function(k) {
    seq_pvalue(kinds$samples[[k$s]], kinds$statfun[[k$f]], 2, 0.5,
               alternative = choices[[k$a]], ties = choices[[k$t]])
  }, function(got, k) {
    clear_or_result(got, ours,
                    got$p.value == (got$exceedances + 1) / (got$evaluations + 1))
  })
  expect_identical(unclear, character(0))
})

test_that("every rule and h gives a result or a clear error", {
  kinds <- argument_kinds()
  rules <- list(tol = "tol", exceedances = "exceedances", both = c("tol", "exceedances"),
                bad = "besag", na = NA, num = 1, null = NULL, empty = character(0))
  hs <- list(missing = NULL, ok = 3, one = 1, zero = 0, fractional = 2.5,
             na = NA, chr = "3", len2 = c(3, 4), huge = 2^31, inf = Inf)
  grid <- combinations(r = names(rules), h = names(hs),
                       s = c("list_dbl", "list_mixed", "list_empty"),
                       f = names(kinds$statfun))
  ours <- paste0("^`(statistic|rule|h|tol)` (must|applies)|",
                 "^`statistic` returned NA or NaN for all")
  unclear <- failing_rows(grid, function(k) {
    args <- list(kinds$samples[[k$s]], kinds$statfun[[k$f]], 2, 0.5,
                 rule = rules[[k$r]])
    if (k$h != "missing") args$h <- hs[[k$h]]
    do.call(seq_pvalue, args, quote = TRUE)
  }, function(got, k) {
    clear_or_result(got, ours, got$rule %in% c("tol", "exceedances"))
  })
  expect_identical(unclear, character(0))
})

test_that("every vectorized value gives a result or a clear error", {
  kinds <- argument_kinds()
  flags <- list(yes = TRUE, no = FALSE, na = NA, num = 1, chr = "TRUE",
                len2 = c(TRUE, FALSE), null = NULL)
  sources <- c(kinds$samples, generator_kinds())
  grid <- combinations(v = names(flags), s = names(sources),
                       f = names(kinds$statfun))
  ours <- paste0("^`(samples|statistic|vectorized)` must|",
                 "^With `vectorized = TRUE`, `(samples|statistic)` (must|is called)|",
                 "^`statistic` returned NA or NaN for all")
  unclear <- failing_rows(grid, function(k) {
    samples <- sources[[k$s]]
    # max_samples only for a generator, where it must be given.
    if (is.function(samples)) {
      seq_pvalue(samples, kinds$statfun[[k$f]], 2, 0.5, max_samples = 5,
                 vectorized = flags[[k$v]])
    } else {
      seq_pvalue(samples, kinds$statfun[[k$f]], 2, 0.5, vectorized = flags[[k$v]])
    }
  }, function(got, k) {
    clear_or_result(got, ours, calls = list(quote(statistic(x)), quote(samples()),
                                            quote(statistic(batch)),
                                            quote(samples(count))))
  })
  expect_identical(unclear, character(0))
})

test_that("every update() argument gives a continued run or a clear error", {
  kinds <- argument_kinds()
  set.seed(21)
  sets <- as.list(as.double(runif(300) < 0.3))
  gen <- function() as.double(runif(1) < 0.3)
  runs <- list(
    list_tol = seq_pvalue(sets, function(x) x, 0.5, tol = 1e-2),
    gen_tol = seq_pvalue(gen, function(x) x, 0.5, tol = 1e-2, max_samples = 300),
    gen_h = seq_pvalue(gen, function(x) x, 0.5, rule = "exceedances", h = 3,
                       max_samples = 300),
    empty = seq_pvalue(list(), function(x) x, 0.5)
  )
  values <- c(kinds$number, kinds$samples,
              list(zero = 0, tiny = 1e-9, big = 1e6, more_sets = c(sets, sets),
                   inf = Inf, negative = -3))
  grid <- combinations(run = names(runs), arg = c("tol", "h", "max_samples",
                                                  "samples", "conf_level"),
                       v = names(values))
  # A longer list may hold sets the statistic cannot take; those are said as
  # for any run.
  ours <- paste0("^`(tol|h|max_samples|samples)` |^update\\(\\) continues a run with|",
                 "^`statistic` (must return|returned NA or NaN for all)")
  unclear <- failing_rows(grid, function(k) {
    args <- list(runs[[k$run]])
    args[k$arg] <- list(values[[k$v]])
    do.call(update, args, quote = TRUE)
  }, function(got, k) {
    clear_or_result(got, ours,
                    !got$partial && got$evaluations >= runs[[k$run]]$evaluations,
                    calls = list())
  })
  expect_identical(unclear, character(0))
})
