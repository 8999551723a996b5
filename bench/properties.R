# Statistical properties of the package's rules and schedule, by simulation:
# what the tests cannot assert without running thousands of runs. Writes
# bench/PROPERTIES.md. Run from the repository root with the package
# installed: make properties.
suppressPackageStartupMessages(library(molvane))
ns <- asNamespace("molvane")
started <- proc.time()[["elapsed"]]

source(file.path("bench", "md.R"))

# 1. Besag and Clifford's rule is valid: with the observed value drawn like
# the references, P(p <= alpha) <= alpha. h = 5, at most 400 sets.
set.seed(6)
reps <- 3000L
p_null <- vapply(seq_len(reps), function(i) {
  seq_pvalue(function() rnorm(1), function(x) x, rnorm(1),
             rule = "exceedances", h = 5, max_samples = 400)$p.value
}, 0)
# The share of null p-values at or below alpha, its standard error under
# the bound, and whether it is within 3 of them of alpha.
validity_table <- function(p) {
  do.call(rbind, lapply(c(0.01, 0.05, 0.1, 0.5), function(alpha) {
    rate <- mean(p <= alpha)
    se <- sqrt(alpha * (1 - alpha) / length(p))
    data.frame(alpha = alpha, rate = sprintf("%.4f", rate), se = sprintf("%.4f", se),
               within = if (rate <= alpha + 3 * se) "yes" else "NO")
  }))
}
validity <- validity_table(p_null)

# 2. Both rules against the exact permutation p-value of a small two-sample
# test (all 252 splits of 10 observations), ties counted as "include"
# counts them: the exceedance rule at h = 400 should be within a few
# relative standard errors, and the tolerance rule's interval should cover
# the exact value.
x <- c(1.2, 3.4, 0.7, 2.9, 5.1, 0.3, 4.4, 2.2, 3.9, 1.8)
stat <- function(g) mean(x[g]) - mean(x[!g])
observed <- stat(c(rep(TRUE, 5), rep(FALSE, 5)))
splits <- utils::combn(10, 5)
all_stats <- apply(splits, 2L, function(i) stat(seq_len(10) %in% i))
exact <- mean(all_stats >= observed - 1e-12)
gen <- function() sample(rep(c(TRUE, FALSE), each = 5))
agreement <- do.call(rbind, lapply(1:20, function(r) {
  set.seed(100 + r)
  by_h <- seq_pvalue(gen, stat, observed, ties = "include", rule = "exceedances",
                     h = 400, max_samples = 1e6)
  set.seed(200 + r)
  by_tol <- seq_pvalue(gen, stat, observed, ties = "include", tol = 1e-6,
                       max_samples = 1e6)
  data.frame(h_relative_error = by_h$p.value / exact - 1,
             tol_covers = exact >= by_tol$p_interval[[1]] &&
               exact <= by_tol$p_interval[[2]])
}))

# 3. The piece schedule on exceedance sequences (p = 0.0386, tol = 1e-5,
# 20000 sets): how many pieces a chunked run needs and how much it computes
# past the stop.
simulate <- function(p, tol, n) {
  hits <- runif(n) < p
  rule <- ns$tol_rule(tol)
  done <- 0
  chunks <- 0L
  repeat {
    done <- done + ns$next_size(rule, done, sum(hits[seq_len(done)]), n - done)
    chunks <- chunks + 1L
    outcome <- rule$decide(hits[seq_len(done)])
    if (outcome$early_stop || done >= n) break
  }
  c(chunks = chunks, waste = (done - outcome$counted) / outcome$counted)
}
set.seed(4)
schedule <- replicate(300, simulate(0.0386, 1e-5, 20000))

