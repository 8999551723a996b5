# The decision rule (is p <= alpha?) and the confidence sequence, computed
# exactly rather than simulated: the expected number of sets to a decision
# and the chance of the wrong one, for each p, from the distribution of the
# counts that have not stopped, carried forward one set at a time with the
# rule's own boundaries; the width of the confidence sequence against
# Clopper-Pearson; and the anytime p-value against a betting martingale.
# Writes bench/DECISIONS.md. Run from the repository root with the package
# installed: make decisions.
suppressPackageStartupMessages(library(molvane))
ns <- asNamespace("molvane")
started <- proc.time()[["elapsed"]]

source(file.path("bench", "md.R"))

alpha <- 0.05
risk <- 1e-3

# Carry the counts forward under p until all but `left` of the chance has
# stopped (or `cap` sets). E[sets] = sum over n of P(no stop after n sets);
# what is left at the end adds at most left * (the sets still to come), so
# the expectation is given with the mass left.
carry <- function(bounds, p, left = 1e-9, cap = 1e6, budget = 1e5) {
  at_budget <- 0
  mass <- 1
  first <- 0
  expected <- 0
  low <- 0
  up <- 0
  n <- 0L
  while (n < cap && sum(mass) > left) {
    expected <- expected + sum(mass)
    n <- n + 1L
    if (n > length(bounds$lower)) bounds <- bounds_to(bounds, 2L * n)
    mass <- c(mass * (1 - p), 0) + c(0, mass * p)
    counts <- first + seq_along(mass) - 1L
    stop_up <- counts >= bounds$upper[[n]]
    stop_low <- counts <= bounds$lower[[n]]
    up <- up + sum(mass[stop_up])
    low <- low + sum(mass[stop_low])
    keep <- which(!(stop_up | stop_low))
    first <- if (length(keep)) counts[[keep[[1L]]]] else first
    mass <- mass[keep]
    if (n == budget) at_budget <- sum(mass)
  }
  c(expected = expected, low = low, up = up, left = sum(mass), n = n,
    undecided = at_budget)
}

bounds_to <- function(bounds, to) {
  held <- bounds$source(to)
  list(source = bounds$source, lower = held$lower, upper = held$upper)
}

forms <- list(spending = ns$boundaries_of("spending", alpha, risk),
              sequence = ns$boundaries_of("sequence", alpha, risk))
ps <- c(0.01, 0.03, 0.04, 0.045, 0.055, 0.06, 0.1, 0.5)
target <- rbind(spending = c(324, 1558, 7267, 34916, 37209, 8250, 378, 13),
                sequence = c(442, 2264, 10336, 45305, 48045, 11619, 476, 10))
exact <- lapply(names(forms), function(form) {
  b <- bounds_to(list(source = forms[[form]]), 1024L)
  t(vapply(ps, function(p) carry(b, p), numeric(6)))
})
names(exact) <- names(forms)

# The realised risk: the chance of the wrong decision, p <= alpha decided as
# p > alpha (the upper boundary) or the other way round, at each p and at
# p = alpha itself, where only "p > alpha" is wrong.
wrong <- function(form, p) {
  e <- exact[[form]][match(p, ps), ]
  if (p <= alpha) e[["up"]] else e[["low"]]
}
at_alpha <- lapply(names(forms), function(form) {
  carry(bounds_to(list(source = forms[[form]]), 1024L), alpha, left = 1e-4, cap = 5e5)
})
names(at_alpha) <- names(forms)

sets_table <- data.frame(
  p = format(ps),
  spending = formatC(exact$spending[, "expected"], format = "f", digits = 0, big.mark = ","),
  target = formatC(target["spending", ], format = "d", big.mark = ","),
  ratio = sprintf("%.3f", exact$spending[, "expected"] / target["spending", ]),
  sequence = formatC(exact$sequence[, "expected"], format = "f", digits = 0, big.mark = ","),
  target_seq = formatC(target["sequence", ], format = "d", big.mark = ","),
  ratio_seq = sprintf("%.3f", exact$sequence[, "expected"] / target["sequence", ]),
  risk_spending = sprintf("%.2e", vapply(ps, function(p) wrong("spending", p), 0)),
  risk_sequence = sprintf("%.2e", vapply(ps, function(p) wrong("sequence", p), 0)),
  left = sprintf("%.0e", pmax(exact$spending[, "left"], exact$sequence[, "left"])),
  undecided_1e5 = sprintf("%.1f%%", 100 * exact$spending[, "undecided"])
)
names(sets_table)[names(sets_table) == "target_seq"] <- "target"
names(sets_table)[names(sets_table) == "ratio_seq"] <- "ratio"

