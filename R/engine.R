# A sequential run: every statistic kept, every set evaluated in order, none
# past the stop, and the stop decided by the routine.
#
# A statistic computed in an R loop and kept in a local vector costs about
# half as much as one computed through a per-set wrapper that the routine
# calls and that keeps it with `<<-` (bench/ has the figures). The run
# therefore goes in two stages:
#  1. chunks evaluated in the loop of chunk_evaluator(), each as long as the
#     counts so far prove that the rule cannot stop inside it
#     (no_stop_bound()), so that no set is made or evaluated past the stop;
#  2. once the chunks the counts allow get short, a single pass of the
#     routine over one slot per set: for each set a chunk has evaluated, a
#     stand-in for its statistic, then the call `wrapper()` for each set
#     still to come. The routine's statistic is `(`, which hands a stand-in
#     back as it is and evaluates a call, so the routine applies its rule to
#     every set in order and stops where a one-by-one run stops.
# The routine uses a statistic only through v > threshold, so a stand-in is
# one of two shared doubles, `above` or `not_above`, chosen by that same
# comparison: the routine's counts, stop and estimate are those of the
# statistics themselves, and the slots cost a pointer per set where the
# values would cost a double object each.
#
# Stage 1 never decides anything: if a chunk were ever cut too long, the
# routine would still stop inside it, where a one-by-one run stops, and the
# result would be the same.
#
# `prior` holds the statistics of sets 1, 2, ... already evaluated by an
# earlier run on the same sets (update()); the run goes on after them, and
# the routine's pass covers them too.
#
# A fault (an interrupt, an error of the statistic or of the generator)
# leaves the run so far in last_run(), as a partial result that update()
# continues, and then goes on to the caller as it came.
sequential_run <- function(settings, tick, prior = numeric(0)) {
  source <- settings$source
  statistic <- settings$statistic
  counting <- settings$counting
  rule <- settings$rule
  n <- source$n
  done <- length(prior)
  keep_partial <- function(values, seed, cond) {
    remember(partial_result(settings, values, seed, NULL, fault_kind(cond)))
  }
  evaluate <- chunk_evaluator(source, statistic, tick, function(values, seed, cond) {
    keep_partial(c(rest$values(0L, done), values), seed, cond)
  })
  # A rule that cannot stop early evaluates every set: room for all of them
  # at once. Otherwise the room grows with the run.
  capacity <- if (rule$name == "tol" && !isTRUE(rule$tol > 0)) n else
    min(n, done + first_room)
  rest <- slot_wrapper(source, statistic, counting$flip, tick, capacity)
  if (done) rest$fill(0L, prior)
  exceeded <- count_exceeding(counting, prior)
  # One chunk: its statistics go into the run's vector, and its exceedances
  # into the count the next chunk is sized from.
  take <- function(size) {
    values <- evaluate(done, size)
    rest$reserve(done + size)
    rest$fill(done, values)
    exceeded <<- exceeded + count_exceeding(counting, values)
    done <<- done + size
  }
  if (rule$name == "exceedances") {
    # A chunk of h - m sets cannot pass the h-th exceedance.
    while (exceeded < rule$h && done < n) {
      take(as.integer(min(n - done, rule$h - exceeded, max_chunk)))
    }
    rest$start(done)
    statistics <- rest$kept()
    return(list(outcome = exceedance_outcome(counting, statistics, rule$h),
                statistics = statistics))
  }
  tol <- rule$tol
  repeat {
    size <- min(n - done, no_stop_bound(done, exceeded, tol) - done,
                max_chunk)
    # A chunk costs a few microseconds of its own; one that short would
    # save less than that over the routine's slots.
    if (size <= 0 || (size < least_chunk && size < n - done)) break
    take(as.integer(size))
  }
  rest$start(done)

  # The routine's pass. Its slots hold stand-ins for the statistics known
  # and the call for each set to come, and cover the sets only so far: when
  # the routine walks them all without stopping, every one of them has been
  # evaluated, and the next pass covers twice as many, its first slots all
  # stand-ins. The routine's rule over a sequence does not depend on what
  # comes after the stop, so the last pass's result is the one pass's, while
  # a run that stops early never holds slots for all n sets. The slots are
  # made only after the chunks, so that the run holds one vector of its
  # length while the chunks make garbage for the collector.
  threshold <- counting$threshold
  at_start <- current_seed()
  on_fault <- function(cond) {
    left <- rest$completed(at_start)
    keep_partial(left$values, left$seed, cond)
  }
  repeat {
    known <- rest$count()
    len <- as.integer(min(n, max(known + first_room, 2 * known)))
    rest$reserve(len)
    slots <- make_slots(len, counting, rest, known, n)
    raw <- withCallingHandlers(run_routine(slots, `(`, threshold, tol),
                               error = on_fault, interrupt = on_fault)
    if (raw[[1L]] < len || len == n) break
  }
  list(outcome = tol_outcome(raw, n), statistics = rest$kept())
}

