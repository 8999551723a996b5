# The direct path: a sequential run, one set at a time, every statistic
# kept, none made or evaluated past the stop.
#
# One wrapper, a closure of no arguments, takes the next set from the
# source, evaluates the statistic on it, keeps the value and hands back the
# value as the rule compares it (counting.R). The routine calls the
# wrapper, through the slots of a list it walks, for every rule: with the
# tolerance rule it decides the stop itself, set by set; with another rule
# its own stop is off, the wrapper keeps the count, asks the rule wherever
# the count could stop it, and ends the pass at the rule's stop. So one
# compiled loop evaluates the sets of every rule.
#
# `prior` holds the statistics of sets 1, 2, ... already evaluated by an
# earlier run on the same sets (update()); the run goes on after them. A
# fault (an interrupt, an error of the statistic or of the generator, an
# error of a run nested in the statistic, or a handler or restart outside
# the run that leaves it) leaves the run so far in last_run(), as a partial
# result that update() continues, and then goes on to the caller as it
# came.
direct_run <- function(settings, source, ticker, prior = numeric(0)) {
  rule <- settings$rule
  n <- source$n
  # A run that cannot stop early evaluates every set: room for all of them
  # at once. Otherwise the room grows with the run.
  room <- if (isTRUE(rule$routine) && !isTRUE(rule$tol > 0)) n else
    min(n, length(prior) + first_room)
  at_start <- source$state()
  # The run so far goes to last_run() once, at the first sign of a fault
  # (so that a handler outside sees it there), or on the way out when the
  # run is left without one that it could see.
  partial <- NULL
  keep <- function(kind) {
    if (is.null(partial)) {
      partial <<- remember(one_tally(settings, w$kept())$result(
        computed = NULL, chunks = NA_integer_, state = list(seed = w$seed(at_start), start = NULL),
        fault = kind), source)
    }
    partial
  }
  finished <- FALSE
  way_out <- "exit"
  on.exit(if (!finished) keep(way_out))
  w <- set_wrapper(source, settings$statistic, settings$counting, ticker,
                   prior, room, refuse = function() all_missing_error(keep("error")))
  # A stack overflow leaves its handlers little room: it is kept on the way
  # out, where the stack is short again.
  outcome <- withCallingHandlers(
    if (isTRUE(rule$routine)) routine_pass(w, settings, n, room) else ruled_pass(w, settings, n),
    error = function(e) {
      if (inherits(e, "stackOverflowError")) way_out <<- "error" else keep("error")
    },
    interrupt = function(e) keep("interrupt")
  )
  finished <- TRUE
  list(outcome = outcome, statistics = w$kept())
}

# The routine's pass. Its slots hold a stand-in for each statistic known
# and the call `wrapper()` for each set to come; its statistic is `(`,
# which hands a stand-in back as it is and evaluates a call. The routine
# uses a value only through v > threshold, so a stand-in is one of two
# shared doubles, chosen by that same comparison: the routine's counts,
# stop and estimate are those of the statistics themselves. The slots cover
# the sets only so far: when the routine walks them all without stopping,
# every one has been evaluated, and the next pass covers twice as many, its
# first slots all stand-ins. The rule over a sequence does not depend on
# what comes after its stop, so the last pass's stop is the one pass's,
# while a run that stops early never holds slots for all n sets.
#
# A slot is a statistic the rule counts: the wrapper skips the sets whose
# statistic is missing, and when the sets run out before the slots it ends
# the pass with a `molvane_sets_out` condition.
routine_pass <- function(w, settings, n, room) {
  counting <- settings$counting
  repeat {
    known <- w$present()
    len <- as.integer(min(known + n - w$count(), max(room, 2 * known)))
    w$reserve(len + w$count() - known)
    slots <- make_slots(len, counting, w, known, n)
    raw <- tryCatch(run_routine(slots, `(`, counting$threshold, settings$rule$tol),
                    molvane_sets_out = function(cond) NULL)
    if (is.null(raw) || raw[[1L]] < len || w$count() >= n) break
  }
  if (is.null(raw)) {
    # The sets ran out inside the pass: every statistic is in, and the rule
    # did not stop.
    k <- w$present()
    return(list(evaluations = w$count(), counted = k,
                exceedances = sum(exceeds(counting, w$kept())), early_stop = FALSE,
                position = as.double(k)))
  }
  # The routine's counts are over the statistics it walked; a stop at a
  # stand-in (a continued run that had already stopped) is mapped back to
  # its set.
  outcome <- tol_outcome(raw, len)
  used <- w$count()
  if (outcome$early_stop && outcome$counted <= known) {
    used <- which(!is.na(w$kept()))[[outcome$counted]]
  }
  list(evaluations = as.integer(used), counted = outcome$counted,
       exceedances = outcome$exceedances, early_stop = outcome$early_stop,
       position = outcome$position)
}

