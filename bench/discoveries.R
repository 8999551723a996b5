# The discoveries of many hypotheses against the known truth: simulated
# expression studies with 10% of the features shifted, each hypothesis a
# two-sided difference of means, ties counted, BH at 0.05. Side by side on
# the same data sets: molvane's default (rule = discoveries(), the
# rejections of a fixed run of max_samples sets), the same at max_samples =
# 10^4, the landed default before it (discoveries(h = 10), each hypothesis
# at its 10th exceedance, which this version runs bit for bit as that one
# did) and the same at h = 20 and 50, the certified classification (rule =
# decision()), fixed 10^4 and 10^5 permutations with BH as a user writes
# them by hand, and BH on the anytime-valid p-values of the 10^5
# permutations' counts. The false discovery rate is the mean over the data
# sets of the false rejections over the rejections (0 where nothing is
# rejected), power the mean share of the shifted features rejected; +- is
# one Monte Carlo standard error. The data sets run in parallel processes
# (MOLVANE_BENCH_CORES, 12 by default), each method in the same process one
# after the other, so that their times are side by side. Writes its section
# of bench/MANY.md.
#
# A second part does the same under BY, which holds the false discovery
# rate under any dependence, on the same studies and on one whose features
# are correlated in blocks. A third takes studies small enough that every
# split of the samples gives the exact p-values (7 + 7 and 6 + 6), each
# method run from several seeds on each, against the exact BH rejections.
# Each writes a section of its own. Run from the repository root: make
# discoveries (MOLVANE_DISCOVERY_SETS sets the data sets per case, 200 by
# default, MOLVANE_BY_SETS those of the BY part, 48, and MOLVANE_EXACT_SEEDS
# the seeds per exact study, 8; MOLVANE_DISCOVERY_PARTS = "BY" or "exact"
# runs that part alone).
suppressPackageStartupMessages(library(molvane))
source(file.path("bench", "md.R"))
started <- proc.time()[["elapsed"]]
cores <- as.integer(Sys.getenv("MOLVANE_BENCH_CORES", "12"))
sets_per_case <- as.integer(Sys.getenv("MOLVANE_DISCOVERY_SETS", "200"))
by_sets <- as.integer(Sys.getenv("MOLVANE_BY_SETS", "48"))
exact_seeds <- as.integer(Sys.getenv("MOLVANE_EXACT_SEEDS", "8"))
parts <- strsplit(Sys.getenv("MOLVANE_DISCOVERY_PARTS", "BH,BY,exact"), ",")[[1L]]
alpha <- 0.05

cases <- list(
  list(m = 500L, n1 = 7L, shift = 2),
  list(m = 500L, n1 = 9L, shift = 2),
  list(m = 5000L, n1 = 20L, shift = 1)
)
# The BY part adds a study whose features are correlated at `rho` within
# blocks of ten, where the p-values are dependent beyond what the shared
# reference sets make them.
by_cases <- c(cases, list(list(m = 500L, n1 = 9L, shift = 2, rho = 0.6)))

# Fixed B permutations, shared by all features, in blocks: the two-sided
# p-value (twice the smaller tail's (b + 1) / (B + 1)), then `adjust`.
fixed_adjusted <- function(y, g, observed, B, n1, adjust = "BH", block = 2000L) {
  lower <- upper <- numeric(nrow(y))
  done <- 0L
  while (done < B) {
    k <- min(block, B - done)
    L <- replicate(k, sample(g))
    v <- y %*% (L / n1 - (!L) / n1)
    upper <- upper + rowSums(v >= observed)
    lower <- lower + rowSums(v <= observed)
    done <- done + k
  }
  b <- pmin(lower, upper)
  p <- pmin(1, 2 * (b + 1) / (B + 1))
  # Beside it, the p-values valid at any stop from the same counts, as a
  # result's `p_anytime` (twice the smaller tail's).
  anytime <- pmin(1, 2 * molvane:::anytime_p(b, rep(B, length(b))))
  structure(stats::p.adjust(p, adjust) <= alpha,
            anytime = stats::p.adjust(anytime, adjust) <= alpha)
}

