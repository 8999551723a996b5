# Eight tests a user of coin and base R runs every week, each as one call
# of seq_test(): the p-value against a reference (coin's approximate test at
# 2 x 10^5 resamples, or a simulated chisq.test() at as many), the default
# run's time against coin's default (approximate(), 10^4 resamples), and
# fixed(1e4) against coin at equal resamples. Medians of rounds that rotate
# the order of the methods. Writes bench/TESTS.md. Run from the repository
# root with the package installed: make tests.
suppressPackageStartupMessages(library(molvane))
source(file.path("bench", "md.R"))
rounds <- as.integer(Sys.getenv("MOLVANE_BENCH_ROUNDS", "5"))

set.seed(20270104)
two <- data.frame(y = c(rnorm(50), rnorm(50, 0.45)), g = factor(rep(c("a", "b"), each = 50)))
skew <- data.frame(y = c(rexp(50), rexp(50) * 1.6), g = factor(rep(c("a", "b"), each = 50)))
pairs <- data.frame(y = c(rnorm(30), rnorm(30, 0.2)), when = factor(rep(c("pre", "post"), each = 30)),
                    id = factor(rep(1:30, 2)))
pairs$y[31:60] <- pairs$y[1:30] * 0.7 + pairs$y[31:60]
k4 <- data.frame(y = rnorm(100) + rep(c(0, 0.1, 0.2, 0.5), each = 25),
                 g = factor(rep(c("p", "q", "r", "s"), each = 25)))
corr <- data.frame(x = rexp(100))
corr$y <- 0.2 * corr$x + rnorm(100)
tab <- as.table(matrix(c(20, 15, 10, 5, 18, 22, 17, 13, 12, 20, 25, 23), 3,
                       dimnames = list(a = c("a1", "a2", "a3"), b = paste0("b", 1:4))))
blocked <- data.frame(y = rnorm(200) + rep(rnorm(10, sd = 2), each = 20),
                      g = factor(rep(c("c", "t"), 100)), b = factor(rep(1:10, each = 20)))
blocked$y[blocked$g == "t"] <- blocked$y[blocked$g == "t"] + 0.3
features <- matrix(rnorm(40 * 2000), 40)
features[1:20, 1:100] <- features[1:20, 1:100] + 1.2
fg <- factor(rep(c("a", "b"), each = 20))

A <- function(B) coin::approximate(nresample = B)
tests <- list(
  `two samples, difference in means (n = 100)` = list(
    ours = function(rule) seq_test(y ~ g, data = two, rule = rule),
    coin = function(B) coin::oneway_test(y ~ g, data = two, distribution = A(B))),
  `Wilcoxon rank sum (n = 100, skewed)` = list(
    ours = function(rule) seq_test(y ~ g, data = skew, statistic = "rank", rule = rule),
    coin = function(B) coin::wilcox_test(y ~ g, data = skew, distribution = A(B))),
  `paired, mean difference (30 pairs)` = list(
    ours = function(rule) seq_test(y ~ when | id, data = pairs, rule = rule),
    coin = function(B) coin::symmetry_test(y ~ when | id, data = pairs, distribution = A(B))),
  `k samples, between-group SS (4 x 25)` = list(
    ours = function(rule) seq_test(y ~ g, data = k4, rule = rule),
    coin = function(B) coin::oneway_test(y ~ g, data = k4, distribution = A(B),
                                         teststat = "quadratic")),
  `Spearman's correlation (n = 100, skewed x)` = list(
    ours = function(rule) seq_test(y ~ x, data = corr, statistic = "spearman", rule = rule),
    coin = function(B) coin::spearman_test(y ~ x, data = corr, distribution = A(B))),
  `3 x 4 table, chi-squared (N = 220)` = list(
    ours = function(rule) seq_test(tab, rule = rule),
    coin = function(B) coin::chisq_test(tab, distribution = A(B))),
  `blocked, 10 blocks of 20` = list(
    ours = function(rule) seq_test(y ~ g | b, data = blocked, rule = rule),
    coin = function(B) coin::oneway_test(y ~ g | b, data = blocked, distribution = A(B))),
  `2,000 features, 20 + 20, discoveries` = list(
    ours = function(rule) seq_test(features ~ fg, rule = rule),
    coin = NULL)
)

p_of <- function(res) if (inherits(res, "seq_pvalue_many")) NA_real_ else unname(res$p.value)
time_of <- function(f) {
  gc()
  system.time(f())[["elapsed"]]
}

