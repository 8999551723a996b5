# Under gctorture every allocation runs the garbage collector, so an object
# the routine failed to protect is collected and reused at once. Slow, so it
# runs only when MOLVANE_GCTORTURE=1 (make gctorture, and CI).
test_that("results are exact with the collector running at every allocation", {
  skip_if_not(identical(Sys.getenv("MOLVANE_GCTORTURE"), "1"),
              "set MOLVANE_GCTORTURE=1 to run")
  allocating <- function(x) {
    junk <- lapply(1:3, function(i) rnorm(4) * i)
    as.double(paste0(format(x), "")) + 0 * sum(unlist(junk))
  }
  cases <- list(
    list(c(3, 1, 4, 1, 5), 2, 0.5, c(2, 2 / 3)),
    list(c(3, 1, 4, 1, 5), 2, 0.1, c(4, 3 / 5)),
    list(c(3, 1), 2, 0.5, c(2, 1 / 2)),
    list(c(5, 5, 5, 5, 5, 0, 0, 0), 2, 0.5, c(5, 5 / 6)),
    list(c(3, NaN, 1, 4), 2, -1, c(4, 2 / 4)),
    list(numeric(0), 2, 0.5, c(0, 2))
  )
  got <- list()
  # The package's R functions are loaded on first use; loading them all with
  # the collector at every allocation would take minutes and test nothing of
  # the routine, so one run loads them first.
  quietly_missing(seq_pvalue(as.list(c(3, NaN, 1)), allocating, 2, 0.5))
  gctorture(TRUE)
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    samples <- as.list(case[[1]])
    got[[i]] <- list(
      .Call("pvalue", samples, function(x) x, globalenv(), case[[2]],
            case[[3]], PACKAGE = "molvane"),
      .Call("pvalue", samples, allocating, globalenv(), case[[2]],
            case[[3]], PACKAGE = "molvane"),
      position_of(quietly_missing(seq_pvalue(samples, allocating, case[[2]],
                                             case[[3]]))),
      tryCatch(.Call("pvalue", list(1, "a"), function(x) x, globalenv(), 0,
                     -1, PACKAGE = "molvane"), error = conditionMessage)
    )
  }
  gctorture(FALSE)
  for (i in seq_along(cases)) {
    expect_identical(got[[i]][[1]], cases[[i]][[4]])
    expect_identical(got[[i]][[2]], cases[[i]][[4]])
    # seq_pvalue() leaves a missing statistic out of both counts: its stop
    # is the routine's over the statistics there are.
    present <- cases[[i]][[1]][!is.na(cases[[i]][[1]])]
    expect_identical(got[[i]][[3]],
                     routine(present, cases[[i]][[2]], cases[[i]][[3]])[[1]])
    expect_match(got[[i]][[4]], "REAL\\(\\)")
  }
})