one_data_set <- function(case, seed, adjust = "BH") {
  m <- case$m
  n1 <- case$n1
  set.seed(seed)
  y <- matrix(rnorm(m * 2L * n1), m)
  if (!is.null(case$rho)) {
    # Each block of ten features shares a factor per sample.
    shared <- matrix(rnorm(m / 10 * 2L * n1), m / 10)[rep(seq_len(m / 10), each = 10L), ]
    y <- sqrt(1 - case$rho) * y + sqrt(case$rho) * shared
  }
  shifted <- seq_len(m / 10)
  y[shifted, seq_len(n1)] <- y[shifted, seq_len(n1)] + case$shift
  g <- rep(c(TRUE, FALSE), each = n1)
  diffs <- function(B, active) t(y[active, , drop = FALSE] %*% (B / n1 - (!B) / n1))
  observed <- drop(y %*% (g / n1 - (!g) / n1))
  shuffles <- permute_labels(g)
  run <- function(...) {
    seq_pvalue(shuffles, diffs, observed, alternative = "two.sided", vectorized = TRUE, ...)
  }
  timed <- function(expr) {
    t <- system.time(value <- expr)[["elapsed"]]
    list(value = value, time = t)
  }
  out <- list()
  add <- function(method, rejected, sets, time, undecided = 0L, each = sets) {
    out[[method]] <<- c(false = sum(rejected[-shifted]), true = sum(rejected[shifted]),
                        rejected = sum(rejected), sets = sets, each = each, time = time,
                        undecided = undecided)
  }
  molvane_run <- function(method, ...) {
    set.seed(seed + 1e6)
    r <- timed(run(...))
    add(method, r$value$decision == "rejected", r$value$computed, r$time,
        sum(r$value$decision == "undecided"), mean(r$value$evaluations))
  }
  molvane_run(sprintf("molvane default, discoveries(adjust = \"%s\")", adjust),
              rule = discoveries(adjust = adjust))
  molvane_run("the same, `max_samples = 1e4`", rule = discoveries(adjust = adjust),
              max_samples = 1e4)
  molvane_run("before: discoveries(h = 10), the landed default",
              rule = discoveries(h = 10, adjust = adjust))
  if (adjust == "BH") {
    for (h in c(20L, 50L)) {
      molvane_run(sprintf("discoveries(h = %d)", h), rule = discoveries(h = h))
    }
    molvane_run("certified (rule = decision(), risk 1e-3)", rule = decision())
  }
  for (B in c(1e4, 1e5)) {
    set.seed(seed + 2e6)
    r <- timed(fixed_adjusted(y, g, observed, B, n1, adjust))
    add(sprintf("fixed %s + %s", format(B, big.mark = ",", scientific = FALSE), adjust),
        as.vector(r$value), B, r$time)
  }
  # The other construction: p-values valid at any stop (twice the point
  # where each hypothesis's confidence sequence meets its level), here at
  # their best, every hypothesis at all 10^5 sets; a sequential run of them
  # stops each hypothesis sooner, at a larger p-value.
  if (adjust == "BH") {
    add("BH on anytime-valid p-values, all at 10^5 sets", attr(r$value, "anytime"), B, r$time)
  }
  out
}

summarise <- function(results, m) {
  methods <- names(results[[1L]])
  rows <- lapply(methods, function(method) {
    x <- do.call(rbind, lapply(results, `[[`, method))
    fdp <- ifelse(x[, "rejected"] > 0, x[, "false"] / pmax(x[, "rejected"], 1), 0)
    power <- x[, "true"] / (m / 10)
    se <- function(v) stats::sd(v) / sqrt(length(v))
    data.frame(
      method = method,
      FDR = sprintf("%.4f +- %.4f", mean(fdp), se(fdp)),
      power = sprintf("%.4f +- %.4f", mean(power), se(power)),
      rejected = sprintf("%.1f", mean(x[, "rejected"])),
      undecided = sprintf("%.1f", mean(x[, "undecided"])),
      sets = format(round(mean(x[, "sets"])), big.mark = ",", scientific = FALSE),
      `sets per hypothesis` = format(round(mean(x[, "each"])), big.mark = ",",
                                     scientific = FALSE),
      time_s = sprintf("%.3f", mean(x[, "time"])),
      check.names = FALSE
    )
  })
  do.call(rbind, rows)
}

