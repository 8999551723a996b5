# Reference sets made on demand by a generator, a function of no arguments.

test_that("a generator gives exactly the run on the replicate() list", {
  perm <- sleep_case()
  boot_data <- c(2.1, 3.4, 1.9, 5.6, 4.4, 3.3, 2.8)
  cases <- list(
    list(perm$gen, perm$stat, perm$observed, 1e-5, 20000),
    list(perm$gen, perm$stat, perm$observed, 1e-3, 500),
    list(perm$gen, perm$stat, perm$observed, 0, 300),       # runs out
    list(function() rnorm(5), mean, 0.3, 1e-4, 5000),
    list(function() sample(boot_data, replace = TRUE), median, 3.5, 1e-3, 3000),
    list(function() runif(1), function(u) u, 0.999, 0.5, 50)  # 0 or 1 for long
  )
  for (case in cases) {
    set.seed(11)
    got <- seq_pvalue(case[[1]], case[[2]], case[[3]], tol = case[[4]],
                      max_samples = case[[5]])
    set.seed(11)
    sets <- replicate(case[[5]], case[[1]](), simplify = FALSE)
    want <- seq_pvalue(sets, case[[2]], case[[3]], tol = case[[4]])
    label <- sprintf("tol = %g, max_samples = %d", case[[4]], case[[5]])
    expect_identical(fields_of(got, rule_fields), fields_of(want, rule_fields),
                     label = label)
    expect_identical(got$n_samples, as.integer(case[[5]]), label = label)
    expect_identical(got$source, "generator")
    expect_identical(got$computed, got$evaluations, label = label)
    expect_identical(want$source, "list")
    expect_identical(want$computed, want$evaluations)
  }
})

test_that("a set is made only when it is about to be evaluated", {
  made <- 0L
  seen <- 0L
  gen <- function() {
    made <<- made + 1L
    expect_identical(made, seen + 1L)  # made just before its evaluation
    made
  }
  stat <- function(s) {
    seen <<- seen + 1L
    expect_identical(s, seen)          # in order, one per evaluation
    if (s %% 5 == 0) 1 else 0
  }
  res <- seq_pvalue(gen, stat, 0.5, tol = 0.02, max_samples = 1000)
  expect_true(res$early_stop)
  expect_identical(made, res$evaluations)
  expect_identical(seen, res$evaluations)
  # Each set reaches the statistic as the generator made it, unevaluated.
  sets <- list(y ~ x, quote(a + b), quote(undefined_symbol), NULL)
  i <- 0L
  got <- list()
  quietly_constant(seq_pvalue(function() sets[[i <<- i + 1L]], function(s) {
    got[length(got) + 1L] <<- list(s)
    0
  }, 1, tol = 0, max_samples = 4))
  expect_identical(got, sets)
})

test_that("max_samples caps the run", {
  capped <- quietly_constant(seq_pvalue(function() 1, function(s) s, 0, tol = 1e-5,
                                        max_samples = 25))
  expect_identical(capped$evaluations, 25L)
  expect_false(capped$early_stop)
  expect_identical(position_of(capped), 25)
})

test_that("errors of the generator reach the caller unchanged", {
  cond <- structure(class = c("gen_error", "error", "condition"),
                    list(message = "no more data", call = NULL))
  k <- 0L
  gen <- function() {
    k <<- k + 1L
    if (k == 4L) stop(cond)
    k
  }
  expect_identical(tryCatch(seq_pvalue(gen, function(s) s, 0, tol = 0,
                                       max_samples = 10), error = identity),
                   cond)
  expect_identical(k, 4L)
  expect_error(seq_pvalue(function() stop("broken"), function(s) s, 0),
               "^broken$", class = "simpleError")
  expect_warning(seq_pvalue(function() {
    warning("generator warned")
    1
  }, function(s) s, 0, max_samples = 1), "generator warned")
})
