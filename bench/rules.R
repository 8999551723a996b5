# What a rule's own work costs: a run of the decision rule (the default)
# against a run of the tolerance rule over the same number of sets, with a statistic that costs next to nothing, so that the rule's
# work is all that differs. Each run is the first in a fresh R session
# (callr), so that computing the boundaries is counted. The statistics are
# uniform draws against an observed value that puts p at alpha = 0.05, where
# a decision never settles, so every run uses all its sets: the tolerance
# run with tol = 0, the others up to max_samples.
# Writes bench/RULES.md. Run from the repository root: make rule-cost.
source(file.path("bench", "md.R"))
started <- proc.time()[["elapsed"]]
lib <- .libPaths()
rounds <- 9L

one_run <- function(n, rule, alternative, lib) {
  .libPaths(lib)
  library(molvane)
  observed <- if (alternative == "two.sided") 0.975 else 0.95
  args <- list(function() 1, function(z) stats::runif(1), observed,
               max_samples = n, alternative = alternative)
  args <- c(args, switch(rule, tol = list(tol = 0), decision = list()))
  set.seed(1)
  t <- system.time(res <- do.call(seq_pvalue, args))[["elapsed"]]
  c(time = t, sets = res$evaluations)
}

rows <- list()
for (alternative in c("greater", "two.sided")) {
  for (n in c(1e3, 1e4, 1e5, 1e6)) {
    # Rotated rounds: each round runs both rules in turn.
    times <- t(vapply(seq_len(rounds), function(i) {
      c(tol = callr::r(one_run, list(n, "tol", alternative, lib))[["time"]],
        decision = callr::r(one_run, list(n, "decision", alternative, lib))[["time"]])
    }, c(tol = 0, decision = 0)))
    med <- apply(times, 2L, stats::median)
    rows[[length(rows) + 1L]] <- data.frame(
      alternative = alternative, sets = format(n, big.mark = ",", scientific = FALSE),
      tol_s = sprintf("%.3f", med[["tol"]]),
      decision_s = sprintf("%.3f", med[["decision"]]),
      ratio = sprintf("%.2f", med[["decision"]] / med[["tol"]]),
      ratio_range = sprintf("%.2f to %.2f", min(times[, "decision"] / times[, "tol"]),
                            max(times[, "decision"] / times[, "tol"])))
    message(alternative, " ", n, " done")
  }
}
table <- do.call(rbind, rows)

report <- c(
  "# What a rule's own work costs", "",
  sprintf("Written by `make rule-cost` (bench/rules.R) on %s, in %.0f s, R %s.",
          format(Sys.Date()), proc.time()[["elapsed"]] - started, getRversion()), "",
  paste("Each run is the first in a fresh R session, so computing the boundaries is",
        "counted; a statistic that costs next to nothing (`runif(1)`), at p =",
        "alpha = 0.05, so that every run uses all its sets. Medians of",
        sprintf("%d rounds, seconds of the whole `seq_pvalue()` call; `ratio` is", rounds),
        "the decision rule's median time over the tolerance rule's (`tol = 0`) on the",
        "same sets, and `ratio_range` the range of the ratio within a round.",
        "The machine's timings vary by tens of per cent from run to run;",
        "`bench/RULES-instructions.md` counts instructions instead.",
        "The decision rule's spending boundaries for the default alpha and risk",
        "come with the package; past 10^5 sets it goes on with the confidence",
        "sequence, computed on a grid. A two-sided decision uses the sequence",
        "throughout."), "",
  md_table(table)
)
write_report(report, "RULES.md")
