# How valid the reported p-value is at a stop the counts chose, computed
# exactly. Under the null hypothesis, with a continuous statistic, the
# chance p that a reference statistic exceeds the observed one is uniform
# on (0, 1), and given p the exceedances are Bernoulli(p); integrated over p
# the counts are Polya's urn: after k sets with b exceedances the next one
# exceeds with chance (b + 1) / (k + 2). Carrying the chance of each count
# forward set by set, with each rule's stop, gives P(p-value <= a) exactly
# (up to the chance dropped at counts far above a, reported). A valid
# p-value has P(p-value <= a) <= a.
# Writes bench/VALIDITY.md. Run from the repository root: make validity.
suppressPackageStartupMessages(library(molvane))
ns <- asNamespace("molvane")
source(file.path("bench", "md.R"))
started <- proc.time()[["elapsed"]]

levels <- c(0.001, 0.01, 0.05)
n <- 1e5

# `stops(b_before, b, k)`: whether the rule stops at set k with count b,
# coming from b_before after k - 1 sets. Counts whose p-value is above
# `far` times the largest level, once past `settle` sets, are dropped.
carry <- function(stops, far = 4, settle = 2000) {
  mass <- c(1 - 0.5, 0.5)  # after one set: b = 0 or 1 (no stop at set 1)
  at <- numeric(length(levels))
  dropped <- 0
  for (k in 2:n) {
    b_prev <- seq_along(mass) - 1
    # From (k - 1, b'): no exceedance to b', or one to b' + 1.
    up <- mass * (b_prev + 1) / (k + 1)
    stay <- mass - up
    stop_stay <- stops(b_prev, b_prev, k)
    stop_up <- stops(b_prev, b_prev + 1, k)
    p_stay <- (b_prev + 1) / (k + 1)
    p_up <- (b_prev + 2) / (k + 1)
    for (i in seq_along(levels)) {
      at[[i]] <- at[[i]] + sum(stay[stop_stay & p_stay <= levels[[i]]]) +
        sum(up[stop_up & p_up <= levels[[i]]])
    }
    next_mass <- c(stay * !stop_stay, 0) + c(0, up * !stop_up)
    if (k > settle) {
      keep <- (seq_along(next_mass)) / (k + 1) <= far * max(levels)
      dropped <- dropped + sum(next_mass[!keep])
      next_mass <- next_mass[keep]
    }
    # Counts whose chance has fallen below 1e-20 are set aside too, so that
    # the vector follows the counts still running.
    last <- max(c(1L, which(next_mass > 1e-20)))
    dropped <- dropped + sum(next_mass[-seq_len(last)])
    mass <- next_mass[seq_len(last)]
    if (sum(mass) < 1e-12) break
  }
  # What runs out at n reports (b + 1) / (n + 1).
  b <- seq_along(mass) - 1
  for (i in seq_along(levels)) at[[i]] <- at[[i]] + sum(mass[(b + 1) / (n + 1) <= levels[[i]]])
  c(at, dropped = dropped, running = sum(mass))
}

tol <- 1e-5
tol_stop <- function(b_before, b, k) {
  move <- abs(b / k - b_before / (k - 1))
  move < tol & b > 0 & b < k
}
bounds <- ns$boundaries_of("spending", 0.05, 1e-3)(n)
decision_stop <- function(b_before, b, k) b <= bounds$lower[[k]] | b >= bounds$upper[[k]]

results <- rbind(
  `tolerance rule, tol = 1e-5` = carry(tol_stop),
  `decision rule (the default), alpha = 0.05, risk = 1e-3` = carry(decision_stop)
)
table <- data.frame(rule = rownames(results), check.names = FALSE)
for (i in seq_along(levels)) {
  table[[sprintf("P(p <= %g)", levels[[i]])]] <- sprintf("%.5f", results[, i])
}
table$dropped <- sprintf("%.1e", results[, "dropped"])

report <- c(
  "# The p-value at a stop the counts chose, computed exactly", "",
  sprintf("Written by `make validity` (bench/validity.R) on %s, in %.0f s.",
          format(Sys.Date()), proc.time()[["elapsed"]] - started), "",
  paste("Under the null hypothesis with a continuous statistic, the chance that",
        "the reported p-value (b + 1) / (k + 1) is at most a, with the run stopped",
        sprintf("by its rule or after %s sets; a valid p-value has it at most a.", format(n, big.mark = ",", scientific = FALSE)),
        "Carried forward exactly over Polya's urn, the counts integrated over a",
        "uniform p; `dropped` is the chance set aside at counts whose p-value",
        "was already four times the largest level after 2,000 sets, or whose",
        "chance had fallen below 1e-20."), "",
  md_table(table)
)
write_report(report, "VALIDITY.md")
