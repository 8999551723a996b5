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

# A run on a made-up sequence of statistics, such as one of zeros, whose
# warning that the statistic is constant is what such a sequence is.
quietly_constant <- function(expr) {
  withCallingHandlers(expr, molvane_constant_warning = function(w) {
    invokeRestart("muffleWarning")
  })
}


# What a run counts, set by set (TRUE for a hit): one side's comparison is
# the package's own, tested against exact counts; a two-sided count is
# walked here set by set, with both tails' counts, a hit being a step up of
# the smaller one.
hits_of <- function(values, alternative, ties, observed) {
  ns <- asNamespace("molvane")
  side <- function(alt) ns$exceeds(ns$new_counting(alt, ties, observed), values)
  if (alternative != "two.sided") {
    return(side(alternative))
  }
  lower <- side("less")
  upper <- side("greater")
  lo <- 0
  up <- 0
  hits <- logical(length(values))
  for (i in seq_along(values)) {
    before <- min(lo, up)
    lo <- lo + lower[[i]]
    up <- up + upper[[i]]
    hits[[i]] <- min(lo, up) > before
  }
  hits
}
