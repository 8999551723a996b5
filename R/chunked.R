# The chunked engine, for batches (`vectorized = TRUE`), parallel pieces and
# many hypotheses: one loop asks the counts how far pieces may go, sends
# pieces out, takes the first that is back, joins every piece that continues
# the prefix of sets in order to the counts, and applies the rule to that
# prefix. A stop inside the prefix is the stop of a one-by-one run, so for a
# statistic that is a pure function of its set the result is the sequential
# one, whatever the pieces. Sets past the stop may be computed; `computed`
# says how many.
#
# The counts are a tally: one_tally() keeps one hypothesis's statistics,
# many_tally() (many.R) the counts of many. Pieces go to a backend:
# local_backend() evaluates a batch (or, for many hypotheses set by set, a
# run of sets) in this session, as a piece already resolved on one worker;
# future_backend() (workers.R) keeps one piece in flight per worker of the
# user's future::plan(), and mirai_backend() (mirai.R) one per mirai daemon.
# `start` is a continued run's first random number stream, for a parallel
# run.
#
# Every piece is sized three times (plan_size(), schedule.R): by what the
# counts can use, by the budget of cells, so that what one piece holds stays
# bounded whatever the counts ask for, and by time, so that it comes back
# soon. A batch generator's pieces run to the end of a block.
#
# The planner is fed in one place (planner_start(), piece_reach() and
# next_piece(), schedule.R), from the counts and the backend's measured
# costs; the engine launches, collects and joins. The pieces back wait to
# join the prefix in arrivals(). It stays one function of about 90 lines
# because its pieces in flight, the run kept at a fault and the interrupt
# flag are one state that the loop, the fault handlers and the exit
# handler all change; split further, that state would be passed in and out
# of each, or live in an environment of its own that reads no better.
chunked_run <- function(settings, source, ticker, tally, start = NULL) {
  n <- source$n
  plan <- planner_start(settings)
  # Sets one at a time come in pieces too, for many hypotheses, but
  # batches and parallel pieces are what a result's `chunks` counts, at
  # its end and at a fault alike.
  counted_chunks <- function(chunks) {
    if (settings$parallel || settings$vectorized) chunks else NA_integer_
  }
  least <- plan$least
  measured <- plan$measured
  backend <- run_backend(settings, source, tally$done(), start)
  began <- now()
  launched <- tally$done()
  chunks <- settings$chunks_before
  pending <- list()   # pieces in flight, in set order
  # `pending` is read when the run ends: the pieces still in flight then,
  # which are waited for, so that the workers are free for the next run,
  # unless the run was interrupted: an interrupt returns at once, and the
  # pieces are cancelled where the plan can cancel them.
  interrupted <- FALSE
  on.exit(backend$close(pending, wait = !interrupted))
  back <- arrivals(tally)
  # On a fault the prefix goes to last_run(), with the sets a failing
  # piece computed before its failure; what came back counts as computed,
  # what was in flight does not, since it never arrived.
  # Once only: a fault may be seen by more than one handler, and a run left
  # without one it could see (a handler or restart outside it) keeps its
  # part on the way out.
  partial <- NULL
  keep <- function(cond, kind = fault_kind(cond)) {
    if (!is.null(partial)) return(partial)
    got <- backend$salvage(cond)
    if (length(got)) back$add(got)
    # Pieces already back are kept too; those still running are not waited
    # for after an interrupt.
    interrupted <<- identical(kind, "interrupt")
    pending <<- collect_ready(backend, pending, back)
    back$join()
    partial <<- remember(tally$result(computed = back$sets(), chunks = counted_chunks(chunks),
                                      state = list(seed = backend$state(), start = backend$start),
                                      fault = kind), source)
  }
  finished <- FALSE
  way_out <- "exit"
  on.exit(if (!finished) keep(NULL, way_out), add = TRUE, after = FALSE)
  # A piece that fails at a set is held back until every piece before it
  # is in: the run fails at the earliest failing set, as a sequential run
  # does, whatever order the pieces come back in, and stops without failing
  # if the rule stops before it.
  failure <- NULL
  pace <- if (measured) pace_watch(backend, settings$vectorized)
  withCallingHandlers(
    while (!tally$stopped() && tally$done() < n) {
      if (is.null(failure)) {
        if (measured) {
          least <- backend$worth()
          pace(back$sets())
        }
        reach <- piece_reach(tally, backend, settings$parallel, n, least, launched, pending)
        while (length(pending) < backend$workers && launched < n &&
               (launched < reach$frontier || !length(pending))) {
          columns <- tally$columns()
          size <- next_piece(reach, launched, n, least, settings, backend, now() - began,
                             plan$probe, plan$budget, length(columns))
          pending[[length(pending) + 1L]] <- backend$launch(launched, size, columns)
          launched <- launched + size
          chunks <- chunks + 1L
          if (backend$holding()) break
        }
        got <- backend$wait(pending)
      } else got <- wait_before(backend, pending, failure)
      piece <- collect_piece(backend, pending[[got]])
      pending[[got]] <- NULL
      if (inherits(piece, "error")) {
        if (is.null(failure) || piece$position < failure$position) failure <- piece
        next
      }
      if (!is.null(ticker)) ticker$add(piece$count)
      back$add(piece)
      if (back$join() && tally$nothing_counted() && tally$done() >= missing_limit) {
        all_missing_error(keep(NULL, "error"))
      }
    },
    # A worker that dies is said as a molvane_worker_error (workers.R),
    # raised from this handler, so the error handler below never sees it.
    FutureError = function(e) backend$failed(e, keep, pending),
    molvane_lost_worker = function(e) backend$failed(e, keep, pending),
    # A stack overflow leaves its handlers little room: it is kept on the
    # way out, where the stack is short again.
    error = function(e) {
      if (inherits(e, "stackOverflowError")) way_out <<- "error" else keep(e)
    },
    interrupt = keep
  )
  finished <- TRUE
  list(computed = launched, chunks = counted_chunks(chunks), start = backend$start)
}

