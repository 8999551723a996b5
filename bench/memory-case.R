# One case of bench/memory.R, in a process of its own so that its peak
# memory (measured from outside by /usr/bin/time) is its own. Arguments: the
# case ("many", "fixed", "single" or "baseline"), its size and its variant.
# Prints one line: elapsed seconds, sets computed, and the case's answer.
args <- commandArgs(trailingOnly = TRUE)
case <- args[[1]]
size <- as.numeric(args[[2]])
variant <- args[[3]]
suppressPackageStartupMessages(library(molvane))
computed <- function(res) if (is.null(res$computed)) res$sets else res$computed

if (case %in% c("many", "fixed", "baseline")) {
  # 5,000 features, 20 + 20 samples, the first 10% shifted by 1 sd.
  set.seed(2025)
  m <- 5000L
  n1 <- 20L
  y <- matrix(rnorm(m * 2 * n1), m)
  shifted <- seq_len(m / 10)
  y[shifted, seq_len(n1)] <- y[shifted, seq_len(n1)] + 1
  g <- rep(c(TRUE, FALSE), each = n1)
  weights <- function(B) B / n1 - (!B) / n1
  diff_all <- function(B) t(y %*% weights(B))
  diff_active <- function(B, active) t(y[active, , drop = FALSE] %*% weights(B))
  observed <- drop(diff_all(matrix(g)))
  shuffles <- function(n) replicate(n, sample(g))
  set.seed(1)
  began <- proc.time()[["elapsed"]]
  answer <- if (case == "baseline") {
    invisible(diff_all(shuffles(10)))
    list(computed = 0, what = "")
  } else if (case == "many") {
    res <- seq_pvalue(shuffles, if (variant == "active") diff_active else diff_all, observed,
                      alternative = "two.sided", vectorized = TRUE, max_samples = size)
    list(computed = computed(res),
         what = sprintf("%d rejected, %d undecided", sum(res$decision == "rejected"),
                        sum(res$decision == "undecided")))
  } else {
    # Fixed B by hand, in chunks of 1,000 shuffles: both tails' counts,
    # then BH on the two-sided p-values.
    lower <- upper <- numeric(m)
    for (i in seq_len(size / 1000)) {
      v <- diff_all(shuffles(1000))
      upper <- upper + colSums(v >= rep(observed, each = 1000))
      lower <- lower + colSums(v <= rep(observed, each = 1000))
    }
    p <- pmin(1, 2 * (pmin(lower, upper) + 1) / (size + 1))
    list(computed = size, what = sprintf("%d rejected", sum(stats::p.adjust(p, "BH") <= 0.05)))
  }
} else {
  # One hypothesis, batched: a difference in group sums for n samples, the
  # labels from permute_labels(), the observed value at the null's centre
  # (p about 0.5).
  set.seed(2025)
  n <- size
  x <- rnorm(n)
  g <- rep(c(TRUE, FALSE), each = n / 2)
  stat <- function(L) drop(crossprod(x, L))
  tol <- as.numeric(variant)
  set.seed(1)
  began <- proc.time()[["elapsed"]]
  res <- seq_pvalue(permute_labels(g), stat, sum(x) / 2, tol = tol, vectorized = TRUE,
                    max_samples = 1e5)
  answer <- list(computed = computed(res), what = sprintf("p = %.4f", res$p.value))
}
cat(sprintf("%.1f\t%d\t%s\n", proc.time()[["elapsed"]] - began, as.integer(answer$computed),
            answer$what))
