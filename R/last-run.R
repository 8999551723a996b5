# The package's state: the most recent run of this R session, complete or
# partial, and, for a run on a list, that list, so that update(last_run())
# goes on without being handed the sets again. The result itself never
# holds them. It lives in one environment made when the package is loaded;
# the namespace itself is locked, the environment in it is not.
the <- new.env(parent = emptyenv())

# The functions of this session's runs (the statistic, and a generator's
# run's generator), by run. A result holds a key to them, never the
# functions, so that a saved result holds neither them nor the environments
# they close over (a function's whole frame, for a statistic made inside
# one). The entry goes when the last result of its run does; a result read
# back from a file in a session without it is given them by update().
the$functions <- new.env(parent = emptyenv())

run_key <- function(id, statistic, generate) {
  assign(id, list(statistic = statistic, generate = generate), envir = the$functions)
  key <- new.env(parent = emptyenv())
  key$id <- id
  reg.finalizer(key, forget_functions)
  key
}

forget_functions <- function(key) {
  if (exists(key$id, envir = the$functions, inherits = FALSE)) {
    rm(list = key$id, envir = the$functions)
  }
}

# The functions of the run `id`, while a result of it is alive here.
run_functions <- function(id) get0(id, envir = the$functions, inherits = FALSE)

# What a result keeps of a function to know it again: a digest of its code
# (arguments and body, not its source text or its environment), so that
# update() can refuse another statistic or generator, which would go on
# over counts it did not make, also for a result read back from a file. The
# same code with other data in its environment is not told apart.
fingerprint <- function(f) {
  if (!is.function(f)) return(NULL)
  text <- deparse(f, width.cutoff = 500L,
                  control = c("keepNA", "keepInteger", "niceNames", "showAttributes"))
  path <- tempfile("molvane-code")
  on.exit(unlink(path))
  writeLines(text, path)
  unname(tools::md5sum(path))
}

# What a result keeps for update() and last_run(), apart from what a user
# reads: the run's settings as data (without the functions, and the rule as
# its constructor's settings, from which run_settings() builds it again),
# and its state at its end: the run's id and key, and `state` (the random
# number state and first stream, the routine's position for one
# hypothesis, the counts for many, statistics made past the stop).
new_run <- function(settings, state) {
  held <- settings
  held$statistic <- NULL
  held$source$generate <- NULL
  # The rule is kept as its recipe, built again when the run goes on.
  held$rule <- NULL
  held$recipe <- settings$rule$recipe
  # Many hypotheses' names live on the result's `statistic`, and their
  # sides once where they are the same (update() puts both back).
  if (isTRUE(settings$many)) {
    held$observed <- unname(settings$observed)
    held$alternatives <- one_or_each(settings$alternatives)
  }
  held$id <- NULL
  held$key <- NULL
  list(settings = held, state = c(list(id = settings$id, key = settings$key), state))
}

#' @export
#' @noRd
last_run <- function() the$last

remember <- function(res, source = NULL) {
  res <- seal(res)
  the$last <- res
  the$sets <- if (identical(source$kind, "list")) {
    list(id = attr(res, "run")$state$id, samples = source$sets)
  }
  invisible(res)
}

# A result as its run left it carries a digest of what update() goes on
# from: its fields, its class and its run state. A result edited since (its
# statistics changed or dropped, its seed replaced, its class changed) no
# longer matches it, and update() refuses it rather than going on from
# numbers no run made.
seal <- function(res) {
  attr(res, "run")$digest <- digest_of(res)
  res
}

digest_of <- function(res) {
  run <- attr(res, "run")
  run$digest <- NULL
  fields <- unclass(res)
  attributes(fields) <- list(names = names(fields))
  path <- tempfile("molvane-digest")
  on.exit(unlink(path))
  writeBin(serialize(list(class = class(res), fields = fields, run = run), NULL,
                     version = 3L), path)
  unname(tools::md5sum(path))
}

# The sets of the run `id`, when they are the ones remembered.
remembered_sets <- function(id) {
  if (!is.null(the$sets) && identical(the$sets$id, id)) the$sets$samples
}

# A name for a run that no other run of any session shares, so that a saved
# result is never taken for the most recent one.
run_id <- function() {
  the$runs <- if (is.null(the$runs)) 1 else the$runs + 1
  paste(Sys.getpid(), format(unclass(Sys.time()), digits = 17L), the$runs)
}

fault_kind <- function(cond) {
  if (inherits(cond, "interrupt")) "interrupt" else
    if (inherits(cond, "molvane_worker_error")) "worker" else "error"
}