# The bucket rule's expected sets, by the same forward recursion with the
# rule's own stop (the default thresholds and risk).
bucket_rule <- ns$build_rule(ns$buckets())
carry_rule <- function(rule, p, left = 1e-6, cap = 1e6, budget = 1e5) {
  at_budget <- 0
  mass <- 1
  first <- 0
  expected <- 0
  n <- 0L
  while (n < cap && sum(mass) > left) {
    expected <- expected + sum(mass)
    n <- n + 1L
    mass <- c(mass * (1 - p), 0) + c(0, mass * p)
    counts <- first + seq_along(mass) - 1L
    keep <- which(!rule$stops_at(counts, rep(n, length(counts))))
    if (!length(keep)) {
      mass <- numeric(0)
      break
    }
    # The counts still running are a range: one set adds at most one.
    first <- counts[[keep[[1L]]]]
    mass <- mass[seq.int(keep[[1L]], keep[[length(keep)]])]
    mass[!(first + seq_along(mass) - 1L) %in% counts[keep]] <- 0
    if (n == budget) at_budget <- sum(mass)
  }
  c(expected = expected, left = sum(mass), undecided = at_budget)
}
bucket_ps <- c(0.0005, 0.005, 0.01, 0.03, 0.04, 0.05, 0.1, 0.5)
bucket_sets <- vapply(bucket_ps, function(p) carry_rule(bucket_rule, p),
                      c(expected = 0, left = 0, undecided = 0))

# Width of the confidence sequence (Robbins, 95%) against Clopper-Pearson at
# 95%, at the counts expected for a few p.
widths <- do.call(rbind, lapply(c(1e3, 1e4, 1e5), function(k) {
  do.call(rbind, lapply(c(0.01, 0.05, 0.5), function(p) {
    b <- round(p * k)
    cs <- as.vector(ns$robbins_bounds(b, k, 0.05))
    cp <- ns$clopper_pearson(b, k, 0.95)
    data.frame(k = format(k, big.mark = ","), p = p,
               sequence = sprintf("[%.5f, %.5f]", cs[[1]], cs[[2]]),
               clopper_pearson = sprintf("[%.5f, %.5f]", cp[[1]], cp[[2]]),
               ratio = sprintf("%.3f", diff(cs) / diff(cp)))
  }))
}))

# The anytime p-value at the counts of p, side by side with a betting
# martingale against the null's chance (L + 1) / (t + 2) that the next
# statistic exceeds, betting by the Krichevsky-Trofimov estimate
# (L + 1/2) / (t + 1) (a Beta(1/2, 1/2) mixture): its p-value is one over
# the largest wealth along the run, here along a run with the hits evenly
# spread.
betting_p <- function(b, k) {
  hits <- floor(seq_len(k) * b / k) > floor((seq_len(k) - 1) * b / k)
  L <- c(0, cumsum(hits))[seq_len(k)]
  t <- seq_len(k) - 1
  null <- ifelse(hits, (L + 1) / (t + 2), 1 - (L + 1) / (t + 2))
  bet <- ifelse(hits, (L + 0.5) / (t + 1), 1 - (L + 0.5) / (t + 1))
  min(1, 1 / max(cumprod(bet / null)))
}
anytime <- do.call(rbind, lapply(c(1e3, 1e4, 1e5), function(k) {
  do.call(rbind, lapply(c(0.001, 0.01, 0.04), function(p) {
    b <- round(p * k)
    data.frame(k = format(k, big.mark = ","), p = p,
               monte_carlo = sprintf("%.5f", (b + 1) / (k + 1)),
               anytime = sprintf("%.5f", ns$anytime_p(b, k)),
               betting = sprintf("%.5f", betting_p(b, k)))
  }))
}))

# Simulated: the resampling risk of reading "p <= 0.05" off the tolerance
# rule's p-value, for p drawn between 0.04 and 0.06, against the decision
# rule on the same streams; and a user who continues with update() until the
# 95% interval excludes 0.05, at p = 0.05: how often the Clopper-Pearson
# interval and the confidence sequence then miss p.
set.seed(30)
risk_runs <- t(vapply(seq_len(300), function(i) {
  p <- runif(1, 0.04, 0.06)
  seed <- sample.int(1e9, 1)
  gen <- function() as.double(runif(1) < p)
  set.seed(seed)
  by_tol <- seq_pvalue(gen, function(x) x, 0.5, tol = 1e-5)
  set.seed(seed)
  by_decision <- seq_pvalue(gen, function(x) x, 0.5, rule = "decision")
  truth <- p <= 0.05
  c(tol_wrong = (by_tol$p.value <= 0.05) != truth, tol_sets = by_tol$evaluations,
    decided = by_decision$decision != "undecided",
    decision_wrong = by_decision$decision == if (truth) "p > alpha" else "p <= alpha",
    decision_sets = by_decision$evaluations)
}, numeric(5)))
set.seed(31)
looks <- t(vapply(seq_len(400), function(i) {
  res <- seq_pvalue(function() as.double(runif(1) < 0.05), function(x) x, 0.5,
                    tol = 1e-3)
  tol <- 1e-3
  for (step in 1:8) {
    if (res$p_interval[[2]] < 0.05 || res$p_interval[[1]] > 0.05) break
    tol <- tol / 2
    res <- update(res, tol = tol)
  }
  c(cp_misses = res$p_interval[[2]] < 0.05 || res$p_interval[[1]] > 0.05,
    cs_misses = res$p_anytime_interval[[2]] < 0.05 || res$p_anytime_interval[[1]] > 0.05)
}, c(cp_misses = 0, cs_misses = 0)))

