# The one way into the native routine. It evaluates `statfun` on the
# elements of `samples` in order and applies the stopping rule, returning
# c(position, estimate) as the routine defines them.
run_routine <- function(samples, statfun, observed, tol) {
  .Call("pvalue", samples, statfun, baseenv(), observed, tol,
        PACKAGE = "molvane")
}

# The stopping rule on statistics already held: each element is its own
# statistic, so `(` hands it back unchanged and the routine applies the very
# rule a direct run applies. There is no second copy of the rule in R.
apply_rule <- function(stats, observed, tol) {
  run_routine(stats, `(`, observed, tol)
}