#' @name last_run
#' @title The most recent run, complete or cut short
#' @description
#' \code{last_run()} returns the result of the most recent
#' \code{\link{seq_pvalue}()} run (or \code{update()}) of this R session: a
#' complete run, or the part of a run that an interrupt, an error or a dead
#' parallel worker ended before its stop.
#' @usage
#' last_run()
#' @return
#' A \code{"seq_pvalue"} object (see \code{\link{seq_pvalue}}), a
#' \code{"seq_pvalue_many"} object for a run of many hypotheses (see
#' \code{\link{many_hypotheses}}), or \code{NULL} when no run has ended in
#' this session.
#' @details
#' Every run is recorded as it ends, in an environment of the package made
#' when it is loaded; only the most recent one is kept, and, for a run on a
#' list, that list (the list itself, not a copy), so that
#' \code{update(last_run())} goes on without being given the sets again. The
#' package lets go of the list at the next run. A run whose statistics were all
#' missing, which \code{seq_pvalue()} refuses with an error, is recorded too.
#'
#' A run can end before its stop in four ways, and each keeps what it
#' computed:
#' \itemize{
#'   \item \strong{An interrupt} (Ctrl-C, or a signal that R turns into one)
#'     still interrupts: the call stops as before, so a loop over many tests
#'     stops too. The sets evaluated up to the interrupt are in
#'     \code{last_run()}; a parallel run returns without waiting for the
#'     pieces still running, and keeps those already back.
#'   \item \strong{An error of the statistic or the generator} is a bug to
#'     fix, not a fault to retry: it stops the run and reaches the caller
#'     unchanged (in a parallel run as a \code{"molvane_statistic_error"} or
#'     \code{"molvane_generator_error"}). The sets evaluated before it are in
#'     \code{last_run()}.
#'   \item \strong{A parallel worker that dies} (killed, out of memory, a lost
#'     connection) ends the run with an error of class
#'     \code{"molvane_worker_error"} (also \code{"molvane_error"}), whose
#'     message says which reference sets were in flight, that
#'     \code{last_run()} holds the partial run, and how to get working workers
#'     again. The future framework does not replace a dead worker, so a
#'     parallel run on the same plan would fail at once; the package does not
#'     reset the plan itself, since that would also end any other futures of
#'     the session. The message spells out the calls:
#'     \code{future::plan(future::sequential)} and then the plan as it was set
#'     (\code{future::plan(future::multisession, workers = 2)}, say). The
#'     condition keeps the original error as \code{parent}, the partial run as
#'     \code{partial} and the ranges of sets in flight as \code{in_flight}.
#'   \item \strong{A way out the run cannot see}: a handler outside it that
#'     turns a warning of the statistic into an error or catches it with
#'     \code{tryCatch()}, a restart invoked from outside, or a stack overflow
#'     in the statistic that leaves no handler room to run. The sets
#'     evaluated up to then are kept on the way out, with \code{fault =
#'     "exit"}.
#' }
#' A run nested in the statistic (a \code{seq_pvalue()} call inside it)
#' never takes the outer run's place: when its error leaves the outer run,
#' \code{last_run()} holds the outer run's sets. An error that refuses a run
#' for its missing statistics holds that run as its \code{result}.
#'
#' A partial result has \code{partial = TRUE} and \code{fault} set to
#' \code{"interrupt"}, \code{"error"}, \code{"worker"} or \code{"exit"}; its counts, interval
#' and statistics are those of the sets completed, in order (for a parallel
#' run, the leading sets that had all come back). \code{print()} says that the
#' run is partial. \code{update()} continues it: with the same list, or the
#' same generator, the continued result is \code{identical()} in its counts,
#' statistics and p-value to the run that was not interrupted. For a
#' generator, the random number generator is put back to its state after the
#' last completed set, so the next set is the one the uninterrupted run would
#' have made; for a list, the sets themselves say where to go on, and a
#' statistic's own random numbers are not put back.
#' @seealso
#' \code{\link{seq_pvalue}}, and \code{\link{update.seq_pvalue}} for going on.
#' @examples
#' x <- sleep$extra
#' g <- sleep$group == "2"
#' stat <- function(lab) mean(x[lab]) - mean(x[!lab])
#' calls <- 0
#' flaky <- function(lab) {
#'   calls <<- calls + 1
#'   if (calls == 500) stop("the model did not converge")
#'   stat(lab)
#' }
#' set.seed(1)
#' try(seq_pvalue(function() sample(g), flaky, stat(g), tol = 0,
#'                max_samples = 2000))
#' partial <- last_run()
#' partial
#' # Go on after set 499 (the statistic failed on its 500th call only)
#' done <- update(partial)
#' set.seed(1)
#' identical(done$null_distribution,
#'           seq_pvalue(function() sample(g), stat, stat(g), tol = 0,
#'                      max_samples = 2000)$null_distribution)
#' @keywords htest
NULL
