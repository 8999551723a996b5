# The start and end of a parallel run: a run of one set, where the whole
# time is what every parallel run pays before its first piece and after its
# last (finding the globals, making the piece runner, sending the run's
# code, taking it off the daemons), on two workers of three set-ups; and
# the session's time in making the piece runner alone. Each version of the
# package in a child R of its own, the versions in turn within each of
# three rounds; MOLVANE_BEFORE_LIB names a library holding another version
# to measure beside this one. Writes bench/START.md. Run from the
# repository root with the package installed: make launch.
source(file.path("bench", "md.R"))

versions <- bench_versions()

# Medians of 20 runs of one set after two to warm up, on each set-up; the
# statistic is the sleep test's difference in means.
one_set_runs <- function() {
  options(socketOptions = "no-delay", molvane.parallel_message = FALSE)
  x <- sleep$extra
  g <- sleep$group == "2"
  stat <- function(l) mean(x[l]) - mean(x[!l])
  sets <- list(sample(g))
  timed <- function() {
    for (i in 1:2) seq_pvalue(sets, stat, 0, tol = 0, parallel = TRUE)
    stats::median(vapply(1:20, function(i) {
      system.time(seq_pvalue(sets, stat, 0, tol = 0, parallel = TRUE))[["elapsed"]]
    }, 0))
  }
  # Forked workers first: a fork of a session in which mirai has run can
  # die on its first call.
  future::plan(future::multicore, workers = 2)
  multicore <- timed()
  future::plan(future::multisession, workers = 2)
  multisession <- timed()
  future::plan(future::sequential)
  private_daemons(2)
  daemons <- timed()
  mirai::daemons(0)
  ns <- asNamespace("molvane")
  runner <- stats::median(vapply(1:5, function(i) {
    system.time(for (j in 1:20) ns$make_piece_runner(stat, NULL, FALSE, "key"))[["elapsed"]] / 20
  }, 0))
  c(`plan(multicore)` = multicore, `plan(multisession), no-delay` = multisession,
    `private_daemons()` = daemons, runner = runner)
}

rounds <- 3L
rows <- list()
for (round in seq_len(rounds)) for (v in names(versions)) {
  got <- in_version(versions[[v]], one_set_runs)
  rows[[length(rows) + 1L]] <- data.frame(version = v, round = round, what = names(got),
                                          seconds = unname(got), stringsAsFactors = FALSE)
  cat(sprintf("round %d, %s: %s\n", round, v,
              paste(sprintf("%s %.1f ms", names(got), 1000 * got), collapse = "; ")))
}
runs <- do.call(rbind, rows)
table <- do.call(rbind, lapply(split(runs, list(runs$what, runs$version), drop = TRUE), function(d) {
  data.frame(what = d$what[[1L]], version = d$version[[1L]],
             ms = 1000 * stats::median(d$seconds),
             range = sprintf("%.1f-%.1f", 1000 * min(d$seconds), 1000 * max(d$seconds)),
             stringsAsFactors = FALSE)
}))
order_what <- unique(runs$what)
table <- table[order(match(table$what, order_what), match(table$version, names(versions))), ]
set_ups <- table[table$what != "runner", ]
runner <- table[table$what == "runner", ]

write_report(c(
  "# The start and end of a parallel run", "",
  "Written by `make launch` (bench/start.R). A run of one set on two workers, the",
  "sleep test's difference in means, `tol = 0`: its time is what every parallel run",
  "pays before its first piece and after its last (finding the statistic's globals,",
  "making the piece runner, sending the run's code, taking it off the daemons). The",
  "median of 20 runs in each of three rounds, each version in a child R of its own,",
  "the versions in turn within a round; the table gives the median of the rounds",
  "and their range.", "",
  sprintf("R: %s; future %s; mirai %s; %d cores; run on %s", R.version.string,
          packageVersion("future"), packageVersion("mirai"), parallel::detectCores(),
          format(Sys.Date())),
  if (length(versions) > 1L) "`before` is the landed main, `now` this version." else "", "",
  "## A run of one set", "",
  md_table(data.frame(`set-up` = set_ups$what, version = set_ups$version,
                      ms = sprintf("%.1f", set_ups$ms), `3 rounds` = set_ups$range,
                      check.names = FALSE)), "",
  "## Making the piece runner", "",
  "The session's time in making the function that runs a piece on a worker, once per run.", "",
  md_table(data.frame(version = runner$version, ms = sprintf("%.2f", runner$ms),
                      `3 rounds` = runner$range, check.names = FALSE))
), "START.md")