# The backend of a run: this session, the mirai daemons, or the workers of
# the future plan.
run_backend <- function(settings, source, done, start) {
  if (!settings$parallel) {
    local_backend(settings, source, start)
  } else if (direct_mirai()) {
    mirai_backend(settings, source, done, start)
  } else future_backend(settings, source, done, start)
}

# The pieces back but not yet joined to the prefix of the counts (`tally`):
# every one that continues the prefix joins it, in order (join() says
# whether any did); sets() is the sets back, joined or not.
arrivals <- function(tally) {
  arrived <- list()
  list(
    add = function(piece) arrived[[length(arrived) + 1L]] <<- piece,
    sets = function() tally$done() + sum(vapply(arrived, `[[`, 0L, "count")),
    join = function() {
      joined <- FALSE
      repeat {
        nxt <- which(vapply(arrived, `[[`, 0L, "offset") == tally$done())
        if (!length(nxt)) break
        piece <- arrived[[nxt]]
        arrived[[nxt]] <<- NULL
        tally$add(piece$values, piece$columns)
        joined <- TRUE
      }
      joined
    })
}

# The pieces in flight once those already back are collected into `back`;
# a piece that failed stays in flight, as what the fault was in.
collect_ready <- function(backend, pending, back) {
  for (i in rev(backend$ready(pending))) {
    piece <- tryCatch(backend$collect(pending[[i]]), error = function(e) NULL)
    if (!is.null(piece)) {
      pending[[i]] <- NULL
      back$add(piece)
    }
  }
  pending
}

# Once a piece has failed at a set, the next piece waited for is one that
# began before it; with none left, the run fails there.
wait_before <- function(backend, pending, failure) {
  earlier <- which(vapply(pending, function(f) attr(f, "molvane_first") < failure$position,
                          FALSE))
  if (!length(earlier)) stop(failure)
  earlier[[backend$wait(pending[earlier])]]
}

# A piece back, or the failure at a known set it ended with, which waits
# for the pieces before it; any other error is the run's.
collect_piece <- function(backend, piece) {
  tryCatch(backend$collect(piece), error = function(e) {
    if (is.null(e$position)) stop(e)
    e
  })
}