# 4. The exceedance rule's estimate on the sleep test (difference in means,
# one-sided), against the exact p-value from all 184,756 splits: the mean
# of h / k and of (h - 1) / (k - 1) over 200 runs at h = 10.
sx <- sleep$extra
sg <- sleep$group == "2"
sleep_stat <- function(l) mean(sx[l]) - mean(sx[!l])
sleep_obs <- sleep_stat(sg)
all_splits <- utils::combn(20, 10)
sums <- colSums(matrix(sx[all_splits], 10))
split_stats <- (2 * sums - sum(sx)) / 10
# Ties are left out as the run leaves them out: within 100 machine epsilons.
sleep_exact <- mean(split_stats > sleep_obs + 100 * .Machine$double.eps * abs(sleep_obs))
bias_runs <- vapply(1:200, function(seed) {
  set.seed(seed)
  res <- seq_pvalue(function() sample(sg), sleep_stat, sleep_obs,
                    rule = "exceedances", h = 10, ties = "exclude")
  c(p_value = res$p.value, p_estimate = res$p_estimate)
}, c(p_value = 0, p_estimate = 0))

# 5. Missing statistics: the sleep test with a statistic that is NA for a
# fifth of the sets, at random; the mean estimate over 200 runs of the
# tolerance rule, against the exact p-value.
sometimes_missing <- function(l) if (runif(1) < 0.2) NA_real_ else sleep_stat(l)
missing_runs <- vapply(1:200, function(seed) {
  set.seed(seed)
  res <- suppressWarnings(seq_pvalue(function() sample(sg), sometimes_missing,
                                     sleep_obs, tol = 1e-5, ties = "exclude"))
  c(p_estimate = res$p_estimate, missing = res$missing / res$evaluations)
}, c(p_estimate = 0, missing = 0))

# 6. Two-sided p-values: the rank sum of the sleep data's second group,
# positive for every split, against the exact two-sided p-value (twice the
# smaller tail from all 184,756 splits, ties counted); 200 runs of each
# rule, and the |T| comparison the package made before (the upper tail
# alone here). Then the two-sided exceedance rule under the null.
ranks <- rank(sx)
rank_sum <- function(l) sum(ranks[l])
rank_obs <- rank_sum(sg)
rank_sums <- colSums(matrix(ranks[all_splits], 10))
rank_exact <- min(1, 2 * min(mean(rank_sums >= rank_obs - 1e-9),
                             mean(rank_sums <= rank_obs + 1e-9)))
two_runs <- vapply(1:200, function(seed) {
  set.seed(seed)
  by_tol <- seq_pvalue(function() sample(sg), rank_sum, rank_obs, tol = 1e-5,
                       alternative = "two.sided", ties = "include")
  set.seed(seed)
  by_h <- seq_pvalue(function() sample(sg), rank_sum, rank_obs,
                     alternative = "two.sided", ties = "include",
                     rule = "exceedances", h = 10)
  set.seed(seed)
  absolute <- seq_pvalue(function() sample(sg), function(l) abs(rank_sum(l)),
                         abs(rank_obs), tol = 1e-5, ties = "include")
  c(tol_p = by_tol$p.value, tol_estimate = by_tol$p_estimate,
    tol_covers = by_tol$p_interval[[1]] <= rank_exact &&
      rank_exact <= by_tol$p_interval[[2]],
    h_p = by_h$p.value, h_estimate = by_h$p_estimate,
    h_sets = by_h$evaluations, absolute_p = absolute$p.value)
}, numeric(7))
set.seed(8)
p_two_null <- vapply(seq_len(reps), function(i) {
  seq_pvalue(function() rnorm(1), function(x) x, rnorm(1), alternative = "two.sided",
             rule = "exceedances", h = 5, max_samples = 400)$p.value
}, 0)
two_validity <- validity_table(p_two_null)

