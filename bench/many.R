# Many hypotheses from the same reference sets: a simulated expression
# study (2,000 features, 20 + 20 samples, 5% true effects), the statistic a
# difference of means for all features at once, one matrix product per
# batch. Side by side: one run of the multiple-testing decision (BH at 0.05,
# risk 1e-3); separate seq_pvalue() runs per feature (timed on 100 features
# and scaled to 2,000); one fixed set of 10,000 permutations with BH, as a
# user writes it by hand; and a reference from 10^6 permutations. Writes
# bench/MANY.md, with the memory tables of bench/memory.R. Run from the
# repository root: make many (MOLVANE_BEFORE_LIB names another version to
# measure beside this one).
suppressPackageStartupMessages(library(molvane))
started <- proc.time()[["elapsed"]]
source(file.path("bench", "md.R"))

set.seed(2024)
m <- 2000L
n1 <- 20L
y <- matrix(rnorm(m * 2 * n1), m)
effects <- seq_len(m * 0.05)
y[effects, seq_len(n1)] <- y[effects, seq_len(n1)] + 1.2
g <- rep(c(TRUE, FALSE), each = n1)
# The difference of means of every feature for a batch of label vectors
# (the columns of B): a row per set, a column per feature.
diff_batch <- function(B) t(y %*% (B / n1 - (!B) / n1))
observed <- drop(diff_batch(matrix(g)))
shuffles <- function(n) replicate(n, sample(g))

# The reference: 10^6 permutations, two-sided (twice the smaller tail).
reference_counts <- function(total, block = 10000L) {
  lower <- upper <- numeric(m)
  for (i in seq_len(total / block)) {
    v <- diff_batch(shuffles(block))
    upper <- upper + colSums(sweep(v, 2L, observed, ">="))
    lower <- lower + colSums(sweep(v, 2L, observed, "<="))
  }
  pmin(1, 2 * (pmin(lower, upper) + 1) / (total + 1))
}
set.seed(1)
reference_time <- system.time(p_reference <- reference_counts(1e6))[["elapsed"]]
bh_reference <- stats::p.adjust(p_reference, "BH") <= 0.05
# A reference decision is clear of the threshold when its p-value is more
# than 20% from the BH cut-off (the largest p-value rejected).
cutoff <- max(p_reference[bh_reference])
clear <- abs(p_reference - cutoff) > 0.2 * cutoff

set.seed(2)
fixed_time <- system.time(p_fixed <- reference_counts(1e4))[["elapsed"]]
bh_fixed <- stats::p.adjust(p_fixed, "BH") <= 0.05

set.seed(3)
one_time <- system.time(
  one <- seq_pvalue(shuffles, diff_batch, observed, alternative = "two.sided",
                    ties = "include", vectorized = TRUE)
)[["elapsed"]]
one_rejected <- one$decision == "rejected"
one_undecided <- one$decision == "undecided"
# The same run held to the fixed run's 10,000 sets.
set.seed(3)
capped_time <- system.time(
  capped <- seq_pvalue(shuffles, diff_batch, observed, alternative = "two.sided",
                       ties = "include", vectorized = TRUE, max_samples = 1e4)
)[["elapsed"]]
capped_rejected <- capped$decision == "rejected"
capped_undecided <- capped$decision == "undecided"

# Separate runs, one per feature (the default decision rule, in batches),
# on 100 features drawn at random, scaled to 2,000.
set.seed(4)
some <- sort(sample(m, 100L))
separate_sets <- 0
separate_time <- system.time(for (j in some) {
  yj <- y[j, ]
  res <- seq_pvalue(shuffles, function(B) drop(yj %*% (B / n1 - (!B) / n1)), observed[[j]],
                    alternative = "two.sided", ties = "include", vectorized = TRUE)
  separate_sets <- separate_sets + res$computed
})[["elapsed"]] * m / 100

differ <- function(decision) sum(decision != bh_reference)
differ_clear <- function(decision) sum((decision != bh_reference)[clear])
table <- data.frame(
  method = c("one run, rule = \"decision\" (BH, risk 1e-3)",
             "the same, `max_samples = 1e4`",
             "2,000 separate runs, the default rule each (scaled from 100)",
             "10,000 fixed permutations + BH",
             "reference: 10^6 permutations + BH"),
  time_s = sprintf("%.1f", c(one_time, capped_time, separate_time, fixed_time, reference_time)),
  sets = trimws(format(c(one$computed, capped$computed, round(separate_sets * m / 100), 1e4, 1e6),
                       big.mark = ",", scientific = FALSE)),
  rejected = c(sum(one_rejected), sum(capped_rejected), NA, sum(bh_fixed), sum(bh_reference)),
  differ = c(sprintf("%d (+ %d undecided)", sum((one_rejected != bh_reference)[!one_undecided]),
                     sum(one_undecided)),
             sprintf("%d (+ %d undecided)", sum((capped_rejected != bh_reference)[!capped_undecided]),
                     sum(capped_undecided)), "", differ(bh_fixed), "0"),
  differ_where_clear = c(sum((one_rejected != bh_reference)[clear & !one_undecided]),
                         sum((capped_rejected != bh_reference)[clear & !capped_undecided]), "",
                         differ_clear(bh_fixed), "0")
)
elapsed <- proc.time()[["elapsed"]] - started
report <- c(
  "# Many hypotheses from the same reference sets", "",
  sprintf("Written by `make many` (bench/many.R) on %s, in %.0f s.",
          format(Sys.time(), "%Y-%m-%d"), elapsed), "",
  sprintf(paste("A simulated expression study: %d features, %d + %d samples, the",
                "first 5%% shifted by 1.2 standard deviations; two-sided",
                "difference of means, ties counted. BH at 0.05 on the",
                "reference's p-values rejects %d; %d of the %d hypotheses lie",
                "within 20%% of its cut-off (%.2e) and are not clear of it.",
                "`differ` counts decisions that differ from the reference's",
                "(undecided hypotheses apart)."),
          m, n1, n1, sum(bh_reference), sum(!clear), m, cutoff), "",
  md_table(table), ""
)
source(file.path("bench", "memory.R"))
# bench/discoveries.R writes a section of its own; it stays.
write_report(c(report, memory_report,
               kept_section("MANY.md", "## Discoveries against the known truth")), "MANY.md")
