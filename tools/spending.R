# Writes R/sysdata.rda: the boundaries of the default decision rule
# (alpha = 0.05, risk = 1e-3), which a cheap run would otherwise spend most
# of its time computing: Gandy's spending boundaries up to the horizon past
# which the rule goes on with the confidence sequence, and the sequence's
# boundaries at half alpha and half the risk, which a two-sided decision
# uses, for the first 2^17 sets. They are what the package computes itself
# for other settings. Run from the checkout (make spending).
ns <- new.env()
sys.source("R/sequences.R", ns)
alpha <- 0.05
eps <- 1e-3
steps <- function(v) {
  d <- diff(v)
  stopifnot(all(d >= 0L & d <= 255L))
  as.raw(d)
}
stored <- function(t, eps, lower, upper) {
  list(t = t, eps = eps, lower_first = lower[[1L]], lower_steps = steps(lower),
       upper_first = upper[[1L]], upper_steps = steps(upper))
}
state <- ns$extend_spending(ns$spending_state(alpha, eps), ns$spending_horizon)
spending_default <- stored(alpha, eps, state$lower, state$upper)
two <- ns$sequence_bounds_grid(1L, 2^17, alpha / 2, eps / 2)
sequence_default <- stored(alpha / 2, eps / 2, two$below, two$above)
save(spending_default, sequence_default, file = "R/sysdata.rda", compress = "xz")
cat("R/sysdata.rda:", file.size("R/sysdata.rda"), "bytes\n")
