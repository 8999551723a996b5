# The discoveries of many hypotheses against the known truth: simulated
# expression studies with 10% of the features shifted, each hypothesis a
# two-sided difference of means, ties counted, BH at 0.05. Side by side on
# the same data sets: molvane's default (rule = discoveries()), the same at
# h = 20 and 50, the certified classification (rule = decision()), fixed 10^4
# and 10^5 permutations with BH as a user writes them by hand, and BH on
# the anytime-valid p-values of the 10^5 permutations' counts. The false
# discovery rate is the mean over the data sets of the false rejections over
# the rejections (0 where nothing is rejected), power the mean share of the
# shifted features rejected; +- is one Monte Carlo standard error. The data
# sets run in parallel processes (MOLVANE_BENCH_CORES, 12 by default), each
# method in the same process one after the other, so that their times are
# side by side. Writes its section of bench/MANY.md.
#
# A second part does the same under BY, which holds the false discovery
# rate under any dependence: molvane's default rule with adjust = "BY"
# beside fixed 10^4 and 10^5 permutations with BY by hand, on the same
# studies and on one whose features are correlated in blocks. It writes a
# section of its own. Run from the repository root: make discoveries
# (MOLVANE_DISCOVERY_SETS sets the data sets per case, 200 by default, and
# MOLVANE_BY_SETS those of the BY part, 48; MOLVANE_DISCOVERY_PARTS = "BY"
# runs that part alone).
suppressPackageStartupMessages(library(molvane))
source(file.path("bench", "md.R"))
started <- proc.time()[["elapsed"]]
cores <- as.integer(Sys.getenv("MOLVANE_BENCH_CORES", "12"))
sets_per_case <- as.integer(Sys.getenv("MOLVANE_DISCOVERY_SETS", "200"))
by_sets <- as.integer(Sys.getenv("MOLVANE_BY_SETS", "48"))
parts <- strsplit(Sys.getenv("MOLVANE_DISCOVERY_PARTS", "BH,BY"), ",")[[1L]]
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
  add <- function(method, rejected, sets, time, undecided = 0L) {
    out[[method]] <<- c(false = sum(rejected[-shifted]), true = sum(rejected[shifted]),
                        rejected = sum(rejected), sets = sets, time = time,
                        undecided = undecided)
  }
  if (adjust == "BY") {
    set.seed(seed + 1e6)
    r <- timed(run(rule = discoveries(adjust = "BY")))
    rejected <- r$value$decision == "rejected"
    add("molvane, discoveries(adjust = \"BY\")", rejected, r$value$computed, r$time)
    # No hypothesis is rejected at R rejections before its two-sided
    # Besag-Clifford p-value can reach BY's threshold R alpha / (m c_m):
    # 2 h / (k + h - b) <= threshold needs k >= 2 h m c_m / (alpha R) - h.
    # Past the budget of 10^5 sets the run ends, and a hypothesis still
    # running has its p-value 2 (b + 1) / (10^5 + 1).
    R <- sum(rejected)
    h <- r$value$h
    out[[1L]][["least"]] <- if (R) {
      min(1e5, 2 * h * m * sum(1 / seq_len(m)) / (alpha * R) - h)
    } else NA
  } else {
    set.seed(seed + 1e6)
    r <- timed(run())
    add("molvane default (discoveries, h = 10)", r$value$decision == "rejected",
        r$value$computed, r$time)
    for (h in c(20L, 50L)) {
      set.seed(seed + 1e6)
      r <- timed(run(rule = discoveries(h = h)))
      add(sprintf("discoveries, h = %d", h), r$value$decision == "rejected", r$value$computed,
          r$time)
    }
    set.seed(seed + 1e6)
    r <- timed(run(rule = decision()))
    add("certified (rule = \"decision\", risk 1e-3)", r$value$decision == "rejected",
        r$value$computed, r$time, sum(r$value$decision == "undecided"))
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
      time_s = sprintf("%.3f", mean(x[, "time"])),
      check.names = FALSE
    )
  })
  rows <- do.call(rbind, rows)
  if (!is.null(results[[1L]][[1L]][["least"]])) {
    least <- vapply(results, function(r) r[[1L]][["least"]], 0)
    rows$`least sets for a rejection` <- c(
      if (all(is.na(least))) "none rejected" else
        format(round(mean(least, na.rm = TRUE)), big.mark = ",", scientific = FALSE),
      rep("", nrow(rows) - 1L))
  }
  rows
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
    "one after the other in one process). The molvane runs use `max_samples = 1e5`",
    "(the default), `permute_labels()` and a statistic with `active`; the",
    "certified run's undecided hypotheses count as not rejected."), cases, sets_per_case, "BH")
}
if ("BY" %in% parts) {
  run_part("## Discoveries under BY", paste(
    "Written by `make discoveries` (bench/discoveries.R) on %s, in %.0f s.",
    "%d simulated data sets per case, as above, with BY at",
    sprintf("%s, which holds the false discovery rate under any dependence:", alpha),
    "molvane's default rule with `adjust = \"BY\"` (h = 10, `max_samples = 1e5`)",
    "beside fixed numbers of permutations with BY by hand (`replicate()`,",
    "a matrix product per block of 2,000, `p.adjust()`). `sets` for molvane",
    "is what it computed: most of its hypotheses stop long before the run does.",
    "`least sets for a rejection` is the mean over the data sets that reject",
    "anything of the smaller of 10^5 and 2 h m c_m / (alpha R) - h, with c_m =",
    "sum(1 / (1:m)) and R molvane's rejections: no hypothesis can be rejected",
    "at fewer sets, since its",
    "two-sided Besag-Clifford p-value (or the upper end of the p-values its run",
    "could still end with) is at least 2 h / (k + h - b) and BY's threshold at R",
    "rejections is R alpha / (m c_m). A fixed run's p-value 2 (b + 1) / (B + 1)",
    "gets there at about an h-th of those sets."), by_cases, by_sets, "BY")
}
