# Eight workers on statistics of four kinds, two workers on a slower one,
# and what a cheap statistic's parallel run computes past its stop; writes
# bench/KINDS.md. Run from the
# repository root with the package installed: make workers (after
# bench/workers.R). MOLVANE_BEFORE_LIB names a library holding another
# version of the package (the landed main) to measure beside this one, each
# case in the same round.
suppressPackageStartupMessages(library(future))
source(file.path("bench", "md.R"))
source(file.path("bench", "costly.R"))

versions <- bench_versions()
# Each version runs in a child R of its own (in_version(), bench/md.R); the
# child gets the case as an expression, evaluated in its global environment.
in_case <- function(lib, expr) {
  in_version(lib, function(expr) eval(expr, globalenv()), list(expr = expr))
}

source(file.path("bench", "kinds-cases.R"))

# The set-ups, each for a number of workers. private_daemons() and
# future.mirai's plan go straight to mirai's daemons in this version (the
# landed main ran them through future); "future.mirai through future" is
# future.mirai's plan with the direct backend switched off.
# Forked workers come first in each child R: a fork of a session in which
# mirai has run (and left its threads) can die on its first call here.
plans <- list(
  multicore = function(w) bquote(plan(multicore, workers = .(w))),
  `private_daemons` = function(w) bquote({
    private_daemons(.(w))
    plan(future.mirai::mirai_cluster)
  }),
  `multisession, no-delay` = function(w) bquote({
    options(socketOptions = "no-delay")
    plan(multisession, workers = .(w))
  }),
  `future.mirai` = function(w) bquote(plan(future.mirai::mirai_multisession, workers = .(w))),
  `future.mirai through future` = function(w) bquote({
    options(molvane.direct_mirai = FALSE)
    plan(future.mirai::mirai_multisession, workers = .(w))
  })
)
# Each statistic on every set-up at 8 workers; the 5 ms one at 2.
cases <- list(
  list(statistic = "clock", workers = 8L, plans = names(plans)),
  list(statistic = "allocating", workers = 8L, plans = names(plans)),
  list(statistic = "with_helper", workers = 8L, plans = names(plans)),
  list(statistic = "helper_up", workers = 8L, plans = names(plans)),
  list(statistic = "clock5", workers = 2L, plans = c("private_daemons", "multisession, no-delay"))
)
labels <- c(clock = "clock", clock5 = "clock 5 ms", allocating = "allocating",
            with_helper = "helper", helper_up = "helper one up")

# Three rounds, each version in turn within a round, each in a child R that
# times the sequential run once and then the parallel run on every set-up;
# the tables give the median of the three speed-ups (a single run of a
# CPU-bound statistic varied by a fifth from one to the next here).
rounds <- 3L
rows <- list()
for (case in cases) for (round in seq_len(rounds)) {
  for (v in names(versions)) {
    got <- in_case(versions[[v]], bquote({
      suppressPackageStartupMessages(library(future))
      .(case_setup)
      stat <- get(.(case$statistic))
      alone <- system.time(ref <- seq_pvalue(perms, stat, observed, rule = "tol"))[["elapsed"]]
      set_ups <- .(lapply(case$plans, function(pl) plans[[pl]](case$workers)))
      # The statistic's time on the workers, as the runner times its own
      # loop and the run's clock adds it up: taken from the clock each
      # backend makes, where this version has one.
      ns <- asNamespace("molvane")
      has_clock <- exists("remote_members", envir = ns, inherits = FALSE)
      if (has_clock) {
        suppressMessages(trace("remote_members", where = ns, print = FALSE,
                               quote(assign("bench_clock", clock, envir = globalenv()))))
      }
      lapply(set_ups, function(set_up) {
        eval(set_up)
        invisible(seq_pvalue(perms[1:200], diff_means, 0, tol = 0, parallel = TRUE))
        wall <- system.time(res <- suppressMessages(
          seq_pvalue(perms, stat, observed, rule = "tol", parallel = TRUE)))[["elapsed"]]
        worked <- if (has_clock) environment(bench_clock$costs)$worked else NA_real_
        timed <- if (has_clock) environment(bench_clock$costs)$timed else NA_real_
        plan(future::sequential)
        if (isTRUE(mirai::daemons_set())) mirai::daemons(0)
        options(molvane.direct_mirai = NULL)
        list(sets = res$evaluations, computed = res$computed, sequential = alone,
             wall = wall, worked = worked, timed = timed, same = identical(res$p.value, ref$p.value),
             per_call = alone / ref$evaluations)
      })
    }))
    for (j in seq_along(case$plans)) {
      one <- got[[j]]
      rows[[length(rows) + 1L]] <- data.frame(
        statistic = labels[[case$statistic]], plan = case$plans[[j]], workers = case$workers,
        version = v, round = round, per_call = one$per_call,
        sets = one$sets, speedup = one$sequential / one$wall,
        per_worker = one$sequential / one$wall / case$workers,
        busy = one$worked / one$wall / case$workers,
        pace = one$per_call / (one$worked / one$timed),
        past = (one$computed - one$sets) / one$sets, identical = one$same,
        stringsAsFactors = FALSE)
      cat(sprintf("%s, %s, %d workers, %s: %.2f per worker\n", case$statistic,
                  case$plans[[j]], case$workers, v, one$sequential / one$wall / case$workers))
    }
  }
}
runs <- do.call(rbind, rows)
# The round whose speed-up is the median stands for the case.
kinds_table <- do.call(rbind, lapply(split(runs, list(runs$statistic, runs$plan, runs$version),
                                           drop = TRUE), function(d) {
  d[order(d$speedup)[ceiling(nrow(d) / 2)], ]
}))
kinds_table <- kinds_table[order(match(kinds_table$statistic, labels),
                                 match(kinds_table$plan, names(plans)),
                                 match(kinds_table$version, names(versions))), ]
