# Random R objects of every kind thrown at all five arguments, from a fixed
# seed: the process must survive, and each call ends in a result or an error.

random_object <- function(depth = 0L) {
  kinds <- c("dbl", "int", "lgl", "chr", "cplx", "raw", "null", "na", "nan",
             "list", "env", "fun", "sym", "call", "pairlist", "expr", "factor",
             "df", "big")
  kind <- sample(if (depth > 2L) kinds[1:9] else kinds, 1L)
  len <- sample(c(0L, 1L, 1L, 2L, 5L), 1L)
  switch(kind,
    dbl = round(rnorm(len), 1),
    int = sample(-3:3, len, replace = TRUE),
    lgl = sample(c(TRUE, FALSE, NA), len, replace = TRUE),
    chr = sample(c("1", "a", "", NA, "2.5"), len, replace = TRUE),
    cplx = complex(real = rnorm(len), imaginary = 1),
    raw = as.raw(sample(0:255, len, replace = TRUE)),
    null = NULL,
    na = NA,
    nan = NaN,
    list = lapply(seq_len(len), function(i) random_object(depth + 1L)),
    env = list2env(list(a = random_object(depth + 1L))),
    fun = random_function(depth),
    sym = as.name(sample(c("a", "x", "pi", "undefined_name", "sum"), 1L)),
    call = sample(list(quote(sum(1, 2)), quote(undefined_fun()), quote(c(a)),
                       quote(stop("from a call")), quote(1 + "a")), 1L)[[1]],
    pairlist = as.pairlist(lapply(seq_len(max(len, 1L)),
                                  function(i) random_object(depth + 1L))),
    expr = as.expression(lapply(seq_len(len), function(i) round(rnorm(1), 1))),
    factor = factor(sample(letters[1:3], len, replace = TRUE)),
    df = data.frame(v = seq_len(len)),
    big = runif(sample(c(20L, 3000L), 1L))
  )
}

# A statistic: a fixed value, a random one per call, an error, or a primitive.
random_function <- function(depth = 0L) {
  value <- random_object(depth + 1L)
  switch(sample(5L, 1L),
    function(x) value,
    function(x) random_object(3L),
    function(x) stop("statistic failed"),
    function(x) if (is.numeric(x) && length(x)) x else value,
    sample(list(sum, `(`, length, is.na, c), 1L)[[1]]
  )
}

test_that("random objects in all five arguments give results or R errors", {
  # It can only fail by a crash: worth its time under the sanitizers and
  # valgrind, in the full suite.
  skip_unless_full()
  set.seed(20261222)
  rounds <- as.integer(Sys.getenv("MOLVANE_RANDOM_ROUNDS", "2000"))
  bad <- list()
  for (round in seq_len(rounds)) {
    samples <- if (runif(1) < 0.6) {
      lapply(seq_len(sample(0:6, 1L)), function(i) random_object(1L))
    } else {
      random_object()
    }
    statfun <- if (runif(1) < 0.8) random_function() else random_object()
    rho <- if (runif(1) < 0.8) new.env() else random_object()
    observed <- random_object(2L)
    tol <- random_object(2L)
    got <- value_or_error(.Call("pvalue", samples, statfun, rho, observed, tol,
                                PACKAGE = "molvane"))
    if (!inherits(got, "error") && !is_routine_result(got, length(samples))) {
      bad[[length(bad) + 1L]] <- list(round = round, got = got)
    }
    got <- value_or_error(seq_pvalue(samples, statfun, observed, tol))
    if (!inherits(got, c("error", "seq_pvalue"))) {
      bad[[length(bad) + 1L]] <- list(round = round, got = got)
    }
  }
  expect_identical(bad, list())
  expect_identical(core_case(), c(4, 3 / 5))
})
