# The generators for common designs at 2,000 observations: making 10,000
# sets against what a user would write, and a whole test against coin's
# approximate test at equal resamples. Writes bench/DESIGNS.md. Run from the
# repository root with the package installed: make designs.
suppressPackageStartupMessages({
  library(molvane)
  library(bench)
})
source(file.path("bench", "md.R"))

set.seed(20261224)
N <- 2000L
m <- 1000L
n <- 10000L
x <- rnorm(N) + rep(c(0, 0.08), each = m)
g <- rep(c(FALSE, TRUE), each = m)
strata <- rep(1:20, length.out = N)
d <- rnorm(N, 0.03)
mf <- data.frame(y = rnorm(N), z = rnorm(N))
fit <- lm(y ~ z, data = mf)
tab <- matrix(c(300, 200, 500, 250, 400, 350), 2)

# The README's earlier generator: a partial Fisher-Yates shuffle over an
# index matrix, for all columns at once.
fisher_yates <- function(n) {
  idx <- matrix(seq_len(N), N, n)
  base <- (seq_len(n) - 1L) * N
  for (i in seq_len(m)) {
    j <- base + i + as.integer(runif(n) * (N + 1L - i))
    a <- idx[base + i]
    idx[base + i] <- idx[j]
    idx[j] <- a
  }
  idx[seq_len(m), , drop = FALSE]
}

mark <- function(...) {
  res <- bench::mark(..., check = FALSE, min_iterations = 5L, max_iterations = 5L,
                     filter_gc = FALSE, time_unit = "s")
  data.frame(method = names(list(...)), median = as.numeric(res$median),
             mem_alloc = as.numeric(res$mem_alloc), stringsAsFactors = FALSE)
}

making <- rbind(
  cbind(design = "two groups", mark(
    `permute_labels(g)(n)` = permute_labels(g)(n),
    `permute_labels(g, form = "positions")(n)` = permute_labels(g, form = "positions")(n),
    `replicate(n, sample.int(N, m))` = replicate(n, sample.int(N, m)),
    `replicate(n, sample(g))` = replicate(n, sample(g)),
    `README's Fisher-Yates` = fisher_yates(n))),
  cbind(design = "within 20 strata", mark(
    `permute_within(g, strata)(n)` = permute_within(g, strata)(n),
    `replicate(n, ave() of sample)` = replicate(n, as.logical(ave(g, strata, FUN = sample))))),
  cbind(design = "paired, sign flips", mark(
    `flip_signs(N)(n)` = flip_signs(N)(n),
    `replicate(n, sample(c(-1, 1), N, TRUE))` = replicate(n, sample(c(-1, 1), N, TRUE)))),
  cbind(design = "bootstrap rows", mark(
    `bootstrap_rows(mf)(n)` = bootstrap_rows(mf)(n),
    `replicate(n, sample.int(N, N, TRUE))` = replicate(n, sample.int(N, N, TRUE)))),
  cbind(design = "2 x 3 table, fixed margins", mark(
    `fixed_margins(tab)(n)` = fixed_margins(tab)(n),
    `r2dtable(n, ...)` = r2dtable(n, rowSums(tab), colSums(tab)))),
  cbind(design = "lm, simulate()", mark(
    `simulate_model(fit)(n)` = simulate_model(fit)(n),
    `simulate(fit, n)` = simulate(fit, nsim = n)))
)

# A whole two-sample test at 10,000 resamples (tol = 0, so that every set
# is used), batched, against coin's approximate test at as many.
# The statistic written for a batch of label columns: the sum of group 2
# by one matrix product, and the difference in means from it.
total <- sum(x)
diff_columns <- function(labels) drop(crossprod(x, labels)) * (2 / m) - total / m
observed <- diff_columns(matrix(g))
tests <- mark(
  `seq_pvalue(permute_labels(g), vectorized = TRUE)` =
    seq_pvalue(permute_labels(g), diff_columns, observed, tol = 0, max_samples = n,
               vectorized = TRUE),
  `seq_pvalue(function() sample(g)), per set` =
    seq_pvalue(function() sample(g), function(l) mean(x[l]) - mean(x[!l]), observed,
               tol = 0, max_samples = n),
  `coin::oneway_test(approximate(10000))` = if (requireNamespace("coin", quietly = TRUE)) {
    coin::oneway_test(x ~ factor(g), distribution = coin::approximate(nresample = n),
                      alternative = "less")
  }
)
# The same one-sided p-value, up to Monte Carlo error: coin's statistic is
# the standardised sum of group 1, so its "less" is the mean difference's
# "greater".
ours <- seq_pvalue(permute_labels(g), diff_columns, observed, tol = 0, max_samples = n,
                   vectorized = TRUE)$p.value