# Said once in a parallel run whose pieces, held to what the rule can use,
# are too small to be worth their round trips.
too_cheap <- function(costs, vectorized) {
  inform(sprintf(paste0("A statistic costs about %s a set here, and each piece's round ",
                        "trip about %s more: this run would be faster sequential%s. ",
                        "It goes on in parallel."),
                 format_seconds(costs$per_set_time), format_seconds(costs$overhead),
                 if (vectorized) "" else " or batched (vectorized = TRUE)"),
         "molvane_parallel_message")
}

format_seconds <- function(s) {
  if (s >= 1) sprintf("%.3g s", s) else if (s >= 1e-3) sprintf("%.3g ms", s * 1e3) else
    sprintf("%.3g \u00b5s", s * 1e6)
}

# What may go out in all when the run cannot stop before `earliest`: a tenth
# more, or `spare` sets more, whichever is more.
past_allowance <- function(earliest, spare) floor(max(1.1 * earliest, earliest + spare))

# The counts of one hypothesis: its statistics, all kept (the result holds
# them), and the rule's outcome over them, found when it is asked for. Its
# result() is also the run so far after a fault, on either path: the
# statistics of the sets completed, in order, and the state update() goes
# on from (for a generator, the random number state after the last of them;
# for a parallel run, its first stream).
one_tally <- function(settings, prior = numeric(0)) {
  rule <- settings$rule
  values <- as.double(prior)
  outcome <- NULL
  current <- function() {
    if (is.null(outcome)) outcome <<- decide_values(rule, settings$counting, values)
    outcome
  }
  list(
    done = function() length(values),
    stopped = function() current()$early_stop,
    nothing_counted = function() !current()$counted,
    columns = function() 1L,
    frontier = function(n, least) {
      sofar <- current()
      done <- length(values)
      done + next_size(rule, sofar$counted, sofar$exceedances, n - done, least)
    },
    add = function(more, columns) {
      values <<- c(values, more)
      outcome <<- NULL
    },
    values = function() values,
    # What may go out in all, from the first set the rule could stop at.
    cap = function(spare) {
      sofar <- current()
      safe <- rule$safe(sofar$counted, sofar$exceedances)
      if (!is.finite(safe)) return(Inf)
      past_allowance(length(values) + max(0, safe), spare)
    },
    result = function(computed, chunks, state, fault = NA_character_) {
      new_seq_pvalue(current(), settings, values, computed = computed, chunks = chunks,
                     state = state, partial = !is.na(fault), fault = fault)
    }
  )
}

# The statistics of the sets `offset` + 1, ..., `offset` + `count` of a
# batch generator (`samples`), cut from its blocks of `block` sets: block k
# is made by one call samples(block) from the k-th stream of `start`
# (block_streams(), sources.R) and evaluated by `values_of`, and `sized` is
# told the cells of each. The last block made is held: the next batch
# often begins inside it.
block_evaluator <- function(samples, block, start, values_of, sized) {
  stream_of <- block_streams(start)
  genv <- globalenv()
  held <- list(k = 0L)
  # Called as samples(count), so that its errors read as a batch's did.
  make <- function(count) samples(count)
  function(offset, count, columns) {
    ks <- blocks_of(offset, count, block)
    parts <- vector("list", length(ks))
    # The caller's stream is put back after the blocks; the statistic's
    # own draws come after its block's.
    user <- .subset2(genv, ".Random.seed")
    on.exit(assign(".Random.seed", user, envir = genv))
    for (j in seq_along(ks)) {
      k <- ks[[j]]
      if (held$k != k || !identical(held$columns, columns)) {
        assign(".Random.seed", stream_of(k), envir = genv)
        batch <- make(block)
        sized(batch, block)
        held <<- list(k = k, columns = columns,
                      values = values_of(batch, block, (k - 1L) * block, columns))
      }
      parts[[j]] <- held$values
    }
    join_blocks(parts, offset - (ks[[1L]] - 1L) * block, count)
  }
}

