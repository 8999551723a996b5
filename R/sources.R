# Where the reference sets come from: a list that already holds them, or a
# generator, a function of no arguments that makes one set per call.

new_source <- function(samples, max_samples, max_given) {
  if (is.function(samples)) {
    check_generator(samples)
    n <- check_count(max_samples, "max_samples")
    return(list(kind = "generator", generate = samples, n = n))
  }
  if (max_given) {
    stop(sprintf(paste0("`max_samples` applies only when `samples` is a ",
                        "generator function; a list of reference sets is ",
                        "used whole, and `samples` is %s."),
                 describe(samples)), call. = FALSE)
  }
  if (is.pairlist(samples) && !is.null(samples)) {
    samples <- as.list(samples)
  }
  check_samples(samples)
  list(kind = "list", samples = samples, n = length(samples))
}

# What the routine walks over. For a generator that is a list of NULLs, one
# per set that may be made, so that the routine's single pass (evaluation and
# rule alike) runs unchanged while each set is made only when its turn comes.
# It costs one pointer per set (8 bytes), never the sets themselves.
routine_samples <- function(source) {
  if (source$kind == "list") {
    return(source$samples)
  }
  # A size R cannot allocate is said in terms of `max_samples`. This comes
  # before the statistics' slots of the same length are made.
  tryCatch(vector("list", source$n), error = function(e) {
    stop(sprintf(paste0("`max_samples` = %d needs %s of memory for the ",
                        "run's bookkeeping, which R could not allocate: %s"),
                 source$n, format(structure(16 * source$n, class = "object_size"),
                                  units = "auto"), conditionMessage(e)),
         call. = FALSE)
  })
}

# The statistic as the routine calls it, once per set. This wrapper is the
# one piece of R work per evaluation, so it is kept to what the user gains
# from it:
#  * from a list, the element reaches the statistic exactly as stored:
#    substitute() takes it from the argument slot without evaluating it, so
#    a list of formulas, calls or symbols is not evaluated on the way in;
#  * from a generator, the set is made first and then handed over, so that
#    the generator draws its random numbers in evaluation order even when
#    the statistic never looks at its argument;
#  * a double of length 1, the common case, passes after one test; other
#    numbers become one double, anything else is a clear error instead of
#    R's internal "REAL() can only be applied to";
#  * the value is kept, in a vector of one double per set made ready before
#    the run (growing it as it fills costs more per set than it saves), so
#    the statistics of the run come back with the result;
#  * with a progress listener, one tick per evaluation; without one, the
#    wrapper has no progress code at all.
#
# The four variants are written out because a closure only runs as byte code
# when it is made by compiled code: one built from a template at run time, or
# given a new environment, is interpreted, which costs a third more per set.
# It returns the wrapper and a function that gives the values kept so far.
routine_statistic <- function(source, statistic, tick = NULL) {
  force(statistic)
  # Named after the argument, so that an error of the generator reads
  # "Error in samples() : ...".
  samples <- source$generate
  i <- 0L
  kept <- numeric(source$n)
  wrapper <- if (is.null(samples) && is.null(tick)) {
    function(x) {
      x <- substitute(x)
      value <- statistic(x)
      if (!(is.double(value) && length(value) == 1L)) value <- statistic_value(value)
      kept[[i <<- i + 1L]] <<- value
      value
    }
  } else if (is.null(samples)) {
    function(x) {
      x <- substitute(x)
      value <- statistic(x)
      tick()
      if (!(is.double(value) && length(value) == 1L)) value <- statistic_value(value)
      kept[[i <<- i + 1L]] <<- value
      value
    }
  } else if (is.null(tick)) {
    function(x) {
      x <- samples()
      value <- statistic(x)
      if (!(is.double(value) && length(value) == 1L)) value <- statistic_value(value)
      kept[[i <<- i + 1L]] <<- value
      value
    }
  } else {
    function(x) {
      x <- samples()
      value <- statistic(x)
      tick()
      if (!(is.double(value) && length(value) == 1L)) value <- statistic_value(value)
      kept[[i <<- i + 1L]] <<- value
      value
    }
  }
  list(fun = wrapper, kept = function() first_of(kept, i))
}

# The first k values, without a copy when that is all of them.
first_of <- function(v, k) if (length(v) == k) v else v[seq_len(k)]

# One double from a statistic's value: its first element, as the routine
# would read it, with integers and logicals as their numeric value.
statistic_value <- function(value, position = NULL) {
  if ((is.double(value) || is.integer(value) || is.logical(value)) &&
      !is.object(value) && length(value)) {
    return(as.double(.subset2(value, 1L)))
  }
  if (is.double(value) && length(value)) {
    return(.subset2(value, 1L))
  }
  where <- if (is.null(position)) "" else
    sprintf(" for element %d of `samples`", position)
  stop(sprintf(paste0("`statistic` must return a number (a double, integer ",
                      "or logical vector of positive length), but it ",
                      "returned %s%s."), describe(value), where), call. = FALSE)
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
