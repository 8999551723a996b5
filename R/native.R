# The one way into the native routine. It evaluates `statfun` on the
# elements of `samples` in order and applies the tolerance rule, returning
# c(position, estimate) as the routine defines them.
run_routine <- function(samples, statfun, observed, tol) {
  .Call("pvalue", samples, statfun, baseenv(), observed, tol,
        PACKAGE = "molvane")
}
