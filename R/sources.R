# Where the reference sets come from: a list that already holds them, or a
# generator, a function of no arguments that makes one set per call.

new_source <- function(samples, max_samples, max_given, vectorized = FALSE) {
  if (is.function(samples)) {
    check_generator(samples, vectorized)
    n <- check_count(max_samples, "max_samples")
    return(list(kind = "generator", generate = samples, n = n))
  }
  if (max_given) {
    abort_argument(sprintf(paste0("`max_samples` applies only when `samples` is a ",
                        "generator function; a list of reference sets is ",
                        "used whole, and `samples` is %s."),
                 describe(samples)))
  }
  if (is.pairlist(samples) && !is.null(samples)) {
    samples <- as.list(samples)
  }
  check_samples(samples)
  list(kind = "list", samples = samples, n = length(samples))
}

# The run's bookkeeping is one double per set evaluated for the statistics
# and, for the routine's pass, one pointer per slot (engine.R): 16 bytes a
# set, never the sets themselves. Both are made where they are kept and
# filled in place (a vector handed back from another call is shared with
# that call's frame, and the first change would copy it). Memory R cannot
# give is said in terms of `max_samples`.
slots_error <- function(n, e) {
  abort_argument(sprintf(paste0("`max_samples` = %d needs %s of memory for ",
                                "the run's bookkeeping, which R could not ",
                                "allocate: %s"),
                         n, format(structure(16 * n, class = "object_size"),
                                   units = "auto"), conditionMessage(e)))
}

# The statistics of the sets first + 1 .. first + count, computed in an R
# loop into a local vector: the cheapest way R has to evaluate and keep them.
#  * from a list, each element is handed over exactly as stored, so a list
#    of formulas, calls or symbols is not evaluated on the way in;
#  * from a generator, each set is made just before its statistic, so the
#    random numbers are drawn in the order of a one-by-one run;
#  * a double is stored as it is, and the store is the check that it has
#    length 1: `[[<-` refuses any other length. When an error reaches the
#    handler while `value` is a double of another length, it can only have
#    come from the store (a value that was stored has length 1), and it is
#    said in terms of the statistic. Other values take the slow path of
#    statistic_value(), which converts integers and logicals and refuses the
#    rest. Every other condition passes unchanged.
#
# A fault inside the loop (an interrupt, or an error of the statistic or the
# generator) is first handed to `on_fault()` with the values of the sets the
# chunk completed and, for a generator, the state of the random number
# generator after the last of them, so that the run so far can be kept
# (last_run()); then it goes on as it came. The state is read after every
# set a generator makes; a list needs none.
chunk_evaluator <- function(source, statistic, tick = NULL, on_fault) {
  force(statistic)
  # Named after the argument, so that an error of the generator reads
  # "Error in samples() : ...".
  samples <- source$generate
  elements <- source$samples
  genv <- globalenv()
  if (is.null(samples)) {
    # From a list, the sets before the j-th are the ones kept on a fault: an
    # interrupt that comes after the j-th statistic was stored drops it, and
    # update() evaluates that set again, so the loop need not count the
    # completed sets itself. A generator's loop must, since its saved state
    # of the random number generator has to match the sets kept.
    function(first, count) {
      v <- numeric(count)
      j <- 1L
      value <- NULL
      chunk <- elements[first + seq_len(count)]
      withCallingHandlers(
        for (j in seq_len(count)) {
          x <- chunk[[j]]
          value <- statistic(x)
          if (!is.double(value)) value <- statistic_value(value, first + j)
          v[[j]] <- value
          if (!is.null(tick)) tick()
        },
        error = function(e) {
          on_fault(v[seq_len(j - 1L)], NULL, e)
          if (is.double(value) && length(value) != 1L) {
            statistic_value(value, first + j)
          }
        },
        interrupt = function(e) on_fault(v[seq_len(j - 1L)], NULL, e)
      )
      v
    }
  } else {
    function(first, count) {
      v <- numeric(count)
      j <- 0L
      done <- 0L
      value <- NULL
      seed <- .subset2(genv, ".Random.seed")
      withCallingHandlers(
        for (j in seq_len(count)) {
          x <- samples()
          value <- statistic(x)
          if (!is.double(value)) value <- statistic_value(value, first + j)
          v[[j]] <- value
          seed <- .subset2(genv, ".Random.seed")
          done <- j
          if (!is.null(tick)) tick()
        },
        error = function(e) {
          on_fault(v[seq_len(done)], seed, e)
          if (is.double(value) && length(value) != 1L) {
            statistic_value(value, first + j)
          }
        },
        interrupt = function(e) on_fault(v[seq_len(done)], seed, e)
      )
      v
    }
  }
}

