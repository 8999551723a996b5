# Where the reference sets come from: a list that already holds them, or a
# generator, a function that makes one set per call (or, with
# `vectorized = TRUE`, a batch of n sets per call generate(n)).
#
# A run keeps only the source's origin (its kind, its length and the
# generator), never a list of sets: a saved result stays the size of its
# statistics. open_source() turns an origin, and the list when there is
# one, into what the paths use:
#   sets, generate      the list itself, or the generator, which the direct
#                       path's wrapper calls without a function between
#                       (direct.R)
#   batch(first, n)     the sets first + 1 .. first + n, as one object
#   state(), restore()  the random number state after the sets so far, so
#                       that a run cut short goes on with the sets it would
#                       have made
#   elements(first, n)  the sets a parallel piece takes along (a list only;
#                       a generator makes its sets on the worker)

# The origin of a run's sets, from `samples` as seq_pvalue() was given it
# (a pairlist already made a list).
new_source <- function(samples, max_samples, max_given, vectorized = FALSE) {
  if (is.function(samples)) {
    check_generator(samples, vectorized)
    n <- check_count(max_samples, "max_samples", lowest = 1)
    return(list(kind = "generator", n = n, generate = samples))
  }
  if (max_given) {
    abort_argument("max_samples", sprintf(paste0("`max_samples` applies only when `samples` is a ",
                                  "generator function; a list of reference sets is ",
                                  "used whole, and `samples` is %s."),
                           describe(samples)))
  }
  check_samples(samples)
  list(kind = "list", n = length(samples), generate = NULL)
}

# A list of sets as the run takes it: a pairlist is used as a list.
as_sets <- function(samples) {
  samples <- unpair(samples)
  check_samples(samples)
  samples
}

unpair <- function(samples) {
  if (is.pairlist(samples) && !is.null(samples)) as.list(samples) else samples
}

# `samples` is the list as_sets() gave, already checked.
open_source <- function(origin, samples = NULL) {
  if (origin$kind == "list") {
    sets <- list(
      sets = samples,
      batch = function(offset, count) samples[offset + seq_len(count)],
      elements = function(offset, count) samples[offset + seq_len(count)]
    )
  } else {
    # Named after the argument, so that an error of the generator reads
    # "Error in samples() : ...".
    samples <- origin$generate
    sets <- list(
      batch = function(offset, count) samples(count),
      elements = function(offset, count) NULL
    )
  }
  # A statistic may draw random numbers too, so a list's run keeps the state
  # as well: a continued run goes on with the stream of an uninterrupted one.
  genv <- globalenv()
  c(origin, sets, list(
    state = function() .subset2(genv, ".Random.seed"),
    restore = function(state) {
      if (!is.null(state)) assign(".Random.seed", state, envir = genv)
    }
  ))
}

# The run's bookkeeping is one double per set evaluated for the statistics
# and, for the routine's pass, one pointer per slot (direct.R): 16 bytes a
# set, never the sets themselves. Memory R cannot give is said in terms of
# `max_samples`.
bookkeeping_error <- function(n, e) {
  abort_argument("max_samples", sprintf(paste0("`max_samples` = %d needs %s of memory for ",
                                "the run's bookkeeping, which R could not ",
                                "allocate: %s"),
                         n, format(structure(16 * n, class = "object_size"),
                                   units = "auto"), conditionMessage(e)))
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

# A batch generator's sets come in blocks of `settings$block` sets, each
# made by one call of the generator from a random number stream of its own,
# the k-th after the run's first stream, and evaluated by one call of the
# statistic. Set i is then a function of the run's seed and of i alone,
# whatever the sizes of the batches and pieces, the number of workers and
# their pace, and a continued run makes the sets an uninterrupted one would.
# The streams of the blocks are stepped to in order, once each.
block_streams <- function(start) {
  at <- 0L
  stream <- start
  function(k) {
    if (k < at) {
      at <<- 0L
      stream <<- start
    }
    while (at < k) {
      stream <<- parallel::nextRNGStream(stream)
      at <<- at + 1L
    }
    stream
  }
}

# The blocks that hold the sets offset + 1 .. offset + count.
blocks_of <- function(offset, count, block) {
  seq.int(offset %/% block + 1L, (offset + count - 1L) %/% block + 1L)
}

# The block size of a run: at most `most_block` sets, nor more than the
# run's `max_samples`, nor than the budget of cells holds, by the cells of
# one set (and the statistics of each), as a power of 2. The set is made
# from the run's first stream, which no block uses, so that the size too is
# a function of the seed.
choose_block <- function(generate, start, budget, width = 1L, n = most_block) {
  genv <- globalenv()
  saved <- .subset2(genv, ".Random.seed")
  on.exit(assign(".Random.seed", saved, envir = genv))
  assign(".Random.seed", start, envir = genv)
  samples <- generate
  one <- samples(1L)
  fits <- budget / max(1, cells_of(one), width)
  block <- as.integer(2^floor(log2(max(1, min(most_block, n, fits)))))
  # Never as many sets as hypotheses, so that a statistic's matrix the
  # wrong way round cannot pass the shape check.
  if (width > 1L && block == width) block <- block %/% 2L
  block
}

# Blocks of 256 sets cost no more per set than larger batches (a batch's
# vector operations are long enough to leave R's call overhead behind),
# and a run past its stop computes at most the rest of one block.
most_block <- 256L

# A batch's values from the values of its blocks (`parts`, each converted:
# a vector per block, or a matrix with a row per set for many hypotheses),
# the first `skip` sets of the first block left out.
join_blocks <- function(parts, skip, count) {
  if (is.matrix(parts[[1L]])) {
    whole <- if (length(parts) == 1L) parts[[1L]] else do.call(rbind, parts)
    if (skip == 0 && count == nrow(whole)) return(whole)
    return(whole[skip + seq_len(count), , drop = FALSE])
  }
  unlist(parts, use.names = FALSE)[skip + seq_len(count)]
}