# The statistics of many hypotheses set by set, a row per set of
# `offset` + 1, ..., `offset` + `count`, for the hypotheses `columns`. A set
# that fails leaves the rows before it, with the random number state after
# the last of them (`state()` before the first), to `strand`, for
# last_run().
sets_evaluator <- function(source, statistic, active, strand_rows, state) {
  function(offset, count, columns) {
    width <- length(columns)
    rows <- matrix(0, count, width)
    i <- 0L
    after <- state()
    stranded <- FALSE
    strand <- function(cond = NULL) {
      stranded <<- TRUE
      strand_rows(list(offset = offset, count = i - 1L,
                       values = rows[seq_len(i - 1L), , drop = FALSE], columns = columns),
                  after)
    }
    # A way out no handler here sees (a handler or restart outside the
    # run) strands them on the way out.
    complete <- FALSE
    on.exit(if (!complete && !stranded) strand())
    withCallingHandlers(
      for (i in seq_len(count)) {
        x <- if (source$kind == "list") source$sets[[offset + i]] else source$generate()
        value <- if (active) statistic(x, active = columns) else statistic(x)
        rows[i, ] <- many_values(value, 1L, offset + i - 1L, width, batch = FALSE)
        after <- source$state()
      },
      error = function(e) if (!inherits(e, "stackOverflowError")) strand(),
      interrupt = strand
    )
    complete <- TRUE
    rows
  }
}

# The cells of a batch: its length, or its elements' lengths for a list.
cells_of <- function(batch) {
  if (is.list(batch)) sum(lengths(batch)) else length(batch)
}

# Batches in this session. The statistic is called as statistic(batch) and
# the generator as samples(count), so that their errors, which reach the
# caller unchanged, read that way. The random number state is read after
# each piece: a fault leaves the state that matches the sets kept. Many
# hypotheses set by set (`vectorized = FALSE`) take a run of sets as a
# piece, one statistic per set; a fault in it keeps the sets before the
# failing one. About 80 lines: the members of one backend, which share its
# random number state and timings.
local_backend <- function(settings, source, start = NULL) {
  statistic <- settings$statistic
  seed <- source$state()
  many <- isTRUE(settings$many)
  active <- isTRUE(settings$takes_active)
  cells_per_set <- if (settings$vectorized) NA_real_ else 0
  stranded <- NULL
  # The statistics of one batch: of a list's sets, or of one block of a
  # generator's.
  values_of <- if (!many) {
    function(batch, count, offset, columns) {
      batch_values(statistic(batch), count, offset, batch)
    }
  } else {
    function(batch, count, offset, columns) {
      value <- if (active) statistic(batch, active = columns) else statistic(batch)
      many_values(value, count, offset, length(columns), sets = batch)
    }
  }
  sized <- function(batch, count) cells_per_set <<- cells_of(batch) / count
  evaluate <- if (settings$vectorized && source$kind == "list") {
    function(offset, count, columns) {
      batch <- source$batch(offset, count)
      sized(batch, count)
      values_of(batch, count, offset, columns)
    }
  } else if (settings$vectorized) {
    block_evaluator(source$generate, settings$block, start, values_of, sized)
  } else {
    sets_evaluator(source, statistic, active, function(rows, after) {
      stranded <<- rows
      seed <<- after
    }, function() seed)
  }
  # The elapsed time of the batches so far, for the planner: a statistic
  # may wait on a clock, a disk or another process, which CPU time misses.
  spent <- 0
  timed <- 0L
  list(
    workers = 1L, start = start,
    launch = function(offset, count, columns) {
      began <- now()
      values <- evaluate(offset, count, columns)
      spent <<- spent + (now() - began)
      timed <<- timed + count
      seed <<- source$state()
      list(offset = offset, count = count, values = values, columns = columns)
    },
    wait = function(pending) 1L,
    collect = function(piece) piece,
    ready = function(pending) integer(0),
    worth = function() least_batch,
    per_set_time = function() if (timed) spent / timed else NA_real_,
    ahead = function(pending) 0,
    holding = function() FALSE,
    cells = function() cells_per_set,
    salvage = function(cond) {
      got <- stranded
      stranded <<- NULL
      if (!is.null(got) && got$count > 0L) got
    },
    state = function() seed,
    failed = function(e, keep, pending) keep(e),
    close = function(pending, wait) invisible()
  )
}
