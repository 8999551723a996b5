# How many sets a chunked run sends out next, from the counts alone: as many
# as the rule allows without passing its stop, then aimed at the stop the
# rule forecasts, but never more than 8 times what is done, so that a bad
# forecast costs little. Once the run is past the forecast, every piece is
# still at least a sixteenth of what is done, so that it ends in a few
# pieces and at most that share is computed past the stop. Simulated on
# exceedance sequences (p = 0.0386, tol = 1e-5) this gives a median of 4
# pieces and 3% computed past the stop; bench/ has the figures. `least` is
# the smallest piece worth its fixed cost.
next_size <- function(rule, done, exceed, left, least = 1L) {
  if (left <= 0) {
    return(0L)
  }
  safe <- rule$safe(done, exceed)
  if (!is.finite(safe)) {
    return(as.integer(left))
  }
  aim <- if (done > 0) min(rule$aim(done, exceed), 8 * done) else 0
  as.integer(min(left, max(least, ceiling(safe), ceiling(aim),
                           ceiling(done / 16))))
}

# The least batch: below a few dozen sets, the call per batch costs more
# than the sets.
least_batch <- 64L

# What the planner of a chunked run starts from. A chunk size the caller
# gave is the size of every piece; otherwise the pieces of a parallel run
# are at least what the backend measures a piece is worth (`measured`).
# Until a set's cost is measured a piece holds at most `probe` sets, so
# that the first pieces come back soon whatever a set costs. The cell
# budget is read before any worker is set up, so that a bad option costs
# nothing.
planner_start <- function(settings) {
  least <- settings$chunk_size
  measured <- is.null(least) && settings$parallel
  if (is.null(least)) least <- if (settings$vectorized) least_batch else 1L
  list(least = least, measured = measured,
       probe = if (settings$vectorized) least else max(least, 16L), budget = cell_budget())
}

# How far the pieces of a chunked run may go now, from the counts (the
# `tally`) and the backend's workers and pieces in flight. What the counts
# allow is shared out a worker's share at a time: all of it to the one
# worker that is free would leave the others idle when they come back soon
# after. Pieces never reach past what the rule can use: no stop comes
# before the rule's bound, and no more than a tenth past it goes out, or a
# set per worker if more. Near the stop the pieces are then smaller than a
# round trip is worth: a cheap statistic pays a few more round trips, where
# a piece worth its round trip per worker past the bound computed up to
# twice the sets the run used. A worker that is free takes its share of
# what is left before the frontier and of what the workers still have in
# hand (`room`), so that all of them finish about together.
piece_reach <- function(tally, backend, parallel, n, least, launched, pending) {
  cap <- if (parallel) tally$cap(backend$workers) else Inf
  frontier <- min(tally$frontier(n, least), cap)
  list(cap = cap, frontier = frontier, room = frontier - launched + backend$ahead(pending))
}

# The size of the next piece, from how far the pieces may go (`reach`,
# piece_reach()), the sets launched, the run's settings and the backend's
# measured costs, `elapsed` seconds into the run (plan_size() below).
next_piece <- function(reach, launched, n, least, settings, backend, elapsed, probe, budget,
                       width) {
  plan_size(launched, n, reach$frontier, reach$cap, reach$room, backend$workers, least,
            settings$chunk_size, backend$per_set_time(), elapsed, probe = probe,
            cells = backend$cells(), width = width, budget = budget,
            batch = settings$vectorized,
            block = if (is.null(settings$block)) 1L else settings$block)
}

# Whether a parallel run is slower than a sequential one is judged on what
# the run has done, not on one moment's pieces: the rule's cap is often
# reached for a moment, with everything it allows in flight, in a run far
# faster than a sequential one. From the first piece measured on: the
# start (finding the globals, each worker's first contact) is not the run's
# pace. The watch is called with the sets back so far, and says so once.
pace_watch <- function(backend, vectorized) {
  since <- NA_real_
  from <- 0L
  told <- FALSE
  function(back) {
    if (is.na(since) && backend$measured() >= 1L) {
      since <<- now()
      from <<- back
    }
    if (!told && backend$measured() > 1L && !isFALSE(getOption("molvane.parallel_message"))) {
      costs <- backend$costs()
      if (slower_than_sequential(costs$per_set_time, back - from, now() - since,
                                 costs$overhead)) {
        told <<- TRUE
        too_cheap(costs, vectorized)
      }
    }
  }
}

