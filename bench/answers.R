# Time to an answer: molvane's default run against coin's approximate()
# default and chisq.test(simulate.p.value = TRUE)'s, on tests whose true p is
# known by construction. The two-group tests have 0/1 responses, so that the
# sum of the first group's responses is hypergeometric under permutation and
# the exact p-value is phyper()'s; the 2 x 3 tables' exact p-values come from
# enumerating every table with their margins. Each case runs in `rounds`
# rounds on seeds 1, 2, ..., each method in turn; the table gives the median
# time and sets, and how many rounds gave the right answer at 0.05.
# Writes bench/ANSWERS.md. Run from the repository root: make answers.
suppressPackageStartupMessages({
  library(molvane)
  library(coin)
})
source(file.path("bench", "md.R"))
started <- proc.time()[["elapsed"]]
rounds <- 3L
alpha <- 0.05

# A two-group design of n observations, half in each group, with `ones` ones
# in all, and the first group's count of ones chosen so that the exact
# one-sided p-value (at or above, ties counted) is nearest `target`.
two_group <- function(n, target) {
  half <- n / 2
  ones <- half
  counts <- 0:half
  exact <- stats::phyper(counts - 1, ones, n - ones, half, lower.tail = FALSE)
  s <- counts[[which.min(abs(log(exact / target)))]]
  y <- c(rep(1, s), rep(0, half - s), rep(1, ones - s), rep(0, half - (ones - s)))
  g <- rep(c(TRUE, FALSE), each = half)
  list(y = y, g = g, exact = exact[[s + 1L]])
}

# The exact p-value of the chi-square statistic of a 2 x 3 table, over every
# table with its margins, each with its hypergeometric chance.
table_exact <- function(tab) {
  r <- rowSums(tab)
  cc <- colSums(tab)
  n <- sum(tab)
  expected <- outer(r, cc) / n
  chisq <- function(t) sum((t - expected)^2 / expected)
  observed <- chisq(tab)
  p <- 0
  for (a in 0:cc[[1]]) for (b in 0:cc[[2]]) {
    c3 <- r[[1]] - a - b
    if (c3 < 0 || c3 > cc[[3]]) next
    t <- rbind(c(a, b, c3), cc - c(a, b, c3))
    chance <- exp(sum(lchoose(cc, t[1, ])) - lchoose(n, r[[1]]))
    if (chisq(t) >= observed * (1 - 1e-7)) p <- p + chance
  }
  list(p = p, chisq = chisq, observed = observed)
}

timed <- function(expr) {
  t <- system.time(value <- force(expr))[["elapsed"]]
  list(time = t, value = value)
}

run_two_group <- function(n, target) {
  d <- two_group(n, target)
  y <- d$y
  g <- d$g
  half <- n / 2
  stat <- function(labels) colSums(y * labels) / half - colSums(y * !labels) / half
  observed <- drop(stat(matrix(g)))
  truth <- d$exact <= alpha
  rows <- lapply(seq_len(rounds), function(seed) {
    set.seed(seed)
    m <- timed(suppressWarnings(seq_pvalue(permute_labels(g), stat, observed,
                                           vectorized = TRUE)))
    set.seed(seed)
    df <- data.frame(y = y, g = factor(ifelse(g, "a", "b"), levels = c("a", "b")))
    co <- timed(pvalue(oneway_test(y ~ g, data = df, alternative = "greater",
                                   distribution = approximate())))
    data.frame(
      method = c("molvane default", "coin approximate()"),
      time = c(m$time, co$time),
      sets = c(m$value$evaluations, 10000L),
      answer = c(m$value$decision,
                 if (co$value[[1]] <= alpha) "p <= alpha" else "p > alpha"),
      stringsAsFactors = FALSE)
  })
  summarise(rows, sprintf("two groups, n = %s, p near %g", format(n, big.mark = ","), target),
            d$exact, truth)
}