# The reference p-values, once: coin at 2 x 10^5 resamples.
set.seed(1)
reference <- vapply(tests, function(t) {
  if (is.null(t$coin)) NA_real_ else as.numeric(coin::pvalue(t$coin(2e5)))
}, 0)

methods <- c("default", "coin default", "fixed(1e4)", "coin 1e4")
times <- array(NA_real_, c(rounds, length(tests), length(methods)),
               dimnames = list(NULL, names(tests), methods))
pvals <- times
for (r in seq_len(rounds)) {
  order <- (seq_along(methods) + r - 2L) %% length(methods) + 1L
  for (name in names(tests)) {
    t <- tests[[name]]
    # A first run of each warms its code up, as a session's earlier tests would.
    if (r == 1L) {
      invisible(t$ours(fixed(1000)))
      if (!is.null(t$coin)) invisible(t$coin(1000))
    }
    for (j in order) {
      m <- methods[[j]]
      if (is.null(t$coin) && startsWith(m, "coin")) next
      set.seed(100 * r + j)
      got <- NULL
      elapsed <- time_of(function() {
        got <<- switch(m, default = t$ours(NULL), `coin default` = t$coin(1e4),
                       `fixed(1e4)` = t$ours(fixed(1e4)), `coin 1e4` = t$coin(1e4))
      })
      times[r, name, m] <- elapsed
      pvals[r, name, m] <- if (startsWith(m, "coin")) as.numeric(coin::pvalue(got)) else p_of(got)
    }
  }
}
med <- apply(times, c(2, 3), stats::median)
pm <- apply(pvals, c(2, 3), stats::median)
# The discoveries of the 2,000 features, against a fixed 10^4 with BH.
set.seed(5)
found <- seq_test(features ~ fg)
fixed_run <- seq_test(features ~ fg, rule = fixed(1e4))
fixed_found <- sum(stats::p.adjust(fixed_run$p.value, "BH") <= 0.05)

fmt_s <- function(s) ifelse(is.na(s), "", ifelse(s < 1, sprintf("%.1f ms", 1e3 * s),
                                                 sprintf("%.2f s", s)))
fmt_p <- function(p) ifelse(is.na(p), "", sprintf("%.4f", p))
rows <- data.frame(
  test = names(tests),
  `reference p` = fmt_p(reference),
  `default p` = fmt_p(pm[, "default"]),
  `fixed(1e4) p` = fmt_p(pm[, "fixed(1e4)"]),
  default = fmt_s(med[, "default"]),
  `coin default` = fmt_s(med[, "coin default"]),
  `default / coin` = ifelse(is.na(med[, "coin default"]), "",
                            sprintf("%.2f", med[, "default"] / med[, "coin default"])),
  `fixed(1e4)` = fmt_s(med[, "fixed(1e4)"]),
  `coin 1e4` = fmt_s(med[, "coin 1e4"]),
  `fixed / coin` = ifelse(is.na(med[, "coin 1e4"]), "",
                          sprintf("%.2f", med[, "fixed(1e4)"] / med[, "coin 1e4"])),
  check.names = FALSE)
report <- c(
  "# Eight common tests in one call", "",
  "Written by `make tests` (bench/tests.R). Each test is one call of `seq_test()`;",
  "\"reference p\" is coin's `approximate(nresample = 2e5)`. \"default\" is",
  "`seq_test()` at its defaults (the decision rule for one hypothesis, which",
  "stops once p's side of 0.05 is settled; the discoveries for many), against",
  "coin's default of 10,000 resamples; `fixed(1e4)` against coin at equal",
  "resamples, every one of them used. The p-values are medians over the rounds",
  "(of their own draws); the default's is the p at its stop. Times are medians",
  sprintf("of %d rounds that rotate the order of the methods, after a first run of", rounds),
  "each.", "",
  sprintf("R: %s; molvane %s; coin %s; run on %s", R.version.string, packageVersion("molvane"),
          packageVersion("coin"), format(Sys.Date())), "",
  md_table(rows), "",
  sprintf(paste("The 2,000 features: the default discoveries rejected %d (BH at 0.05 on",
                "their Besag-Clifford p-values); a fixed 10,000 with BH rejected %d; 100 are",
                "shifted."), sum(found$decision == "rejected"), fixed_found))
write_report(report, "TESTS.md")
