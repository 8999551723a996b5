# Writes R/sysdata.rda: the decision rule's spending boundaries for the
# default alpha = 0.05 and risk = 1e-3, up to the horizon past which the
# rule goes on with the confidence sequence. They take under a second to
# compute, which is a cheap run's whole cost, so they come with the package.
# Run from the checkout (make spending).
ns <- new.env()
sys.source("R/sequences.R", ns)
alpha <- 0.05
eps <- 1e-3
state <- ns$extend_spending(ns$spending_state(alpha, eps), ns$spending_horizon)
steps <- function(v) {
  d <- diff(v)
  stopifnot(all(d %in% 0:1))
  as.raw(d)
}
spending_default <- list(alpha = alpha, eps = eps,
                         lower_first = state$lower[[1L]], lower_steps = steps(state$lower),
                         upper_first = state$upper[[1L]], upper_steps = steps(state$upper))
save(spending_default, file = "R/sysdata.rda", compress = "xz")
cat("R/sysdata.rda:", file.size("R/sysdata.rda"), "bytes\n")