# Runs the cases of one part, each data set in a fork of this process, and
# writes its section.
run_part <- function(heading, intro, cases, per_case, adjust) {
  began <- proc.time()[["elapsed"]]
  report <- c(heading, "", "")
  for (case in cases) {
    seeds <- seq_len(per_case) + 1000L * case$n1
    t0 <- proc.time()[["elapsed"]]
    results <- parallel::mclapply(seeds, function(s) one_data_set(case, s, adjust),
                                  mc.cores = cores, mc.preschedule = FALSE)
    failed <- vapply(results, inherits, NA, "try-error")
    if (any(failed)) stop(results[[which(failed)[1L]]])
    cat(sprintf("%s: case m = %d, %d + %d: %.0f s\n", adjust, case$m, case$n1, case$n1,
                proc.time()[["elapsed"]] - t0))
    report <- c(report,
                sprintf("### %s features, %d + %d samples, %d shifted by %s sd%s",
                        format(case$m, big.mark = ","), case$n1, case$n1, case$m / 10L,
                        case$shift, if (is.null(case$rho)) "" else
                          sprintf(", correlated at %s in blocks of 10", case$rho)), "",
                md_table(summarise(results, case$m)), "")
  }
  report[[3L]] <- sprintf(intro, format(Sys.time(), "%Y-%m-%d"),
                          proc.time()[["elapsed"]] - began, per_case)
  replace_section("MANY.md", heading, report)
}

# Each data set runs in a fork of this process: a first small run here
# loads what every method calls, so that no fork's first method pays for
# loading the package's functions.
invisible(one_data_set(list(m = 20L, n1 = 4L, shift = 2), 1L))
invisible(one_data_set(list(m = 20L, n1 = 4L, shift = 2), 1L, "BY"))
# The exact part: 500 features, 50 shifted by 2 sd, n1 + n1 samples, so
# that every split gives the exact p-values (twice the smaller tail's
# share, ties counted); each method from `exact_seeds` seeds on each data
# set, against BH on the exact p-values.
exact_study <- function(n1, study, seed) {
  m <- 500L
  set.seed(study)
  y <- matrix(rnorm(m * 2L * n1), m)
  y[seq_len(m / 10), seq_len(n1)] <- y[seq_len(m / 10), seq_len(n1)] + 2
  g <- rep(c(TRUE, FALSE), each = n1)
  contrast <- function(L) L / n1 - (!L) / n1
  splits <- vapply(utils::combn(2L * n1, n1, simplify = FALSE),
                   function(i) seq_len(2L * n1) %in% i, logical(2L * n1))
  all <- y %*% contrast(splits)
  observed <- drop(y %*% contrast(g))
  eps <- sqrt(.Machine$double.eps) * pmax(abs(observed), 1)
  exact <- pmin(1, 2 * pmin(rowMeans(all >= observed - eps), rowMeans(all <= observed + eps)))
  want <- stats::p.adjust(exact, "BH") <= alpha
  diffs <- function(B, active) t(y[active, , drop = FALSE] %*% contrast(B))
  run <- function(...) {
    set.seed(seed)
    seq_pvalue(permute_labels(g), diffs, observed, alternative = "two.sided",
               vectorized = TRUE, ...)
  }
  one <- function(expr) {
    t <- system.time(rejected <- expr)[["elapsed"]]
    c(rejected = sum(rejected), differ = sum(xor(rejected, want)), time = t,
      exact = sum(want))
  }
  decided <- function(r) r$decision == "rejected"
  list(
    "molvane default, discoveries()" = one(decided(run(rule = discoveries()))),
    "the same, `max_samples = 1e4`" = one(decided(run(rule = discoveries(), max_samples = 1e4))),
    "before: discoveries(h = 10), the landed default" =
      one(decided(run(rule = discoveries(h = 10)))),
    "fixed 10,000 + BH" = one({
      set.seed(seed)
      as.vector(fixed_adjusted(y, g, observed, 1e4, n1))
    }),
    "fixed 100,000 + BH" = one({
      set.seed(seed)
      as.vector(fixed_adjusted(y, g, observed, 1e5, n1))
    }))
}