# The routine's slots: stand-ins for the first `known` statistics, chosen a
# chunk at a time so that no temporary has the run's length, then the call
# for each set to come. `threshold > threshold` is false whatever the
# threshold, and nothing compares above Inf, so Inf stands in only when the
# threshold is below it. The list is made and filled here, in one frame, so
# that it is never shared and every fill is in place.
make_slots <- function(len, counting, rest, known, n) {
  stand <- list(counting$threshold, Inf)
  slots <- NULL
  tryCatch({
    slots <- vector("list", len)
    NULL
  }, error = function(e) slots_error(n, e))
  for (first in max_chunk * seq.int(0L, length.out = ceiling(known / max_chunk))) {
    at <- first + seq_len(min(max_chunk, known - first))
    slots[at] <- stand[1L + exceeds(counting, rest$values(first, length(at)))]
  }
  if (len > known) slots[seq.int(known + 1L, len)] <- list(rest$call)
  slots
}

# Chunks shorter than this go to the routine's slots instead; none is longer
# than max_chunk, which bounds the memory a chunk needs on top of the run's.
least_chunk <- 32L
max_chunk <- 4096L
# The routine's first pass covers this many sets past the chunks, and the
# statistics' vector starts with room for as many.
first_room <- 4096L

# A run in batches (`vectorized = TRUE`): the statistic is called once per
# batch and gives one number per set. This is the chunked engine: the
# scheduler sizes each batch from the counts (as long as the rule cannot
# stop within it, then aimed at the forecast stop, never below least_batch
# sets, which keeps the per-batch cost small), the batch's statistics are
# appended, and the rule is applied to all of them (for the tolerance rule,
# by the routine). Sets past the stop may be computed; `computed` says how
# many, and for a generator they are kept for update(), since the random
# number stream has moved past them.
batched_run <- function(settings, tick, prior = numeric(0)) {
  source <- settings$source
  counting <- settings$counting
  rule <- settings$rule
  n <- source$n
  values <- as.double(prior)
  done <- length(values)
  exceeded <- count_exceeding(counting, values)
  outcome <- check_rule(rule, counting, values, n)
  batches <- settings$chunks_before
  seed <- current_seed()
  keep <- function(cond) {
    remember(partial_result(settings, values, if (!is.null(source$generate)) seed,
                            NULL, fault_kind(cond), computed = done,
                            chunks = batches))
  }
  withCallingHandlers(
    while (!outcome$early_stop && done < n) {
      size <- rule_chunk_size(rule, done, exceeded, n - done, least_batch)
      batch <- evaluate_batch(source, settings$statistic, done, size)
      values <- c(values, batch)
      done <- done + size
      batches <- batches + 1L
      seed <- current_seed()
      exceeded <- exceeded + count_exceeding(counting, batch)
      if (!is.null(tick)) tick(amount = size)
      outcome <- check_rule(rule, counting, values, n)
    },
    error = keep, interrupt = keep
  )
  list(outcome = outcome, statistics = values, computed = done,
       chunks = batches)
}

# The least batch: below a few dozen sets, the call per batch costs more
# than the sets.
least_batch <- 64L