# The statistic for the sets the chunks did not reach, one call per set, in
# the slots the routine walks: each such slot holds the call `wrapper()`,
# which the routine evaluates through `(` (engine.R). The wrapper counts the
# sets itself, makes or takes the next one as chunk_evaluator() does, keeps
# the value on the statistic's own scale and hands the routine the value
# transformed as the alternative asks. Its checks cost more than the chunk
# loop's, but it only runs for the last few sets, where the routine must see
# every statistic as it comes.
#
# All the run's statistics are kept in one vector: the chunks' values are
# put in with `fill()`, so that nothing of the run's length is held twice.
# It is made `capacity` long and grows with `reserve()`. `start()` says how
# many sets the chunks took.
#
# The two wrappers are written out because a closure only runs as byte code
# when it is made by compiled code: one built from a template at run time,
# or given a new environment, is interpreted.
slot_wrapper <- function(source, statistic, flip, tick, capacity) {
  force(statistic)
  samples <- source$generate
  elements <- source$samples
  i <- 0L
  stored <- 0L
  genv <- globalenv()
  seed <- NULL
  kept <- NULL
  tryCatch({
    kept <- numeric(capacity)
    NULL
  }, error = function(e) slots_error(source$n, e))
  wrapper <- if (is.null(samples)) {
    function() {
      i <<- i + 1L
      x <- elements[[i]]
      value <- statistic(x)
      if (!(is.double(value) && length(value) == 1L)) value <- statistic_value(value, i)
      kept[[i]] <<- value
      stored <<- i
      if (!is.null(tick)) tick()
      if (is.null(flip)) value else flip(value)
    }
  } else {
    function() {
      i <<- i + 1L
      x <- samples()
      value <- statistic(x)
      if (!(is.double(value) && length(value) == 1L)) value <- statistic_value(value, i)
      kept[[i]] <<- value
      seed <<- .subset2(genv, ".Random.seed")
      stored <<- i
      if (!is.null(tick)) tick()
      if (is.null(flip)) value else flip(value)
    }
  }
  list(call = as.call(list(wrapper)),
       fill = function(first, values) kept[first + seq_along(values)] <<- values,
       values = function(first, count) kept[first + seq_len(count)],
       start = function(first) {
         i <<- first
         stored <<- first
       },
       # What a fault leaves: the values of the sets completed and, for a
       # generator, the generator's state after the last of them (`at_start`
       # when the wrapper completed none).
       completed = function(at_start) {
         list(values = first_of(kept, stored),
              seed = if (is.null(samples)) NULL else if (is.null(seed)) at_start else seed)
       },
       count = function() i,
       # Room for the first `len` statistics, growing by half at least, so
       # that a run that stops early holds only about what it evaluated.
       reserve = function(len) {
         if (length(kept) < len) {
           grown <- min(source$n, max(len, length(kept) + length(kept) %/% 2L))
           tryCatch(length(kept) <<- grown,
                    error = function(e) slots_error(source$n, e))
         }
       },
       kept = function() first_of(kept, i))
}

# The first k values, without a copy when that is all of them.
first_of <- function(v, k) if (length(v) == k) v else v[seq_len(k)]

# One double from a statistic's value of length 1, with integers and
# logicals as their numeric value; anything else is refused with what it
# was and, when known, the reference set it came from.
statistic_value <- function(value, position = NULL) {
  numeric_kind <- is_number_kind(value)
  if (numeric_kind && length(value) == 1L) {
    return(as.double(.subset2(value, 1L)))
  }
  where <- if (is.null(position)) "" else
    sprintf(" for reference set %d", position)
  what <- if (numeric_kind) "a single number" else
    "a single number (a double, integer or logical value)"
  abort(sprintf("`statistic` must return %s, but it returned %s%s.",
                what, describe(value, returned = TRUE), where),
        "molvane_value_error", position = position)
}

# The start of the package's L'Ecuyer-CMRG streams, taken from one draw of
# the caller's generator, which is otherwise left as it was.
rng_stream_start <- function() {
  seed <- sample.int(.Machine$integer.max, 1L)
  saved <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", saved, envir = globalenv()))
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  get(".Random.seed", envir = globalenv())
}

# The stream k sets on. Each set has its own stream, in set order, so that a
# set made on a worker (and a statistic that draws random numbers there) is
# the same whatever the plan and however the run is cut into pieces.
step_stream <- function(stream, k) {
  for (j in seq_len(k)) stream <- parallel::nextRNGStream(stream)
  stream
}

# A batch of sets and its statistics, for `vectorized = TRUE`: from a list,
# the sub-list of the sets first + 1 .. first + count; from a generator,
# whatever it returns for `count` sets. The package never looks inside a
# batch; the statistic must give one number per set, in order.
evaluate_batch <- function(source, statistic, first, count) {
  batch <- if (is.null(source$generate)) {
    source$samples[first + seq_len(count)]
  } else {
    samples <- source$generate
    samples(count)
  }
  batch_values(statistic(batch), count, first)
}

batch_values <- function(value, count, first) {
  if (!is_number_kind(value) || length(value) != count) {
    abort(sprintf(paste0("With `vectorized = TRUE`, `statistic` must return ",
                         "one number per set of its batch, %d for reference ",
                         "sets %d to %d, but it returned %s."),
                  count, first + 1L, first + count, describe(value, returned = TRUE)),
          "molvane_value_error", position = first + 1L)
  }
  as.double(value)
}

# What the package takes as numbers from a statistic: doubles as they are
# (with any attributes), integers and logicals when they are not objects
# (a factor is not a number).
is_number_kind <- function(value) {
  is.double(value) ||
    ((is.integer(value) || is.logical(value)) && !is.object(value))
}
