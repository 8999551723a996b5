# What this machine itself allows eight processes of the statistics of
# bench/kinds.R, with no package in between: each statistic called 1,000
# times in one fresh R process alone, and then in eight at once (mirai
# daemons, each timing its own loop). The ratio of the two per-call times
# is the most per worker any parallel run can reach here; writes
# bench/CEILING.md. Run from the repository root: make workers.
#
# The work of a call is sized once, here, and the same amount is timed
# alone and eight at once, as a parallel run sends its statistic's work to
# its workers. Sized in each process, eight processes sharing the machine
# would each size a call to 2 ms under that load, and the ratio would be
# about 1 whatever the machine allows.
source(file.path("bench", "md.R"))
source(file.path("bench", "kinds-cases.R"))

calls <- 1000L
eval(case_setup, globalenv())
work <- list(allocating_work = allocating_work, helper_work = helper_work)
timing <- function(name, setup, calls, work) {
  eval(setup, globalenv())
  list2env(work, globalenv())
  f <- get(name, envir = globalenv())
  for (i in 1:50) f(perms[[i]])
  system.time(for (i in seq_len(calls)) f(perms[[(i - 1L) %% 1000L + 1L]]))[["elapsed"]] / calls
}
environment(timing) <- globalenv()

kinds <- c(clock = "clock", allocating = "allocating", helper = "with_helper",
           `helper one up` = "helper_up")
rows <- list()
for (round in 1:3) {
  for (kind in names(kinds)) {
    mirai::daemons(1)
    alone <- mirai::collect_mirai(mirai::mirai(timing(name, setup, calls, work),
                                               timing = timing, name = kinds[[kind]],
                                               setup = case_setup, calls = calls,
                                               work = work))
    mirai::daemons(0)
    mirai::daemons(8)
    together <- unlist(mirai::collect_mirai(mirai::mirai_map(
      rep(kinds[[kind]], 8L), timing,
      .args = list(setup = case_setup, calls = calls, work = work))))
    mirai::daemons(0)
    rows[[length(rows) + 1L]] <- data.frame(
      statistic = kind, round = round, alone = alone, together = mean(together),
      ceiling = alone / mean(together), stringsAsFactors = FALSE)
    cat(sprintf("%s, round %d: %.2f\n", kind, round, alone / mean(together)))
  }
}
runs <- do.call(rbind, rows)
med <- function(x) stats::median(x)
summary <- do.call(rbind, lapply(split(runs, runs$statistic), function(d) {
  data.frame(statistic = d$statistic[[1L]], alone = med(d$alone), together = med(d$together),
             ceiling = med(d$ceiling), range = sprintf("%.2f-%.2f", min(d$ceiling), max(d$ceiling)))
}))
summary <- summary[match(names(kinds), summary$statistic), ]

write_report(c(
  "# What eight processes reach here", "",
  "Written by `make workers` (bench/ceiling.R). Each statistic of bench/KINDS.md",
  "called 1,000 times in one fresh R process alone, then in each of eight at once",
  "(mirai daemons, each timing its own loop, no package in between); medians of",
  "three rounds. The work of a call is sized once, in the calling session, and",
  "the same work is timed alone and together. `ceiling` is alone / together: the",
  "most per worker a parallel run of that statistic can reach on this machine.", "",
  sprintf("R: %s; mirai %s; %d cores; run on %s", R.version.string,
          packageVersion("mirai"), parallel::detectCores(), format(Sys.Date())), "",
  md_table(data.frame(statistic = summary$statistic,
                      `alone, ms a call` = sprintf("%.2f", 1000 * summary$alone),
                      `eight at once, ms a call` = sprintf("%.2f", 1000 * summary$together),
                      ceiling = sprintf("%.2f", summary$ceiling),
                      `3 rounds` = summary$range, check.names = FALSE))
), "CEILING.md")