theirs <- if (requireNamespace("coin", quietly = TRUE)) {
  coin::pvalue(coin::oneway_test(x ~ factor(g), distribution = coin::approximate(nresample = n),
                                 alternative = "less"))
} else NA
# The whole test by the number of observations, against coin, in rounds
# that rotate the order of the methods, so that a drift of the machine falls
# on all of them alike: the same 10,000 shuffles batched as labels (one
# matrix product, as before) and as positions (a gather by position), the
# positions also as sample.int() draws them (draw = "sample", the sets of
# earlier versions), set by set, and by hand with replicate().
by_size <- lapply(c(20L, 200L, 2000L, 20000L), function(size) {
  half <- size %/% 2L
  xs <- rnorm(size) + rep(c(0, 0.3 * sqrt(20 / size)), each = half)
  gs <- rep(c(FALSE, TRUE), each = half)
  tot <- sum(xs)
  on_labels <- function(labels) drop(crossprod(xs, labels)) * (2 / half) - tot / half
  on_positions <- function(p) .colSums(xs[p], nrow(p), ncol(p)) * (2 / half) - tot / half
  per_set <- function(l) mean(xs[l]) - mean(xs[!l])
  obs <- per_set(gs)
  methods <- list(
    coin = function() coin::pvalue(coin::oneway_test(
      xs ~ factor(gs), distribution = coin::approximate(nresample = n), alternative = "less")),
    `batched, labels` = function() seq_pvalue(permute_labels(gs), on_labels, obs, tol = 0,
                                              max_samples = n, vectorized = TRUE)$p.value,
    `batched, positions` = function() seq_pvalue(permute_labels(gs, form = "positions"),
                                                 on_positions, obs, tol = 0,
                                                 max_samples = n, vectorized = TRUE)$p.value,
    `batched, positions, draw = "sample"` = function() {
      seq_pvalue(permute_labels(gs, form = "positions", draw = "sample"), on_positions, obs,
                 tol = 0, max_samples = n, vectorized = TRUE)$p.value
    },
    `per set` = function() seq_pvalue(function() sample(gs), per_set, obs, tol = 0,
                                      max_samples = n)$p.value,
    `replicate() by hand` = function() {
      null <- replicate(n, per_set(sample(gs)))
      (sum(null >= obs) + 1) / (n + 1)
    }
  )
  rounds <- if (size >= 20000L) 5L else 9L
  times <- matrix(NA_real_, rounds, length(methods), dimnames = list(NULL, names(methods)))
  for (r in seq_len(rounds)) {
    order <- (seq_along(methods) + r - 2L) %% length(methods) + 1L
    for (j in order) {
      gc()
      times[r, j] <- system.time(methods[[j]]())[["elapsed"]]
    }
  }
  med <- apply(times, 2, stats::median)
  data.frame(n = format(size, big.mark = ","), method = names(methods),
             time = med, ratio = med / med[["coin"]], stringsAsFactors = FALSE)
})
by_size <- do.call(rbind, by_size)

fmt_s <- function(s) ifelse(s < 1e-3, sprintf("%.0f us", 1e6 * s),
                            ifelse(s < 1, sprintf("%.1f ms", 1e3 * s), sprintf("%.2f s", s)))
fmt_b <- function(b) format(bench::as_bench_bytes(b))
lines <- c(
  "# Generators for common designs", "",
  "Written by `make designs` (bench/designs.R). 2,000 observations (two groups",
  "of 1,000 where there are groups), 10,000 sets, medians of 5 runs of",
  "`bench::mark()` with garbage collections counted.", "",
  sprintf("R: %s; molvane %s; coin %s; run on %s", R.version.string,
          packageVersion("molvane"),
          if (requireNamespace("coin", quietly = TRUE)) packageVersion("coin") else "not installed",
          format(Sys.Date())), "",
  "## Making 10,000 sets", "",
  md_table(data.frame(design = making$design, method = making$method,
                      time = fmt_s(making$median), memory = fmt_b(making$mem_alloc))), "",
  "## A whole test at 10,000 resamples", "",
  "The difference in means of two groups of 1,000, every set used (`tol = 0`).", "",
  md_table(data.frame(method = tests$method, time = fmt_s(tests$median),
                      memory = fmt_b(tests$mem_alloc))), "",
  sprintf("p-values: molvane %.4f, coin %.4f (each a Monte Carlo estimate from its own 10,000 shuffles).",
          ours, theirs), "",
  "## The whole test by the number of observations", "",
  paste("The same test at 10,000 resamples, two groups of n / 2, medians of 9 rounds",
        "(5 at n = 20,000) that rotate the order of the methods; time as a multiple",
        "of coin's. \"batched, labels\" is the statistic on the matrix of labels (a",
        "crossprod, which converts the logical matrix to double); \"batched,",
        "positions\" the same shuffles as positions (`form = \"positions\"`), with",
        "a gather by position, drawn by the default sampler (a shuffle of every set",
        "at once for up to 64 labels to place, dqrng's sampler for more);",
        "`draw = \"sample\"` draws them by sample.int() per set, as earlier",
        "versions did."), "",
  md_table(data.frame(n = by_size$n, method = by_size$method, time = fmt_s(by_size$time),
                      `x coin` = sprintf("%.1f", by_size$ratio), check.names = FALSE))
)
writeLines(lines, file.path("bench", "DESIGNS.md"))
