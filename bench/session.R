# The calling session in a parallel run of the default rule: the sleep
# permutation test's 20,000 shuffles as a list, a statistic that waits 2 ms
# on the clock, the observed value with p near 0.04 (the decision rule, at
# alpha = 0.05, needs about 17,700 sets), 8 workers of plan(multicore).
# Per worker is the sequential time over the parallel time over 8; `rule`
# is the session's time in the rule's planning and counts (Rprof, a run of
# its own). Each version in a child R of its own, the versions in turn
# within a round; MOLVANE_BEFORE_LIB names a library holding another
# version of the package to measure beside this one. Writes
# bench/SESSION.md. Run from the repository root with the package
# installed: part of make workers.
source(file.path("bench", "md.R"))
suppressPackageStartupMessages(library(callr))

versions <- bench_versions()
rounds <- 3L

one_run <- function(cases, timed_alone, profile) {
  suppressPackageStartupMessages({
    library(molvane)
    library(future)
  })
  eval(parse(file = cases))
  eval(case_setup)
  options(molvane.parallel_message = FALSE)
  seq_time <- if (timed_alone) system.time(seq_pvalue(perms, clock, observed))[["elapsed"]]
  plan(multicore, workers = 8)
  on.exit(plan(sequential))
  invisible(value(future(NULL)))
  rule_time <- NA_real_
  if (profile) {
    out <- tempfile()
    Rprof(out, interval = 0.005)
  }
  t <- system.time(res <- seq_pvalue(perms, clock, observed, parallel = TRUE))[["elapsed"]]
  if (profile) {
    Rprof(NULL)
    total <- summaryRprof(out)$by.total
    planning <- c("tally$frontier", "tally$cap", "tally$stopped", "tally$nothing_counted")
    rule_time <- sum(total[intersect(sprintf("\"%s\"", planning), rownames(total)), "total.time"])
  }
  ref <- seq_pvalue(perms, function(g) mean(sleep_x[g]) - mean(sleep_x[!g]), observed)
  list(parallel = t, sequential = seq_time, sets = res$evaluations, computed = res$computed,
       chunks = res$chunks, rule = rule_time,
       identical = identical(res$p_value, ref$p_value) && identical(res$evaluations, ref$evaluations))
}

cases <- normalizePath(file.path("bench", "kinds-cases.R"))
lib_of <- function(v) if (nzchar(versions[[v]])) c(versions[[v]], .libPaths()) else .libPaths()
rows <- list()
seq_times <- numeric(0)
for (round in seq_len(rounds)) {
  for (v in names(versions)) {
    got <- callr::r(one_run, list(cases, timed_alone = v == "now", profile = FALSE),
                    libpath = lib_of(v))
    if (!is.null(got$sequential)) seq_times <- c(seq_times, got$sequential)
    rows[[length(rows) + 1L]] <- c(version = v, round = round, got[c("parallel", "sets", "computed", "chunks", "identical")])
  }
}
profiles <- lapply(names(versions), function(v) {
  callr::r(one_run, list(cases, timed_alone = FALSE, profile = TRUE), libpath = lib_of(v))
})
names(profiles) <- names(versions)
seq_time <- stats::median(seq_times)

table <- do.call(rbind, lapply(names(versions), function(v) {
  mine <- Filter(function(r) r$version == v, rows)
  par <- vapply(mine, `[[`, 0, "parallel")
  per <- seq_time / par / 8
  data.frame(version = v, sets = mine[[1]]$sets,
             computed = sprintf("%.0f", stats::median(vapply(mine, `[[`, 0, "computed"))),
             pieces = sprintf("%.0f", stats::median(vapply(mine, function(r) as.numeric(r$chunks), 0))),
             parallel = sprintf("%.2f s", stats::median(par)),
             per_worker = sprintf("%.2f", stats::median(per)),
             per_worker_3_runs = sprintf("%.2f-%.2f", min(per), max(per)),
             rule_s = sprintf("%.2f of %.2f s", profiles[[v]]$rule, profiles[[v]]$parallel),
             identical = if (all(vapply(mine, `[[`, NA, "identical"))) "yes" else "NO")
}))

lines <- c(
  "# The calling session under the default rule",
  "",
  "Written by `make workers` (bench/session.R). The sleep permutation test's 20,000",
  "shuffles as a list, a statistic that waits 2 ms, p near 0.04, the default rule",
  "(`decision()`), 8 workers of `plan(multicore)`. Per worker is the sequential time",
  sprintf("(%.2f s, the median of %d runs) over the parallel time over 8, the median", seq_time, length(seq_times)),
  sprintf("of %d rounds with the versions in turn, each in a child R of its own;", rounds),
  "`rule` is the session's time in the rule's planning and counts (the tally's",
  "frontier, cap and stop, by Rprof in one more run) out of that run's time.",
  "",
  sprintf("R: %s; future %s; %d cores; run on %s", R.version.string,
          as.character(utils::packageVersion("future")), parallel::detectCores(), Sys.Date()),
  if (length(versions) > 1L) "`before` is the landed main, `now` this version.",
  "",
  md_table(table)
)
writeLines(lines, file.path("bench", "SESSION.md"))
cat(lines, sep = "\n")
