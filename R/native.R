# The one way into the native routine. It evaluates `statfun` on the
# elements of `samples` in order and applies the tolerance rule, returning
# c(position, estimate) as the routine defines them.
run_routine <- function(samples, statfun, observed, tol) {
  .Call("pvalue", samples, statfun, baseenv(), observed, tol,
        PACKAGE = "molvane")
}

# What the namespace imports and loads; everything else it exports is
# tagged beside its function.
#' @useDynLib molvane
#' @importFrom graphics plot
#' @importFrom stats update confint
#' @noRd
NULL
