# The chunked engine, for batches (`vectorized = TRUE`) and parallel
# pieces: one loop asks the schedule for the next size, sends pieces out,
# takes the first that is back, joins every piece that continues the prefix
# of sets in order, counts, and applies the rule to that prefix. A stop
# inside the prefix is the stop of a one-by-one run, so for a statistic
# that is a pure function of its set the result is the sequential one,
# whatever the pieces. Sets past the stop may be computed; `computed` says
# how many.
#
# Pieces go to a backend: local_backend() evaluates a batch at once, in this
# session, as a piece already resolved on one worker; future_backend()
# (workers.R) keeps one piece in flight per worker of the user's
# future::plan(). `prior` holds the statistics of the first sets, already
# computed by an earlier run (update()); `start` is that run's first
# random number stream, for a parallel run.
chunked_run <- function(settings, source, ticker, prior = numeric(0),
                        start = NULL) {
  rule <- settings$rule
  counting <- settings$counting
  n <- source$n
  # A chunk size the caller gave is the least piece; otherwise the pieces of
  # a parallel run are at least what the backend measures a piece is worth.
  least <- settings$chunk_size
  measured <- is.null(least) && settings$parallel
  if (is.null(least)) least <- if (settings$vectorized) least_batch else 1L
  backend <- if (settings$parallel) {
    future_backend(settings, source, length(prior), start)
  } else local_backend(settings, source)
  values <- as.double(prior)
  outcome <- decide_values(rule, counting, values)
  launched <- length(values)
  chunks <- settings$chunks_before
  pending <- list()   # pieces in flight, in set order
  # `pending` is read when the run ends: the pieces still in flight then.
  on.exit(backend$close(pending))
  arrived <- list()   # pieces back but not yet joined to the prefix
  # Every piece back that continues the prefix joins it, in order.
  join <- function() {
    joined <- FALSE
    repeat {
      nxt <- which(vapply(arrived, `[[`, 0L, "offset") == length(values))
      if (!length(nxt)) break
      values <<- c(values, arrived[[nxt]]$values)
      arrived[[nxt]] <<- NULL
      joined <- TRUE
    }
    joined
  }
  # On a fault the prefix goes to last_run(), with the sets a failing
  # piece computed before its failure; what came back counts as computed,
  # what was in flight does not, since it never arrived.
  keep <- function(cond, kind = fault_kind(cond)) {
    if (length(cond$piece_values)) {
      offset <- cond$piece_first - 1L
      # A value among them that is no number would have ended the run
      # there itself; then none of them are kept.
      got <- tryCatch(piece_values(cond$piece_values, offset), error = function(e) NULL)
      if (length(got)) {
        arrived[[length(arrived) + 1L]] <<- list(offset = offset, values = got)
        join()
      }
    }
    back <- length(values) + sum(vapply(arrived, function(a) length(a$values), 0L))
    remember(partial_result(settings, values, backend$state(), backend$start,
                            kind, computed = back, chunks = chunks), source)
  }
  # A piece that fails at a set is held back until every piece before it
  # is in: the run fails at the earliest failing set, as a sequential run
  # does, whatever order the pieces come back in, and stops without failing
  # if the rule stops before it.
  failure <- NULL
  before <- function(fail) {
    which(vapply(pending, function(f) attr(f, "molvane_first") < fail$position, FALSE))
  }
  withCallingHandlers(
    while (!outcome$early_stop && length(values) < n) {
      if (is.null(failure)) {
        # What the counts allow is shared out a worker's share at a time:
        # all of it to the one worker that is free would leave the others
        # idle when they come back soon after.
        done <- length(values)
        if (measured) least <- backend$worth()
        frontier <- done + next_size(rule, outcome$counted, outcome$exceedances,
                                     n - done, least)
        # A worker that is free takes its share of what is left before the
        # frontier and of what the workers still have in hand, so that all
        # of them finish about together, but no more than is left.
        share <- max(least, ceiling((frontier - launched + backend$ahead(pending)) /
                                      backend$workers))
        while (length(pending) < backend$workers && launched < n &&
               (launched < frontier || !length(pending))) {
          size <- as.integer(min(share, max(least, frontier - launched), n - launched))
          pending[[length(pending) + 1L]] <- backend$launch(launched, size)
          launched <- launched + size
          chunks <- chunks + 1L
          if (backend$holding()) break
        }
        got <- backend$wait(pending)
      } else {
        earlier <- before(failure)
        if (!length(earlier)) stop(failure)
        got <- earlier[[backend$wait(pending[earlier])]]
      }
      piece <- tryCatch(backend$collect(pending[[got]]), error = function(e) {
        # Only a failure at a known set waits for the pieces before it.
        if (is.null(e$position)) stop(e)
        e
      })
      pending[[got]] <- NULL
      if (inherits(piece, "error")) {
        if (is.null(failure) || piece$position < failure$position) failure <- piece
        next
      }
      if (!is.null(ticker)) ticker$add(length(piece$values))
      arrived[[length(arrived) + 1L]] <- piece
      if (join()) {
        outcome <- decide_values(rule, counting, values)
        if (!outcome$counted && length(values) >= missing_limit) {
          all_missing_error(keep(NULL, "error"))
        }
      }
    },
    # A worker that dies is said as a molvane_worker_error (workers.R),
    # raised from this handler, so the error handler below never sees it.
    FutureError = function(e) backend$failed(e, keep, pending),
    # A run refused for its missing statistics has kept its part already.
    error = function(e) if (!inherits(e, "molvane_missing_error")) keep(e),
    interrupt = keep
  )
  list(outcome = outcome, statistics = values, computed = launched,
       chunks = chunks, start = backend$start)
}

# Batches in this session. The statistic is called as statistic(batch) and
# the generator as samples(count), so that their errors, which reach the
# caller unchanged, read that way. The random number state is read after
# each batch: a fault leaves the state that matches the batches kept.
local_backend <- function(settings, source) {
  statistic <- settings$statistic
  seed <- source$state()
  list(
    workers = 1L, start = NULL,
    launch = function(offset, count) {
      batch <- source$batch(offset, count)
      values <- batch_values(statistic(batch), count, offset)
      seed <<- source$state()
      list(offset = offset, values = values)
    },
    wait = function(pending) 1L,
    collect = function(piece) piece,
    worth = function() least_batch,
    ahead = function(pending) 0,
    holding = function() FALSE,
    state = function() seed,
    failed = function(e, keep, pending) keep(e),
    close = function(pending) invisible()
  )
}

# The least batch: below a few dozen sets, the call per batch costs more
# than the sets.
least_batch <- 64L