run_exact <- function(heading) {
  began <- proc.time()[["elapsed"]]
  jobs <- expand.grid(seed = seq_len(exact_seeds), study = 1:3, n1 = c(7L, 6L))
  results <- parallel::mclapply(seq_len(nrow(jobs)), function(i) {
    exact_study(jobs$n1[[i]], jobs$study[[i]], 5000L + jobs$seed[[i]])
  }, mc.cores = cores, mc.preschedule = FALSE)
  failed <- vapply(results, inherits, NA, "try-error")
  if (any(failed)) stop(results[[which(failed)[1L]]])
  report <- c(heading, "", "")
  for (n1 in c(7L, 6L)) {
    rows <- list()
    for (study in 1:3) {
      here <- results[jobs$n1 == n1 & jobs$study == study]
      for (method in names(here[[1L]])) {
        x <- do.call(rbind, lapply(here, `[[`, method))
        rows[[length(rows) + 1L]] <- data.frame(
          study = study, `exact BH` = x[1L, "exact"], method = method,
          rejected = sprintf("%.1f", mean(x[, "rejected"])),
          `range` = sprintf("%d to %d", min(x[, "rejected"]), max(x[, "rejected"])),
          `differ from exact` = sprintf("%.1f", mean(x[, "differ"])),
          time_s = sprintf("%.3f", mean(x[, "time"])), check.names = FALSE)
      }
    }
    report <- c(report, sprintf("### %d + %d samples (%s splits)", n1, n1,
                                format(choose(2 * n1, n1), big.mark = ",")), "",
                md_table(do.call(rbind, rows)), "")
  }
  report[[3L]] <- paste(
    sprintf("Written by `make discoveries` (bench/discoveries.R) on %s, in %.0f s.",
            format(Sys.time(), "%Y-%m-%d"), proc.time()[["elapsed"]] - began),
    "Three data sets of each design: 500 standard normal features, the first 50",
    "shifted by 2 sd in the first group, two-sided differences of means, ties",
    "counted; the exact p-values from every split of the samples, and BH at",
    sprintf("%s on them (`exact BH`). Each method runs from %d seeds on each data", alpha,
            exact_seeds),
    "set: `rejected` is the mean and `range` the least and most of its rejections,",
    "`differ from exact` the mean number of features whose decision differs from",
    "the exact BH decision, `time_s` the mean time (the molvane runs with",
    "`permute_labels()` and a statistic with `active`, the fixed runs by hand).")
  replace_section("MANY.md", heading, report)
}

if ("BH" %in% parts) {
  run_part("## Discoveries against the known truth", paste(
    "Written by `make discoveries` (bench/discoveries.R) on %s, in %.0f s.",
    "%d simulated data sets per case, each a matrix of standard normal",
    "features with the first 10%% shifted in the first group; every hypothesis",
    sprintf("a two-sided difference of means, ties counted, BH at %s. The", alpha),
    "false discovery rate is the mean of false over all rejections (0 where",
    "none), power the mean share of the shifted features rejected, with one",
    "Monte Carlo standard error; `sets` and `time_s` are means per data set",
    sprintf("(%d data sets at a time in parallel processes, the methods of a data set", cores),
    "one after the other in one process), and `sets per hypothesis` the mean of",
    "the sets each hypothesis used. The molvane runs use `max_samples = 1e5` (the",
    "default) unless said, `permute_labels()` and a statistic with `active`; the",
    "certified run's undecided hypotheses count as not rejected. The landed default",
    "before this version is `discoveries(h = 10)` here, which gives the same",
    "results bit for bit."), cases, sets_per_case, "BH")
}
if ("BY" %in% parts) {
  run_part("## Discoveries under BY", paste(
    "Written by `make discoveries` (bench/discoveries.R) on %s, in %.0f s.",
    "%d simulated data sets per case, as above, with BY at",
    sprintf("%s, which holds the false discovery rate under any dependence:", alpha),
    "molvane's default rule with `adjust = \"BY\"` (`max_samples = 1e5`), the same",
    "at 10^4, and the landed default before it (h = 10), beside fixed numbers of",
    "permutations with BY by hand (`replicate()`, a matrix product per block of",
    "2,000, `p.adjust()`). `sets` for molvane is what it computed, `sets per",
    "hypothesis` the mean of what each hypothesis used. BY rejects at R",
    "rejections only p-values at most R alpha / (m c_m), with c_m = sum(1 / (1:m)):",
    "a two-sided Besag-Clifford p-value is at least 2 h / k, so at h = 10 no",
    "hypothesis is rejected before 2 h m c_m / (alpha R) - h sets, while the",
    "fixed run's 2 (b + 1) / (N + 1) gets there at an h-th of those sets, where",
    "N is the budget."), by_cases, by_sets, "BY")
}
if ("exact" %in% parts) run_exact("## Discoveries against exact p-values")