kinds_table$spread <- vapply(seq_len(nrow(kinds_table)), function(j) {
  d <- runs[runs$statistic == kinds_table$statistic[j] & runs$plan == kinds_table$plan[j] &
              runs$version == kinds_table$version[j], ]
  sprintf("%.2f-%.2f", min(d$per_worker), max(d$per_worker))
}, "")

# A cheap statistic in parallel: the sleep test's difference in means (tens
# of microseconds) on 2 workers, a generator, the tolerance rule at 1e-5,
# ten runs of each version.
cheap <- list()
for (v in names(versions)) {
  for (r in 1:10) {
    got <- in_case(versions[[v]], bquote({
      suppressPackageStartupMessages(library(future))
      .(case_setup)
      options(socketOptions = "no-delay")
      plan(multisession, workers = 2)
      set.seed(.(r))
      wall <- system.time(res <- suppressMessages(
        seq_pvalue(function() sample(sleep_g), diff_means, observed, tol = 1e-5,
                   parallel = TRUE)))[["elapsed"]]
      plan(future::sequential)
      list(sets = res$evaluations, computed = res$computed, wall = wall)
    }))
    cheap[[length(cheap) + 1L]] <- data.frame(version = v, run = r, sets = got$sets,
                                              computed = got$computed, wall = got$wall)
  }
}
cheap_table <- do.call(rbind, cheap)

lines <- c(
  "# Workers on four kinds of statistic", "",
  "Written by `make workers` (bench/kinds.R). The sleep permutation test, 20,000",
  "shuffles as a list, p near 0.04, the tolerance rule at its default, 8 workers",
  "(2 for the 5 ms statistic); each version in a child R of its own, one case",
  "after the other.", "",
  sprintf("R: %s; future %s; %d cores; run on %s", R.version.string,
          packageVersion("future"), parallel::detectCores(), format(Sys.Date())),
  if (length(versions) > 1L) "`before` is the landed main, `now` this version." else "", "",
  "## Per worker", "",
  paste("`clock` waits on the clock for 2 ms (`clock 5 ms` for 5 ms); `allocating`",
        "sorts and sums a vector it makes, about 2 ms a call; `helper` calls a function",
        "with a scalar R loop defined at top level, about 2 ms a call; `helper one up`",
        "is the same with the helper one environment above the statistic's, as in a",
        "statistic made by a function. `private_daemons` is `private_daemons(n)` with",
        "`plan(future.mirai::mirai_cluster)`. Speed-up over the sequential run of the",
        "same statistic, per worker (the median of three runs, and their range);",
        "`busy` is the share of the workers' time (workers times the run's time)",
        "they spent in the statistic, in the same run; `set speed` is a set's time",
        "in the sequential run over its time on the workers (what the workers",
        "measured in their loops), so that per worker is about busy times set",
        "speed; and `past` is what was computed past the stop. On this machine",
        "the time of a call swings by a fifth or more from one second to the",
        "next when other work shares it (bench/CEILING.md says how far eight",
        "processes of the statistic alone are from one), and the speed-up with",
        "it; `busy` divides that",
        "swing out, and is what the run's own costs (launching, round trips,",
        "waiting for the others) leave; `set speed` is what the workers' own",
        "pace leaves."), "",
  md_table(data.frame(
    statistic = kinds_table$statistic, plan = kinds_table$plan,
    workers = kinds_table$workers, version = kinds_table$version,
    `ms a call` = sprintf("%.2f", 1000 * kinds_table$per_call),
    sets = kinds_table$sets, speedup = sprintf("%.2f", kinds_table$speedup),
    `per worker` = sprintf("%.2f", kinds_table$per_worker),
    `per worker, 3 runs` = kinds_table$spread,
    busy = ifelse(is.na(kinds_table$busy), "", sprintf("%.2f", kinds_table$busy)),
    `set speed` = ifelse(is.na(kinds_table$pace), "", sprintf("%.2f", kinds_table$pace)),
    past = sprintf("%.1f%%", 100 * kinds_table$past),
    identical = ifelse(kinds_table$identical, "yes", "NO"), check.names = FALSE)), "",
  "## A cheap statistic on 2 workers", "",
  paste("The difference in means (tens of microseconds) from a generator,",
        "`tol = 1e-5`, `plan(multisession)` with no-delay, ten seeds, a new plan for each."), "",
  md_table(data.frame(version = cheap_table$version, run = cheap_table$run,
                      used = cheap_table$sets, computed = cheap_table$computed,
                      past = sprintf("%.1f%%", 100 * (cheap_table$computed - cheap_table$sets) /
                                       cheap_table$sets),
                      time = sprintf("%.2f s", cheap_table$wall)))
)
writeLines(lines, file.path("bench", "KINDS.md"))