# Any other rule: the routine walks slots that are all calls of the
# wrapper, with its own stop off (tol = 0), and the wrapper ends the pass
# with a `molvane_rule_stop` condition at the rule's stop. The statistics
# already held (update()) are decided first, from their counts.
ruled_pass <- function(w, settings, n) {
  rule <- settings$rule
  outcome <- decide_values(rule, settings$counting, w$kept())
  if (outcome$early_stop) {
    return(outcome)
  }
  w$follow(rule$test, outcome$counted, outcome$exceedances)
  ended <- FALSE
  while (!ended && w$count() < n) {
    len <- as.integer(min(n - w$count(), max(first_room, w$count())))
    w$reserve(w$count() + len)
    ended <- tryCatch({
      run_routine(rep(list(w$call), len), `(`, settings$counting$threshold, 0)
      FALSE
    }, molvane_rule_stop = function(cond) TRUE, molvane_sets_out = function(cond) NA)
  }
  counts <- w$counts()
  list(evaluations = w$count(), counted = counts[[1L]], exceedances = counts[[2L]],
       early_stop = isTRUE(ended), position = NA_real_)
}

# The wrapper and the run's statistics. All of them are kept in one vector,
# made `capacity` long and grown with reserve(); it starts with `prior`.
# The wrapper counts the sets itself, converts a value that is not a single
# double (values.R), and, for a generator, reads the random number state
# after each set, so that a fault leaves the state that matches the sets
# kept. `i` moves on only once a set's value is kept: an interrupt during a
# statistic drops that set, and update() evaluates it again. A missing
# statistic is kept too, and the wrapper goes on to the next set, so that
# it hands the rule only statistics it counts.
#
# The wrapper is the one R function called per set on top of the statistic,
# and each of its steps costs tens of nanoseconds, so it is written for
# that: it takes the set straight from the list or the generator rather
# than through the source's set() (a closure call would cost about as much
# as the rest of the wrapper), and tests flags made once per run. What it
# does on every set stays in the one closure; what it does only at some
# sets, asking the rule (rule_follower()) and looking up from its work
# (next_due()), is a function of its own.
set_wrapper <- function(source, statistic, counting, ticker, prior, capacity,
                        refuse) {
  force(statistic)
  n <- source$n
  elements <- source$sets
  from_list <- source$kind == "list"
  from_generator <- !from_list
  # Named after the argument, so that an error of the generator reads
  # "Error in samples() : ...".
  samples <- source$generate
  genv <- globalenv()
  flip <- compared_value(counting, prior)
  plain <- is.null(flip)
  i <- length(prior)
  gaps <- sum(is.na(prior))
  seed <- NULL
  kept <- NULL
  tryCatch({
    kept <- numeric(max(capacity, i))
    NULL
  }, error = function(e) bookkeeping_error(n, e))
  if (i) kept[seq_len(i)] <- prior
  reserve <- function(len) {
    if (length(kept) < len) {
      grown <- min(n, max(len, length(kept) + length(kept) %/% 2L))
      tryCatch(length(kept) <<- grown, error = function(e) bookkeeping_error(n, e))
    }
  }
  # The set at which the wrapper next looks up from its work: to move the
  # progress bar, and to end the pass once the sets have run out (a pass
  # can hold more slots than there are sets left when some statistics are
  # missing).
  due <- if (is.null(ticker)) n + 1L else i + 1L
  # A missing statistic: the wrapper goes on to the next set, and the next,
  # until one has a statistic (called in turn, it hands back NA while this
  # goes on). The run is refused (refuse()) when the first sets have none at
  # all.
  skipping <- FALSE
  skip <- function() {
    skipping <<- TRUE
    on.exit(skipping <<- FALSE)
    repeat {
      gaps <<- gaps + 1L
      if (gaps == i && i == missing_limit) refuse()
      if (i >= length(kept)) reserve(i + 1L)
      value <- wrapper()
      if (!anyNA(value)) return(value)
    }
  }
  wrapper <- function() {
    j <- i + 1L
    if (j >= due) due <<- next_due(j, n, ticker)
    x <- if (from_list) elements[[j]] else samples()
    value <- statistic(x)
    if (is.double(value) && length(value) == 1L && !is.object(value)) {} else {
      value <- statistic_value(value, j)
    }
    kept[[j]] <<- value
    if (from_generator) seed <<- .subset2(genv, ".Random.seed")
    i <<- j
    if (anyNA(value)) return(if (skipping) value else skip())
    if (plain) {} else value <- flip(value)
    if (ruled) {
      if (value > threshold) {
        b <<- b + 1L
        ask <<- j + check(j - gaps, b)
      } else if (j >= ask) ask <<- j + check(j - gaps, b)
    }
    value
  }
  # The count a rule other than the routine's follows (follow()): b
  # exceedances among the statistics counted (i less the gaps). The wrapper reads
  # these on every set, and a function's variables are found by a search
  # from the last one made, so they are made last.
  check <- NULL
  threshold <- counting$threshold
  b <- 0L
  ask <- 0L
  ruled <- FALSE
  list(wrapper = wrapper, call = as.call(list(wrapper)),
       values = function(offset, count) kept[offset + seq_len(count)],
       count = function() i,
       follow = function(rule_test, counted, exceeded) {
         check <<- rule_follower(rule_test)
         b <<- as.integer(exceeded)
         ruled <<- TRUE
       },
       counts = function() c(i - gaps, b),
       present = function() i - gaps,
       room = function() length(kept),
       # Room for the first `len` statistics, growing by half at least, so
       # that a run that stops early holds only about what it evaluated.
       reserve = reserve,
       kept = function() first_of(kept, i),
       # What a fault leaves: for a generator, the state after the last set
       # kept (`at_start` when the wrapper kept none).
       seed = function(at_start) {
         if (from_list) NULL else if (is.null(seed)) at_start else seed
       })
}

