# Calls the native routine directly on a sequence of statistics: each element
# of the list is its own statistic, returned by an identity statistic.
routine <- function(stats, observed, tol, statfun = function(x) x,
                    rho = globalenv()) {
  .Call("pvalue", as.list(stats), statfun, rho, observed, tol,
        PACKAGE = "molvane")
}

# A statistic that records how often it was called.
counting_statistic <- function() {
  calls <- 0L
  list(
    fun = function(x) {
      calls <<- calls + 1L
      x
    },
    calls = function() calls
  )
}

# A run whose missing statistics are the point of the test, not the warning
# about them.
quietly_missing <- function(expr) {
  withCallingHandlers(expr, molvane_missing_warning = function(w) {
    invokeRestart("muffleWarning")
  })
}

# The routine's raw stopping position of a run, which the result keeps as
# run state beside the fields a user reads.
position_of <- function(res) attr(res, "run")$position

# The named fields of a result, for comparing runs; "position" is read from
# the run state.
fields_of <- function(res, fields) {
  out <- unclass(res)[setdiff(fields, "position")]
  attributes(out) <- list(names = names(out))
  if ("position" %in% fields) out$position <- position_of(res)
  out
}