# The one planner of a chunked run: the size of the next piece or batch,
# from what the counts allow (`frontier`, the forecast stop, and `cap`, the
# most the rule can use), what is in hand (`launched`, and the `room` the
# `workers` share), the budget of cells and the measured costs. `room` is
# what the free workers share in this round: the sets before the frontier
# and those the pieces in flight still have to compute, as the round
# began. Every piece is held three times: by the rule, by the cells it may
# hold, and by time, so that it comes back within `time_allowance()` of the
# measured elapsed cost per set, and an interrupt, an error or a lost
# worker costs at most the pieces in flight. `least` is the smallest piece
# worth its round trip; a `chunk` the caller gave is the size of every
# piece, as far as the sets, the rule's cap and the budget let it be. Until
# a set's cost is measured, a piece holds at most `probe` sets.
plan_size <- function(launched, n, frontier, cap = Inf, room = frontier - launched, workers = 1L,
                      least = 1L, chunk = NULL, per_set_time = NA_real_, elapsed = 0,
                      probe = least, cells = 0, width = 1L, budget = 2^22, batch = FALSE,
                      block = 1L) {
  left <- min(n, cap) - launched
  if (left <= 0) return(0L)
  if (!is.null(chunk)) {
    size <- chunk
  } else {
    share <- max(least, ceiling(room / workers))
    size <- min(share, max(least, frontier - launched))
    size <- min(size, if (is.na(per_set_time)) probe else
      max(least, floor(time_allowance(elapsed) / max(per_set_time, 1e-9))))
  }
  size <- min(size, left)
  size <- piece_size(size, cells, width, n - launched, budget, batch, least)
  # A piece that ends inside a block of a batch generator's sets leaves the
  # rest of the block for the next piece to make again, so it runs to the
  # block's end, as far as the sets and the rule's cap let it.
  if (block > 1L && is.null(chunk)) {
    size <- min(left, ceiling((launched + size) / block) * block - launched)
  }
  as.integer(size)
}

# How long one piece may take: about a second, or a tenth of the run's
# elapsed time once that is longer, so that pieces are few in a long run
# and each comes back soon in a short one.
time_allowance <- function(elapsed) max(1, elapsed / 10)

# Whether a parallel run is slower than a sequential one: the `done` sets
# it has brought back in `elapsed` seconds would have taken a sequential
# run, at `per_set_time` seconds each (the cost measured on the workers),
# less.
# The caller counts `done` and `elapsed` from the first piece measured,
# past the run's start (finding the globals, each worker's first contact),
# and it is judged once that has gone on for a tenth of a second and ten
# round trips (`overhead` each), so that a scheduler's first jobs do not
# count alone.
slower_than_sequential <- function(per_set_time, done, elapsed, overhead = 0) {
  is.finite(per_set_time) && per_set_time > 0 && elapsed >= max(0.1, 10 * overhead) &&
    done * per_set_time < elapsed
}

# The cells (sets times the values of each) one piece may hold: the values
# its statistic returns, and the sets of a batch made in this session. The
# default, 2^22 (32 MB of doubles), keeps a piece small beside R's own
# memory and large enough that its fixed cost is nothing beside its sets.
cell_budget <- function() {
  budget <- getOption("molvane.max_cells", 2^22)
  if (!is.numeric(budget) || length(budget) != 1L || is.na(budget) || budget < 1) {
    abort_argument("molvane.max_cells", sprintf(paste0(
      "The option `molvane.max_cells` must be a number of at least 1, the cells ",
      "(sets times values) a batch or piece may hold, not %s."), describe(budget)))
  }
  budget
}

# A piece's size within the budget, for sets of `cells_per_set` cells each
# (as measured so far, NA before any) and statistics of `width` values
# each. A batch of many hypotheses never holds exactly `width` sets, so that
# a statistic that returns its matrix the wrong way round cannot pass the
# shape check.
piece_size <- function(size, cells_per_set, width, left, budget, batch, least) {
  # Until a batch has been seen, its sets' size is not known: the first is
  # the least batch.
  if (is.na(cells_per_set)) {
    size <- min(size, least)
    cells_per_set <- 0
  }
  cap <- max(1, floor(budget / max(1, cells_per_set, width)))
  size <- min(size, cap)
  if (batch && width > 1L && size == width) {
    size <- if (size + 1 <= min(cap, left)) size + 1 else size - 1
  }
  as.integer(size)
}
