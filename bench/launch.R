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

versions <- bench_versions()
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
  # The tracer runs in launch_piece()'s frame, and calls add() of this one.
  acc <- new.env()
  acc$spent <- 0
  acc$pieces <- 0
  add <- function(t) {
    acc$spent <- acc$spent + t
    acc$pieces <- acc$pieces + 1
  }
  suppressMessages(trace("launch_piece", where = ns, print = FALSE,
                         tracer = quote(began <- proc.time()[[3L]]),
                         exit = bquote(.(add)(proc.time()[[3L]] - began))))
  elapsed <- system.time(res <- seq_pvalue(sets, function(x) x, 0.5, tol = 0,
                                           parallel = TRUE, chunk_size = 10))[[3L]]
  c(elapsed = elapsed, launch = 1000 * acc$spent / acc$pieces, pieces = acc$pieces,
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

# The framework's own cost of a future under plan(sequential), with globals
# as a piece carries them (the runner in a list, its helpers in its
# environment, the indices, the stream and ten elements), handed over as
# they are or marked as looked at for futures and measured, as the package
# marks them where the framework measures globals when it finds them.
# Blocks of 200 futures of each kind in turn, six blocks.
framework_cost <- function() {
  future::plan(future::sequential)
  env <- new.env()
  for (i in 1:20) assign(paste0("h", i), eval(bquote(function(x) x + .(i))), env)
  runner <- list(function(first, count, stream, elements) lapply(elements, function(x) x))
  environment(runner[[1L]]) <- env
  RNGkind("L'Ecuyer-CMRG")
  set.seed(1)
  launch <- function(marked) {
    g <- list(molvane_runner = runner, first = 1L, count = 10L, stream = .Random.seed,
              elements = as.list(runif(10)))
    if (marked) {
      g <- future::as.FutureGlobals(g)
      attr(g, "resolved") <- TRUE
      attr(g, "total_size") <- 1000
    }
    future::value(future::future(quote(molvane_runner[[1L]](first, count, stream, elements)),
                                 substitute = FALSE, globals = g, seed = .Random.seed))
  }
  invisible(launch(TRUE))
  invisible(launch(FALSE))
  blocks <- replicate(6, c(as_given = system.time(for (i in 1:200) launch(FALSE))[[3L]],
                           marked = system.time(for (i in 1:200) launch(TRUE))[[3L]]))
  c(future = as.character(utils::packageVersion("future")),
    as_given = sprintf("%.2f", 5 * stats::median(blocks["as_given", ])),
    marked = sprintf("%.2f", 5 * stats::median(blocks["marked", ])))
}
costs <- do.call(rbind, lapply(stacks, function(lib) {
  callr::r(function(libs, f) {
    .libPaths(c(libs, .libPaths()))
    f()
  }, list(libs = if (nzchar(lib)) lib else character(), f = framework_cost))
}))
costs <- data.frame(future = costs[, "future"], `ms a future, globals as given` = costs[, "as_given"],
                    `ms a future, globals marked` = costs[, "marked"], check.names = FALSE)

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
  if (length(versions) > 1L) "`before` is the landed main, `now` this version.",
  "",
  md_table(table),
  "",
  "## The framework's cost of a future",
  "",
  "One future under plan(sequential) with the globals a piece carries, handed to",
  "future() as they are or marked as looked at for futures and measured (as the package",
  "now marks them where the framework measures globals when it finds them, future 1.31):",
  "the median of six blocks of 200 futures of each kind in turn.",
  "",
  md_table(costs)
)
write_report(report, "LAUNCH.md")
