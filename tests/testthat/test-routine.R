test_that("the routine follows the stopping rule to the last bit", {
  s31415 <- c(3, 1, 4, 1, 5)
  cases <- list(
    # stats, observed, tol, expected (position, estimate)
    list(3, 2, 0.5, c(1, 1)),
    list(1, 2, 0.5, c(1, 0)),
    list(2, 2, 0.5, c(1, 0)),                  # a tie does not count
    list(s31415, 2, 10, c(1, 1 / 2)),
    list(s31415, 2, 1, c(1, 1 / 2)),
    list(s31415, 2, 0.5, c(2, 2 / 3)),         # a move of exactly 0.5 goes on
    list(s31415, 2, 0.01, c(5, 3 / 5)),
    list(c(3, 1, 4), 2, 0.5, c(2, 2 / 3)),     # early stop at the last element
    list(s31415, 2, 0.1, c(4, 3 / 5)),         # 0.6 - 0.5 is just below 0.1
    list(s31415, 2, 0.15, c(4, 3 / 5)),
    list(c(3, 1), 2, 0.5, c(2, 1 / 2)),
    list(c(3, 1), 2, 0.5000001, c(1, 1 / 2)),
    list(c(5, 5, 5, 5, 5, 0, 0, 0), 2, 0.5, c(5, 5 / 6)),
    list(rep(c(3, 1), 10), 2, 0.2, c(2, 2 / 3)),
    list(c(3, 1, 4, 1, 5), 2, NaN, c(5, 3 / 5)),
    list(s31415, 2, NA_real_, c(5, 3 / 5)),
    list(s31415, 2, 0, c(5, 3 / 5)),
    list(s31415, 2, -1, c(5, 3 / 5)),
    list(s31415, 2, -Inf, c(5, 3 / 5)),
    list(s31415, 2, Inf, c(1, 1 / 2)),
    list(c(3, 3, 1, 1), 2, Inf, c(2, 2 / 3)),  # first interior estimate
    list(rep(3, 6), 2, Inf, c(6, 1)),          # 1 never stops
    list(rep(1, 6), 2, Inf, c(6, 0)),          # nor does 0
    list(c(NaN, NA, 3), 2, -1, c(3, 1 / 3)),   # NaN and NA never exceed
    list(c(-0, 0, 1), 0, -1, c(3, 1 / 3)),     # -0 is not above 0
    list(s31415, NaN, 1, c(5, 0)),             # NaN observed: nothing counts
    list(s31415, NA_real_, 1, c(5, 0)),
    list(c(Inf, 1, -Inf), 2, -1, c(3, 1 / 3)),
    list(c(1, 2, 3), Inf, 1, c(3, 0)),
    # observed and tol: only the first element counts, integers convert
    list(s31415, c(2, 100), c(0.5, 0), c(2, 2 / 3)),
    list(s31415, 2L, 1L, c(1, 1 / 2)),
    list(s31415, TRUE, 0.5, c(2, 2 / 3))
  )
  for (case in cases) {
    got <- routine(case[[1]], case[[2]], case[[3]])
    expect_identical(got, case[[4]],
                     label = sprintf("stats %s, observed %s, tol %s",
                                     deparse(case[[1]]), deparse(case[[2]]),
                                     deparse(case[[3]])))
  }
})

test_that("empty input of any kind gives (0, 2) without calling the statistic", {
  never <- function(x) stop("the statistic must not be called")
  for (samples in list(list(), NULL, numeric(0), character(0), new.env())) {
    got <- .Call("pvalue", samples, never, globalenv(), 2, 0.5,
                 PACKAGE = "molvane")
    expect_identical(got, c(0, 2))
  }
})

test_that("the result is a bare double vector of length 2", {
  got <- routine(c(a = 3, b = 1), 2, 0.5)
  expect_identical(typeof(got), "double")
  expect_null(attributes(got))
})

test_that("each statistic is evaluated once, in list order, and no further", {
  seen <- numeric(0)
  stat <- function(x) {
    seen <<- c(seen, x)
    x
  }
  expect_identical(routine(c(3, 1, 4, 1, 5, 9, 2, 6), 2, 0.5, stat),
                   c(2, 2 / 3))
  expect_identical(seen, c(3, 1, 4))
})

test_that("only the first element of a statistic value counts", {
  stat <- function(x) c(x, 100, 100)
  expect_identical(routine(c(3, 1, 4, 1, 5), 2, 0.01, stat), c(5, 3 / 5))
})

test_that("a statistic of length zero counts as NaN, never as an exceedance", {
  stat <- function(x) if (x == 0) numeric(0) else x
  expect_identical(routine(c(3, 0, 0, 4), 2, -1, stat), c(4, 2 / 4))
  expect_identical(routine(0, -Inf, -1, stat), c(1, 0))
})

test_that("the statistic must return a double vector", {
  for (bad in list(3L, TRUE, "3", list(3), NULL, character(0))) {
    stat <- function(x) bad
    expect_error(routine(c(3, 1), 2, 0.5, stat), "REAL\\(\\)")
  }
})

test_that("the call is evaluated in rho, with the element itself as argument", {
  rho <- new.env()
  assign("a", 10, envir = rho)
  # A symbol in the list is evaluated in rho on its way into the statistic.
  expect_identical(routine(list(quote(a)), 2, 0.5, rho = rho), c(1, 1))
  expect_error(routine(list(quote(a)), 2, 0.5, rho = new.env(parent = emptyenv())),
               "not found")
})

test_that("samples that are not a list fail at the first fetch", {
  counter <- counting_statistic()
  for (samples in list(c(1, 2), "a", pairlist(1, 2), quote(f(x)))) {
    expect_error(.Call("pvalue", samples, counter$fun, globalenv(), 2, 0.5,
                       PACKAGE = "molvane"), "VECTOR_ELT")
  }
  expect_identical(counter$calls(), 0L)
  expect_identical(routine(expression(3, 1, 4), 2, 0.5), c(2, 2 / 3))
})

test_that("observed and tol are converted anew in every iteration", {
  warnings <- 0L
  withCallingHandlers(
    got <- routine(c(3, 1, 4), "not a number", 0.5),
    warning = function(w) {
      warnings <<- warnings + 1L
      invokeRestart("muffleWarning")
    }
  )
  expect_identical(got, c(3, 0))
  expect_identical(warnings, 3L)
})

test_that("errors of the statistic pass through and leave R usable", {
  boom <- function(x) if (x > 3) stop(structure(
    class = c("boom", "error", "condition"),
    list(message = "boom at 4", call = NULL)
  )) else x
  expect_error(routine(c(3, 1, 4, 1), 2, -1, boom), "boom at 4", class = "boom")
  for (i in 1:50) try(routine(c(3, 1, 4, 1), 2, -1, boom), silent = TRUE)
  expect_identical(routine(c(3, 1, 4, 1, 5), 2, 0.1), c(4, 3 / 5))
})

test_that("a statistic may call the routine itself", {
  inner <- function(x) routine(x, 2, -1)[[2]]
  outer <- list(c(3, 1, 4, 1, 5), c(1, 1, 1), c(3, 3, 1), c(5, 5, 5, 5))
  expect_identical(routine(outer, 0.5, -1, inner), c(4, 3 / 4))
})
