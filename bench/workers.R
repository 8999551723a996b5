# Many workers: speed-up of parallel runs by plan, number of workers, cost of
# a statistic, p-value and rule; writes bench/WORKERS.md. Run from the
# repository root with the package installed: make workers. The mirai plan
# needs future.mirai (make workers installs the current future stack into
# .stack for it).
suppressPackageStartupMessages({
  library(molvane)
  library(future)
})
source(file.path("bench", "md.R"))
source(file.path("bench", "costly.R"))
diff_means <- function(g) mean(sleep_x[g]) - mean(sleep_x[!g])
set.seed(2026)
perms <- replicate(20000, sample(sleep_g), simplify = FALSE)
null <- vapply(perms, diff_means, 0)
# Observed values with p near 0.04 (the data's own) and near 0.4.
observed <- c("0.04" = diff_means(sleep_g),
              "0.4" = unname(stats::quantile(null, 0.6, type = 1)) + 1e-9)
rules <- list(
  tol = list(rule = "tol"),
  exceedances = list(rule = "exceedances", h = 10),
  decision = list(rule = "decision"),
  buckets = list(rule = "buckets")
)
run <- function(statistic, p, rule, parallel = FALSE) {
  do.call(seq_pvalue, c(list(perms, statistic, observed[[p]], parallel = parallel),
                        rules[[rule]]))
}
fields <- c("p_value", "p_estimate", "evaluations", "exceedances", "early_stop",
            "decision", "bucket")
same <- function(a, b) identical(unclass(a)[fields], unclass(b)[fields])

# What each case needs, from the cheap statistic: the parallel runs must
# give the same result.
cases <- expand.grid(rule = names(rules), p = names(observed),
                     stringsAsFactors = FALSE)
reference <- lapply(seq_len(nrow(cases)), function(i) run(diff_means, cases$p[i], cases$rule[i]))
cases$sets <- vapply(reference, `[[`, 0L, "evaluations")

# The statistic's cost as it runs, per call, in this session.
per_call <- vapply(c(0.002, 0.02, 0.2), function(cost) {
  f <- compiler::cmpfun(costly(cost))
  k <- if (cost < 0.1) 200L else 20L
  system.time(for (i in seq_len(k)) f(perms[[i]]))[["elapsed"]] / k
}, 0)
names(per_call) <- c("0.002", "0.02", "0.2")

# Sequential time: measured at 2 ms; at 20 and 200 ms, the sets the rule used
# times the measured cost of a call (a sequential run adds about 15 us a
# set, under 1% at 2 ms).
seq_times <- list()
seq_stat <- costly(0.002)
for (i in seq_len(nrow(cases))) {
  seq_times[[paste(cases$rule[i], cases$p[i])]] <- system.time(
    run(seq_stat, cases$p[i], cases$rule[i]))[["elapsed"]]
}
seq_time <- function(cost, i) {
  if (cost == 0.002) seq_times[[paste(cases$rule[i], cases$p[i])]] else
    cases$sets[i] * per_call[[format(cost)]]
}

# Which cases run at which cost: all at 2 ms; at 20 and 200 ms those whose
# sequential run takes at most 2 and 1 minutes, so that the whole benchmark
# takes about half an hour.
budget <- c("0.002" = Inf, "0.02" = 120, "0.2" = 60)

max_workers <- min(14L, parallel::detectCores() - 1L)
worker_counts <- unique(pmin(c(2L, 4L, 8L, 14L), max_workers))
plans <- list(
  multicore = if (future::supportsMulticore()) function(w) plan(multicore, workers = w),
  mirai = if (requireNamespace("future.mirai", quietly = TRUE))
    function(w) plan(future.mirai::mirai_multisession, workers = w),
  `multisession, no-delay` = function(w) {
    options(socketOptions = "no-delay")
    plan(multisession, workers = w)
  }
)
plans <- Filter(Negate(is.null), plans)
plan_costs <- list(multicore = c(0.002, 0.02, 0.2), mirai = c(0.002, 0.02, 0.2),
                   `multisession, no-delay` = c(0.002, 0.02))

# The round trip of a bare future, what the plan adds to every piece, and
# a whole run of one set, which adds what a run sets up once (finding the
# statistic's globals, compiling the piece runner).
round_trip <- function() {
  stat <- function(g) 0
  bare <- vapply(1:21, function(i) system.time(value(future(NULL)))[["elapsed"]], 0)
  run <- vapply(1:21, function(i) {
    system.time(seq_pvalue(perms[i], stat, 1, tol = 0, parallel = TRUE))[["elapsed"]]
  }, 0)
  c(future = stats::median(bare[-1]), run = stats::median(run[-1]))
}