run_table <- function(tab) {
  e <- table_exact(tab)
  truth <- e$p <= alpha
  rows <- lapply(seq_len(rounds), function(seed) {
    set.seed(seed)
    m <- timed(suppressWarnings(seq_pvalue(fixed_margins(tab), function(ts) vapply(ts, e$chisq, 0),
                                           e$observed, vectorized = TRUE)))
    set.seed(seed)
    ch <- timed(suppressWarnings(stats::chisq.test(tab, simulate.p.value = TRUE)$p.value))
    data.frame(
      method = c("molvane default", "chisq.test(simulate.p.value = TRUE)"),
      time = c(m$time, ch$time),
      sets = c(m$value$evaluations, 2000L),
      answer = c(m$value$decision, if (ch$value <= alpha) "p <= alpha" else "p > alpha"),
      stringsAsFactors = FALSE)
  })
  summarise(rows, sprintf("2 x 3 table, %d counts, p near %s", sum(tab),
                          if (e$p < 1e-4) "0 (below 1e-4)" else "0.05"), e$p, truth)
}

summarise <- function(rows, case, exact, truth) {
  all <- do.call(rbind, rows)
  right <- if (truth) "p <= alpha" else "p > alpha"
  do.call(rbind, lapply(split(all, factor(all$method, unique(all$method))), function(r) {
    data.frame(case = case, exact_p = signif(exact, 3), method = r$method[[1]],
               time_s = sprintf("%.3f", stats::median(r$time)),
               sets = format(stats::median(r$sets), big.mark = ","),
               answers = paste(sort(unique(r$answer)), collapse = " / "),
               right = sprintf("%d of %d", sum(r$answer == right), nrow(r)),
               undecided = sum(r$answer == "undecided"))
  }))
}

cases <- list()
for (n in c(20, 200, 2000, 20000)) {
  for (target in c(0.005, 0.05, 0.5)) {
    cases[[length(cases) + 1L]] <- run_two_group(n, target)
    message(sprintf("n = %d, p near %g done", n, target))
  }
}
cases[[length(cases) + 1L]] <- run_table(matrix(c(11, 3, 7, 12, 8, 4), 2))
cases[[length(cases) + 1L]] <- run_table(matrix(c(20, 3, 4, 15, 5, 19), 2))
table <- do.call(rbind, cases)
rownames(table) <- NULL

# Per case, molvane's time over the other method's.
ratio <- vapply(split(table, factor(table$case, unique(table$case)))[unique(table$case)],
                function(r) {
                  t <- as.numeric(r$time_s)
                  sprintf("%.2f", t[[1]] / t[[2]])
                }, "")

report <- c(
  "# Time to an answer", "",
  sprintf("Written by `make answers` (bench/answers.R) on %s, in %.0f s, R %s, coin %s.",
          format(Sys.Date()), proc.time()[["elapsed"]] - started,
          getRversion(), packageVersion("coin")), "",
  paste("The question is whether p <= 0.05. molvane's default is `seq_pvalue()` with",
        "its defaults (the decision rule at alpha = 0.05 with risk 1e-3, ties",
        "counted, at most 1e5 sets), batched with `permute_labels()` or",
        "`fixed_margins()`; coin's default is `approximate()`, 10,000",
        "resamples; `chisq.test()`'s is B = 2000. The true p is exact: phyper()",
        "for the 0/1 responses of the two-group tests (half the observations in",
        "each group, half of them ones), and an enumeration of every table",
        "with the same margins for the 2 x 3 tables. Medians of",
        sprintf("%d rounds (seeds 1 to %d); `right` counts the rounds whose answer", rounds, rounds),
        "is the exact p's, and an undecided run is not right."), "",
  md_table(table), "",
  "molvane's time over the other method's, per case:", "",
  md_table(data.frame(case = names(ratio), ratio = unname(ratio)))
)
write_report(report, "ANSWERS.md")
