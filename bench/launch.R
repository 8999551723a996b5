# The calling session's cost of a parallel piece on the future plans: a
# list of 20,000 sets in pieces of 10 (2,000 pieces), a statistic that
# costs nothing, `tol = 0`, so that what is measured is the launch and the
# collection of each piece. On plan(sequential) the whole run is the
# framework's and the package's cost per piece; on two no-delay multisession
# workers, `launch` is the session's time in launching a piece (traced).
# Each version of the package and of the future framework in a child R of
# its own; MOLVANE_BEFORE_LIB names a library holding another version of
# the package to measure beside this one, MOLVANE_STACK a library holding
# another future framework (make's .stack). Writes bench/LAUNCH.md. Run
# from the repository root with the package installed: make launch.
source(file.path("bench", "md.R"))

versions <- c(now = "")
before <- Sys.getenv("MOLVANE_BEFORE_LIB")
if (nzchar(before)) versions <- c(before = before, versions)
stacks <- c(system = "")
stack <- Sys.getenv("MOLVANE_STACK")
if (nzchar(stack) && dir.exists(file.path(stack, "future"))) stacks <- c(stacks, stack = stack)

one_run <- function(plan_name) {
  options(socketOptions = "no-delay", molvane.parallel_message = FALSE)
  set.seed(1)
  sets <- as.list(runif(20000))
  if (plan_name == "sequential") future::plan(future::sequential) else {
    future::plan(future::multisession, workers = 2)
    invisible(future::value(future::future(1)))
  }
  on.exit(future::plan(future::sequential))
  ns <- asNamespace("molvane")
  spent <- 0
  pieces <- 0
  suppressMessages(trace("launch_piece", where = ns, print = FALSE,
                         tracer = quote(began <- proc.time()[[3L]]),
                         exit = quote({
                           spent <<- spent + proc.time()[[3L]] - began
                           pieces <<- pieces + 1
                         })))
  elapsed <- system.time(res <- seq_pvalue(sets, function(x) x, 0.5, tol = 0,
                                           parallel = TRUE, chunk_size = 10))[[3L]]
  c(elapsed = elapsed, launch = 1000 * spent / pieces, pieces = pieces,
    sets = res$evaluations, future = as.character(utils::packageVersion("future")))
}

in_child <- function(libs, plan_name) {
  callr::r(function(libs, one_run, plan_name) {
    .libPaths(c(libs, .libPaths()))
    suppressPackageStartupMessages(library(molvane))
    one_run(plan_name)
  }, list(libs = libs, one_run = one_run, plan_name = plan_name))
}

rows <- list()
for (plan_name in c("sequential", "multisession, no-delay")) {
  for (s in names(stacks)) {
    got <- list()
    # Three rounds, the versions in turn within each.
    for (round in 1:3) for (v in names(versions)) {
      libs <- c(if (nzchar(versions[[v]])) versions[[v]], if (nzchar(stacks[[s]])) stacks[[s]])
      got[[v]] <- rbind(got[[v]], in_child(libs, plan_name))
    }
    for (v in names(versions)) {
      g <- got[[v]]
      med <- function(col) stats::median(as.double(g[, col]))
      rows[[length(rows) + 1L]] <- data.frame(
        plan = plan_name, future = g[1L, "future"], version = v,
        pieces = g[1L, "pieces"], `run (s)` = sprintf("%.2f", med("elapsed")),
        `ms a piece` = sprintf("%.2f", 1000 * med("elapsed") / as.double(g[1L, "pieces"])),
        `launch (ms)` = if (plan_name == "sequential") "" else sprintf("%.2f", med("launch")),
        check.names = FALSE)
    }
  }
}
table <- do.call(rbind, rows)

report <- c(
  "# The session's cost of a parallel piece",
  "",
  "Written by `make launch` (bench/launch.R). A list of 20,000 sets in pieces of 10 (2,000",
  "pieces), a statistic that costs nothing, `tol = 0`: the run is the cost of launching and",
  "collecting its pieces. `launch` is the session's time in launching one piece on two",
  "no-delay multisession workers. Medians of three rounds, each version in a child R of its",
  "own, the versions in turn within a round.",
  "",
  sprintf("R: %s; %d cores; run on %s", R.version.string, parallel::detectCores(),
          format(Sys.Date())),
  if (nzchar(before)) "`before` is the landed main, `now` this version.",
  "",
  md_table(table)
)
write_report(report, "LAUNCH.md")