elapsed <- proc.time()[["elapsed"]] - started
report <- c(
  "# Decisions and confidence sequences, computed exactly", "",
  sprintf("Written by `make decisions` (bench/decisions.R) on %s, in %.0f s.",
          format(Sys.time(), "%Y-%m-%d"), elapsed), "",
  "## Expected sets to a decision and the realised risk", "",
  sprintf(paste("`rule = \"decision\"`, alpha = %g, risk = %g. Expected sets from",
                "the exact distribution of the counts still running, carried",
                "forward set by set with the rule's boundaries until all but",
                "`left` of the chance had stopped; `target` is the figure the",
                "rule should reach; the risk is the exact chance of the wrong",
                "decision at that p."), alpha, risk), "",
  md_table(sets_table), "",
  paste("`undecided_1e5` is the chance that a spending run is still undecided",
        "after the default `max_samples = 1e5` sets: it reports \"undecided\" then."), "",
  sprintf(paste("At p = alpha itself (only \"p > alpha\" is wrong) a run need",
                "not stop, as no number of sets can tell p from alpha: after",
                "%s sets %.1f%% (spending) and %.1f%% (sequence) of the chance",
                "is still running, and the chance of deciding p > alpha so far",
                "is %.3e and %.3e, within the risk; the spending boundaries",
                "spend it as risk n / (n + 1000)."),
          format(at_alpha$spending[["n"]], big.mark = ","),
          100 * at_alpha$spending[["left"]], 100 * at_alpha$sequence[["left"]],
          at_alpha$spending[["up"]], at_alpha$sequence[["up"]]), "",
  "## Expected sets of the bucket rule", "",
  paste("`rule = \"buckets\"` with the default thresholds (0.001, 0.01, 0.05)",
        "and risk 1e-3, by the same recursion with the rule's own stop:"), "",
  md_table(data.frame(p = format(bucket_ps),
                      expected_sets = formatC(bucket_sets["expected", ], format = "f",
                                              digits = 0, big.mark = ","),
                      left = sprintf("%.0e", bucket_sets["left", ]),
                      undecided_1e5 = sprintf("%.1f%%", 100 * bucket_sets["undecided", ]))), "",
  paste("`undecided_1e5` is the chance that a run is still undecided after",
        "the default `max_samples = 1e5` sets."), "",
  "## Resampling risk and looking again, simulated", "",
  sprintf(paste("%d runs with p drawn uniformly from 0.04 to 0.06, on the same",
                "random streams. Reading \"p <= 0.05\" off the tolerance rule's",
                "p-value (`tol = 1e-5`, median %g sets) was wrong in %.1f%% of",
                "runs. The decision rule (`risk = 1e-3`, at most 10^5 sets)",
                "decided in %.1f%% of them, wrongly in %d (%.2f%%), with median",
                "%g sets; the rest were reported undecided."),
          nrow(risk_runs), median(risk_runs[, "tol_sets"]),
          100 * mean(risk_runs[, "tol_wrong"]), 100 * mean(risk_runs[, "decided"]),
          as.integer(sum(risk_runs[, "decision_wrong"])),
          100 * mean(risk_runs[, "decision_wrong"]), median(risk_runs[, "decision_sets"])), "",
  sprintf(paste("%d runs at p = 0.05 that start at `tol = 1e-3` and continue with",
                "`update(res, tol = tol / 2)`, up to 8 times, until the 95%%",
                "Clopper-Pearson interval excludes 0.05: at the end that interval",
                "missed p in %.1f%% of runs; the 95%% confidence sequence of the",
                "same runs missed it in %.2f%%."),
          nrow(looks), 100 * mean(looks[, "cp_misses"]), 100 * mean(looks[, "cs_misses"])), "",
  "## Width of the confidence sequence against Clopper-Pearson", "",
  "Both at 95%, at b = round(p k).", "",
  md_table(widths), "",
  "## The anytime p-value against a betting martingale", "",
  paste("At b = round(p k): the Monte Carlo p-value (b + 1) / (k + 1), valid",
        "only for a number of sets fixed in advance; the package's anytime",
        "p-value (from the confidence sequence); and 1 / (largest wealth) of",
        "a betting martingale with Krichevsky-Trofimov bets."), "",
  md_table(anytime), ""
)
write_report(report, "DECISIONS.md")