rows <- list()
trips <- list()
for (pl in names(plans)) {
  for (w in worker_counts) {
    plans[[pl]](w)
    invisible(seq_pvalue(perms[1:200], costly(0.0001), 0, tol = 0, parallel = TRUE))
    if (w == 2L) trips[[pl]] <- round_trip()
    for (cost in plan_costs[[pl]]) {
      stat <- costly(cost)
      for (i in seq_len(nrow(cases))) {
        base <- seq_time(cost, i)
        if (base > budget[[format(cost)]]) next
        wall <- system.time(res <- run(stat, cases$p[i], cases$rule[i],
                                       parallel = TRUE))[["elapsed"]]
        rows[[length(rows) + 1L]] <- data.frame(
          plan = pl, workers = w, cost = cost, p = cases$p[i], rule = cases$rule[i],
          sets = res$evaluations, sequential = base, parallel = wall,
          speedup = base / wall, per_worker = base / wall / w, pieces = res$chunks,
          past = (res$computed - res$evaluations) / res$evaluations,
          identical = same(res, reference[[i]]), stringsAsFactors = FALSE)
        cat(sprintf("%s, %d workers, %g ms, p %s, %s: %.2f (%d pieces)\n", pl, w,
                    1000 * cost, cases$p[i], cases$rule[i], base / wall, res$chunks))
      }
    }
    plan(sequential)
  }
}
results <- do.call(rbind, rows)

fmt_s <- function(s) ifelse(s < 1, sprintf("%.0f ms", 1000 * s), sprintf("%.2f s", s))
at8 <- results[results$workers == 8L & results$cost == 0.002 &
                 results$rule == "tol" & results$p == "0.04", ]
lines <- c(
  "# Many workers", "",
  "Written by `make workers` (bench/workers.R). The sleep permutation test,",
  "20,000 shuffles as a list, with statistics that cost 2, 20 and 200 ms (the",
  "difference in means recomputed until that much time has passed, timed with",
  "`Sys.time()`), p near 0.04 (the data's own observed value) and near 0.4,",
  "for each rule at its defaults (`h = 10` for the exceedance rule).", "",
  "## Machine", "",
  sprintf("- cores: %d; R: %s", parallel::detectCores(), R.version.string),
  sprintf("- future %s, %s; run on %s", packageVersion("future"),
          if (requireNamespace("future.mirai", quietly = TRUE))
            sprintf("future.mirai %s, mirai %s", packageVersion("future.mirai"),
                    packageVersion("mirai")) else "no future.mirai",
          format(Sys.Date())),
  sprintf("- a call of the statistic, measured: %s", paste(
    sprintf("%s ms -> %.3f ms", c("2", "20", "200"), 1000 * per_call), collapse = "; ")), "",
  "## Round trips (medians of 20, 2 workers)", "",
  "A bare future (`value(future(NULL))`), and a whole run of one set.", "",
  md_table(data.frame(plan = names(trips),
                      future = fmt_s(vapply(trips, `[[`, 0, "future")),
                      one_set_run = fmt_s(vapply(trips, `[[`, 0, "run")))), "",
  "## Efficiency at 8 workers, 2 ms, p near 0.04, tolerance rule", "",
  md_table(data.frame(plan = at8$plan, speedup = sprintf("%.2f", at8$speedup),
                      per_worker = sprintf("%.2f", at8$per_worker),
                      past_the_stop = sprintf("%.1f%%", 100 * at8$past))), "",
  "## All runs", "",
  paste("Sequential time is measured at 2 ms; at 20 and 200 ms it is the sets the",
        "rule used times the measured cost of a call. Cases whose sequential run",
        "would take over 2 minutes at 20 ms or 1 minute at 200 ms are left out.",
        "`past` is what was computed past the stop, as a share of the sets used;",
        "`identical` compares the result with the sequential run's."), "",
  md_table(data.frame(
    plan = results$plan, workers = results$workers,
    cost = sprintf("%g ms", 1000 * results$cost), p = results$p, rule = results$rule,
    sets = results$sets, sequential = fmt_s(results$sequential),
    parallel = fmt_s(results$parallel), speedup = sprintf("%.2f", results$speedup),
    per_worker = sprintf("%.2f", results$per_worker), pieces = results$pieces,
    past = sprintf("%.1f%%", 100 * results$past),
    identical = ifelse(results$identical, "yes", "NO")))
)
writeLines(lines, file.path("bench", "WORKERS.md"))
if (!all(results$identical)) stop("a parallel run differed from the sequential one")