elapsed <- proc.time()[["elapsed"]] - started
report <- c(
  "# Statistical properties", "",
  sprintf("Written by `make properties` (bench/properties.R) on %s, in %.0f s.",
          format(Sys.time(), "%Y-%m-%d"), elapsed), "",
  "## Besag and Clifford's rule is valid under the null", "",
  sprintf(paste("%d runs with the observed value drawn like the reference",
                "statistics (standard normal), `h = 5`, `max_samples = 400`:",
                "the share of p-values at or below alpha, its standard error",
                "under the bound, and whether it is within 3 of them of alpha."),
          reps), "",
  md_table(validity), "",
  "## Both rules against the exact permutation p-value", "",
  sprintf(paste("A two-sample test on 10 observations, exact p = %.5f from all",
                "252 splits; 20 runs of each rule with `ties = \"include\"`.",
                "Exceedance rule at `h = 400`: relative error of the p-value",
                "median %.3f, largest %.3f (its relative standard error is",
                "%.3f). Tolerance rule at `tol = 1e-6`: the 95%% interval",
                "covered the exact value in %d of 20 runs."),
          exact, median(abs(agreement$h_relative_error)),
          max(abs(agreement$h_relative_error)), sqrt((1 - exact) / 400),
          sum(agreement$tol_covers)), "",
  "## Pieces and waste of the chunked engine", "",
  sprintf(paste("300 exceedance sequences, p = 0.0386, `tol = 1e-5`, 20000",
                "sets: pieces median %g (range %g to %g); computed past the",
                "stop median %.1f%%, 90th percentile %.1f%%, largest %.1f%%."),
          median(schedule["chunks", ]), min(schedule["chunks", ]),
          max(schedule["chunks", ]), 100 * median(schedule["waste", ]),
          100 * quantile(schedule["waste", ], 0.9), 100 * max(schedule["waste", ])),
  "",
  "## The exceedance rule's estimate", "",
  sprintf(paste("The sleep test (difference in means, drug 2 above drug 1),",
                "exact p = %.5f from all 184,756 splits; 200 runs at `h = 10`.",
                "Mean of the p-value h / k: %.5f, %.3f times the exact value",
                "(it is the valid p-value, not an unbiased estimate); mean of",
                "the estimate (h - 1) / (k - 1): %.5f, %.3f times it."),
          sleep_exact, mean(bias_runs["p_value", ]),
          mean(bias_runs["p_value", ]) / sleep_exact,
          mean(bias_runs["p_estimate", ]),
          mean(bias_runs["p_estimate", ]) / sleep_exact),
  "",
  "## Missing statistics", "",
  sprintf(paste("The sleep test with a statistic that is NA for a fifth of the",
                "sets (%.1f%% on average), 200 runs of the tolerance rule:",
                "mean estimate %.5f against the exact %.5f. Missing statistics",
                "are left out of both counts; counted as not extreme, as they",
                "were before, they pulled the mean down to about 0.031."),
          100 * mean(missing_runs["missing", ]), mean(missing_runs["p_estimate", ]),
          sleep_exact),
  "",
  "## Two-sided p-values", "",
  sprintf(paste("The rank sum of the sleep data's second group (positive for",
                "every split), `ties = \"include\"`, exact two-sided p = %.5f",
                "(twice the smaller tail, from all 184,756 splits); 200 runs.",
                "Tolerance rule: mean p-value %.5f, mean estimate %.5f, the",
                "95%% interval covered the exact value in %d of 200 runs.",
                "Exceedance rule at `h = 10` (until the smaller tail has 10):",
                "mean p-value %.5f, mean estimate %.5f (%.3f times the exact",
                "value), median %g sets. The |T| comparison, as the package",
                "made it before: mean p-value %.5f, the upper tail alone."),
          rank_exact, mean(two_runs["tol_p", ]), mean(two_runs["tol_estimate", ]),
          sum(two_runs["tol_covers", ]), mean(two_runs["h_p", ]),
          mean(two_runs["h_estimate", ]), mean(two_runs["h_estimate", ]) / rank_exact,
          median(two_runs["h_sets", ]), mean(two_runs["absolute_p", ])), "",
  sprintf(paste("The two-sided exceedance rule under the null: %d runs as in",
                "the first section (`h = 5`, at most 400 sets), the share of",
                "p-values at or below alpha:"), reps), "",
  md_table(two_validity),
  ""
)
write_report(report, "PROPERTIES.md")
