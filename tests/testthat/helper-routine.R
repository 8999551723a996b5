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