# The set at which the wrapper next looks up from its work after set j:
# to move the progress bar, and to end the pass once the sets have run out
# (a pass can hold more slots than there are sets left when some
# statistics are missing).
next_due <- function(j, n, ticker) {
  if (j > n) stop(sets_out)
  if (is.null(ticker)) n + 1L else min(ticker$at(j - 1L) + 1L, n + 1L)
}

# A rule other than the routine's, as the wrapper asks it after the k-th
# statistic counted, with b exceedances: it stops the pass there, or says
# how many sets on it is to be asked again. A stop at a later set needs
# the count b <= low there or b >= high: while b stays, and high does not
# fall, only the lower bound can reach b, at the first k where the running
# maximum of the lower bounds does, or later. So it is asked again only
# there, or at the next exceedance; the sets between cost the wrapper one
# comparison. The count is in the rule's numbering and the answer in the
# wrapper's, which moves on with missing statistics too, so the next ask
# comes early, never late. The rule's bounds are made for the first sets,
# twice as many as the run has counted, so that they are made again only
# log(n) times.
rule_follower <- function(test) {
  followed <- 0L
  low <- high <- reaching <- integer(0)
  exact <- NULL
  rising <- FALSE
  extend <- function(k) {
    followed <<- max(2L * k, 1024L)
    got <- test(seq_len(followed))
    low <<- got$low
    high <<- got$high
    exact <<- got$exact
    rising <<- !is.unsorted(high)
    # For each count b = 0, 1, ...: the first set at which the running
    # maximum of the lower bounds reaches it (a rule with an exact test is
    # asked at every set).
    so_far <- cummax(low)
    top <- max(so_far, -1L)
    reaching <<- if (is.null(exact) && top >= 0L) {
      findInterval(seq.int(-1L, top - 1L), so_far) + 1L
    } else integer(0)
  }
  function(k, b) {
    if (k > followed) extend(k)
    if (b <= low[[k]] || b >= high[[k]]) {
      if (is.null(exact) || exact(b, k)) stop(rule_stop)
    }
    if (!is.null(exact) || !rising) return(1L)
    first <- if (b < length(reaching)) reaching[[b + 1L]] else followed + 1L
    max(1L, first - k)
  }
}

# The conditions that end a pass when the sets run out before the slots,
# and at the stop of a rule other than the routine's.
sets_out <- structure(class = c("molvane_sets_out", "condition"),
                      list(message = "the reference sets ran out", call = NULL))
rule_stop <- structure(class = c("molvane_rule_stop", "condition"),
                       list(message = "the rule stopped the run", call = NULL))

# The routine's slots: stand-ins for the `known` statistics that are not
# missing, chosen a block of sets at a time so that no temporary has the
# run's length, then the call for each set to come. `threshold > threshold`
# is false whatever the threshold, and nothing compares above Inf, so Inf
# stands in only when the threshold is below it. The list is made and filled
# here, in one frame, so that it is never shared and every fill is in place.
make_slots <- function(len, counting, w, known, n) {
  stand <- list(counting$threshold, Inf)
  slots <- NULL
  tryCatch({
    slots <- vector("list", len)
    NULL
  }, error = function(e) bookkeeping_error(n, e))
  sets <- w$count()
  filled <- 0L
  tails <- c(0L, 0L)  # a two-sided count's tails before the block
  for (offset in block * seq.int(0L, length.out = ceiling(sets / block))) {
    v <- w$values(offset, min(block, sets - offset))
    v <- v[!is.na(v)]
    slots[filled + seq_along(v)] <- stand[1L + exceeds(counting, v, tails)]
    if (isTRUE(counting$two_sided)) tails <- tails + tail_counts(counting, v)
    filled <- filled + length(v)
  }
  if (len > known) slots[seq.int(known + 1L, len)] <- list(w$call)
  slots
}

# The first pass covers this many sets past those known, and the statistics'
# vector starts with room for as many; stand-ins are chosen this many at a
# time.
first_room <- 4096L
block <- 4096L

# The first k values, without a copy when that is all of them.
first_of <- function(v, k) if (length(v) == k) v else v[seq_len(k)]
