# What trusting a batched or parallel run costs: a batch generator's sets
# made in blocks of their own streams, and the session's check of each
# piece's answers. Batched throughput of the two-group test, and a 2 ms
# statistic on 8 mirai daemons with the check on and off. Each version runs
# in a child R of its own (bench/md.R), rounds rotate the versions, and the
# tables give medians. MOLVANE_BEFORE_LIB names the library of the version
# to measure beside this one. Writes bench/TRUST.md. Run from the
# repository root: make trust.
source(file.path("bench", "md.R"))
versions <- bench_versions()
rounds <- 5L

# The difference in means of two groups of n / 2, its positions gathered.
batched_case <- function(n, sets) {
  set.seed(1)
  x <- rnorm(n)
  g <- rep(c(FALSE, TRUE), each = n / 2)
  total <- sum(x)
  stat <- function(p) {
    s2 <- .colSums(x[p], nrow(p), ncol(p))
    s2 / (n / 2) - (total - s2) / (n / 2)
  }
  observed <- stat(matrix(which(g)))
  gen <- permute_labels(g, form = "positions")
  set.seed(2)
  elapsed <- system.time(res <- seq_pvalue(gen, stat, observed, vectorized = TRUE,
                                           rule = tolerance(0), max_samples = sets))[["elapsed"]]
  c(elapsed = elapsed, p = res$p.value)
}

# A statistic that holds its worker 2 ms, on 8 daemons, every set used.
parallel_case <- function(sets, check) {
  options(molvane.check_answers = check, molvane.parallel_message = FALSE)
  mirai::daemons(8)
  on.exit(mirai::daemons(0))
  Sys.sleep(1)
  stat <- function(x) {
    began <- proc.time()[[3L]]
    while (proc.time()[[3L]] - began < 0.002) NULL
    x
  }
  # A first short run starts the daemons' R code, as a user's first run does.
  seq_pvalue(function() runif(1), stat, 0.5, rule = tolerance(0), max_samples = 200,
             parallel = TRUE)
  set.seed(3)
  elapsed <- system.time(seq_pvalue(function() runif(1), stat, 0.5, rule = tolerance(0),
                                    max_samples = sets, parallel = TRUE))[["elapsed"]]
  c(elapsed = elapsed, per_worker = sets * 0.002 / 8 / elapsed)
}

batched <- NULL
for (r in seq_len(rounds)) {
  order <- if (r %% 2L) names(versions) else rev(names(versions))
  for (v in order) for (n in c(200L, 2000L)) {
    got <- in_version(versions[[v]], batched_case, list(n = n, sets = 5e4))
    batched <- rbind(batched, data.frame(version = v, n = n, elapsed = got[["elapsed"]],
                                         p = got[["p"]]))
  }
}

checks <- c(now = TRUE, `now, check off` = FALSE)
parallel_rows <- NULL
for (r in seq_len(3L)) {
  cases <- c(if ("before" %in% names(versions)) list(before = list(versions[["before"]], TRUE)),
             lapply(checks, function(ch) list(versions[["now"]], ch)))
  order <- if (r %% 2L) names(cases) else rev(names(cases))
  for (v in order) {
    got <- in_version(cases[[v]][[1L]], parallel_case, list(sets = 8000L, check = cases[[v]][[2L]]))
    parallel_rows <- rbind(parallel_rows, data.frame(version = v, elapsed = got[["elapsed"]],
                                                     per_worker = got[["per_worker"]]))
  }
}

med <- function(df, by, value) {
  stats::aggregate(df[value], df[by], stats::median)
}
b <- med(batched, c("version", "n"), "elapsed")
b$elapsed <- sprintf("%.1f ms", 1000 * b$elapsed)
p <- med(parallel_rows, "version", c("elapsed", "per_worker"))
p$elapsed <- sprintf("%.2f s", p$elapsed)
p$per_worker <- sprintf("%.3f", p$per_worker)

report <- c(
  "# The cost of trusting a run", "",
  "Written by `make trust` (bench/trust.R).",
  if (length(versions) > 1L) "`before` is the landed main before the work on trust, `now` this version." else "",
  "", sprintf("R: %s; run on %s; %d cores.", R.version.string, format(Sys.Date()),
              parallel::detectCores()), "",
  "## Batched: two groups, positions form, 50,000 sets, every set used", "",
  sprintf("Medians of %d rounds that rotate the versions. Now each block of 256 sets is made from its own stream and evaluated by one call of the statistic.", rounds), "",
  md_table(b[order(b$n, b$version), c("n", "version", "elapsed")]), "",
  "## Parallel: a 2 ms statistic on 8 mirai daemons, 8,000 sets, every set used", "",
  "Medians of 3 rounds. `per_worker` is the speed-up over one worker divided by 8. Now the session recomputes one set of every piece; \"check off\" is options(molvane.check_answers = FALSE).", "",
  md_table(p[, c("version", "elapsed", "per_worker")]))
write_report(report, "TRUST.md")
