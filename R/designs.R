# Generators for the common designs. Each returns a function for
# `samples`: called with no argument it gives one reference set, called
# with `n` a batch of n sets for `vectorized = TRUE`, in the form a
# vectorised statistic takes (a matrix with a column per set, or a list of
# tables). A set is what changes from one reference set to the next (the
# group labels, the signs, the row indices, the table, the response): the
# statistic holds the rest of the data. All draw from R's random number
# generator, so runs are reproducible under set.seed(); a batch draws its
# sets in one go, and is not the per-set sets one after another.

# For each of `count` sets, the first steps[b] steps of a Fisher-Yates
# shuffle of each block b (slots start[b] .. start[b] + len[b] - 1 of
# 1..size), as a size x count matrix of slots: its first steps[b] slots in
# a block are then an ordered random choice among the block's. Every block
# of every set at once: step i swaps the i-th slot of each block with more
# than i - 1 steps with one of its slots from there on, from one runif()
# for all of them. With the blocks of most steps first, each set's in turn,
# the blocks a step shuffles are a prefix.
within_shuffle <- function(size, count, start, len, steps) {
  m <- matrix(seq_len(size), size, count)
  by_steps <- order(steps, decreasing = TRUE)
  first <- rep(start[by_steps] - 1L, each = count) +
    rep((seq_len(count) - 1L) * size, length(start))
  span <- rep(len[by_steps], each = count)
  for (i in seq_len(max(steps))) {
    on <- sum(steps >= i) * count
    if (on < length(first)) {
      first <- first[seq_len(on)]
      span <- span[seq_len(on)]
    }
    a <- first + i
    # runif()'s own scaling by the span is its product with a uniform, one
    # operation fewer.
    b <- a + as.integer(stats::runif(on, 0, span - (i - 1L)))
    held <- m[a]
    m[a] <- m[b]
    m[b] <- held
  }
  m
}

check_design_vector <- function(x, name, least = 2L) {
  if (!is.atomic(x) || is.null(x) || length(x) < least || anyNA(x)) {
    abort_argument(name, sprintf("`%s` must be a vector of at least %d values with none missing, not %s.",
                                 name, least, describe(x)))
  }
  x
}

# The first `chosen` positions of a random permutation of 1..size for each
# of `count` sets, as a `chosen` x `count` matrix: an ordered random choice
# without replacement, as sample.int(size, chosen) makes one. Drawn by one
# of two samplers, both seeded from R's own stream so that set.seed()
# reproduces them: a partial Fisher-Yates shuffle of every set at once,
# step by step over the positions (one runif() per step for all sets), for
# few positions, where it is cheapest; else dqrng's compiled sampler, seeded
# from two draws of R's stream per batch. `draw = "sample"` is sample.int()
# per set, as before.
choose_positions <- function(size, chosen, count, draw) {
  if (draw == "sample") {
    return(vapply(seq_len(count), function(i) sample.int(size, chosen), integer(chosen)))
  }
  if (chosen <= shuffle_limit) return(shuffle_all(size, chosen, count))
  # The sampler itself as vapply()'s function, looked up once: the R calls
  # around each compiled draw were half of a batch's time.
  sampler <- dqrng::dqsample.int
  with_dqrng_seed(vapply(rep.int(size, count), sampler, integer(chosen), chosen))
}

# Evaluates `draw` with dqrng's generator seeded from R's stream, and puts
# the caller's dqrng state back afterwards. A 62-bit seed, two draws of
# R's stream: among the seeds of 10^7 batches a repeat is as likely as 1 in
# 10^5. `draw` is a promise, so it is drawn after the seeding.
with_dqrng_seed <- function(draw) {
  held <- dqrng::dqrng_get_state()
  on.exit(dqrng::dqrng_set_state(held))
  dqrng::dqset.seed(sample.int(.Machine$integer.max, 2L))
  draw
}

# Below this many positions to choose, the shuffle of every set at once
# beats a compiled sampler's call per set (bench/DESIGNS.md).
shuffle_limit <- 64L

# Step i swaps position i of each set with one of i..size, uniformly: the
# first `chosen` positions are then an ordered random choice. With few
# positions to choose among many, only the positions the steps touched are
# kept (touched_shuffle()), the same sets from the same draws in memory
# that follows the positions chosen, not the observations.
shuffle_all <- function(size, chosen, count) {
  if (chosen * chosen < size) touched_shuffle(size, chosen, count) else
    whole_shuffle(size, chosen, count)
}

whole_shuffle <- function(size, chosen, count) {
  m <- matrix(seq_len(size), size, count)
  base <- (seq_len(count) - 1L) * size
  for (i in seq_len(chosen)) {
    a <- base + i
    b <- a + as.integer(stats::runif(count) * (size - i + 1L))
    held <- m[a]
    m[a] <- m[b]
    m[b] <- held
  }
  m[seq_len(chosen), , drop = FALSE]
}

# The shuffle of whole_shuffle() without the size x count matrix: step i
# swaps position i with target[i]; a position's value is its own until a
# step swaps it, then the value that step left there. Only targets are
# ever swapped into again (every later step's position i and target are
# past the earlier steps' positions), so a position's value is the one the
# latest step that targeted it left, found among the earlier targets.
touched_shuffle <- function(size, chosen, count) {
  out <- matrix(0L, chosen, count)
  target <- matrix(0L, chosen, count)
  left <- matrix(0L, chosen, count)
  for (i in seq_len(chosen)) {
    b <- i + as.integer(stats::runif(count) * (size - i + 1L))
    at_i <- rep(i, count)
    at_b <- b
    if (i > 1L) {
      earlier <- target[seq_len(i - 1L), , drop = FALSE]
      kept <- left[seq_len(i - 1L), , drop = FALSE]
      # which() runs down each column, so a later step's value is assigned
      # last and wins.
      hit <- which(earlier == rep(b, each = i - 1L))
      at_b[(hit - 1L) %/% (i - 1L) + 1L] <- kept[hit]
      hit <- which(earlier == i)
      at_i[(hit - 1L) %/% (i - 1L) + 1L] <- kept[hit]
    }
    # A step that swaps a position with itself leaves its value there.
    out[i, ] <- at_b
    target[i, ] <- b
    left[i, ] <- at_i
  }
  out
}

#' @export
#' @noRd
permute_labels <- function(groups, form = c("labels", "positions"), draw = c("fast", "sample")) {
  groups <- check_design_vector(groups, "groups")
  form <- pick_option(form, "form", c("labels", "positions"))
  draw <- pick_option(draw, "draw", c("fast", "sample"))
  labels <- unique(groups)
  if (length(labels) < 2L) {
    abort_argument("groups", "`groups` must hold at least two different labels to permute.")
  }
  size <- length(groups)
  code <- match(groups, labels)
  counts <- tabulate(code, length(labels))
  # A batch places all but the largest group: an ordered random choice of
  # positions for each set (choose_positions()), the first ones for the
  # first other group and so on, the rest left to the largest group. Every
  # arrangement of the labels is as likely, and it costs the draws of the
  # smaller groups only.
  # A factor's batch is a character matrix, as matrix() makes of a factor.
  if (is.factor(labels)) labels <- as.character(labels)
  largest <- which.max(counts)
  placed <- labels[rep(seq_along(labels)[-largest], counts[-largest])]
  chosen <- length(placed)
  others <- seq_along(labels)[-largest]
  function(n = NULL) {
    if (is.null(n)) {
      shuffled <- sample.int(size)
      return(if (form == "labels") groups[shuffled] else positions_of(code[shuffled], others))
    }
    count <- check_count(n, "n", lowest = 1)
    at <- choose_positions(size, chosen, count, draw)
    if (!is.matrix(at)) at <- matrix(at, chosen)
    # The positions are what the labels are made from: handing them over
    # saves filling a matrix of labels, and a statistic that gathers its
    # observations by them saves converting one.
    if (form == "positions") return(at)
    out <- matrix(labels[[largest]], size, count)
    # A plain vector of cells: a matrix of two columns would be read as
    # (row, column) pairs.
    out[as.vector(at) + rep((seq_len(count) - 1L) * size, each = chosen)] <- placed
    out
  }
}

#' @export
#' @noRd
permute_within <- function(groups, strata, form = c("labels", "positions")) {
  groups <- check_design_vector(groups, "groups")
  form <- pick_option(form, "form", c("labels", "positions"))
  strata <- check_design_vector(strata, "strata", least = 1L)
  if (length(strata) != length(groups)) {
    abort_argument("strata", sprintf("`strata` must have one value per label (%d), not %d.",
                                     length(groups), length(strata)))
  }
  size <- length(groups)
  stratum <- match(strata, unique(strata))
  mixed <- as.vector(tapply(groups, stratum, function(g) length(unique(g)) > 1L))
  if (!any(mixed)) {
    abort_argument("strata", paste0("`strata` leaves nothing to permute: no stratum holds two ",
                                    "different labels of `groups`, so every set would be the data."))
  }
  # Positions grouped by stratum, so that each stratum is a run of slots.
  # In each stratum the labels of every group but the largest overall are
  # placed at an ordered random choice of its slots (as permute_labels()
  # places them among all), and the largest group's fill the rest: every
  # arrangement within each stratum is as likely, for the draws of the
  # labels placed. Strata of one label are left alone.
  by_block <- order(stratum)
  len <- tabulate(stratum)
  start <- cumsum(c(1L, len))[seq_along(len)]
  labels <- unique(groups)
  code <- match(groups, labels)
  largest <- which.max(tabulate(code, length(labels)))
  others <- setdiff(seq_along(labels), largest)
  # The observations placed, each group's in the order of the data, and for
  # each the slot of the choice that places it: its rank among its
  # stratum's placed observations.
  placed <- unlist(lapply(others, function(g) which(code == g)))
  order_in <- stats::ave(seq_along(placed), stratum[placed], FUN = seq_along)
  pick <- start[stratum[placed]] + order_in - 1L
  steps <- ifelse(mixed, pmin(tabulate(stratum[placed], length(len)), len - 1L), 0L)
  one_of_largest <- match(largest, code)
  # A factor's batch is a character matrix, as permute_labels() makes.
  values <- if (is.factor(groups)) as.character(groups) else groups
  function(n = NULL) {
    count <- if (is.null(n)) 1L else check_count(n, "n", lowest = 1)
    slots <- within_shuffle(size, count, start, len, steps)
    # Each set's cells lie `size` apart.
    shift <- rep((seq_len(count) - 1L) * size, each = length(pick))
    at <- by_block[slots[pick + shift]]
    if (is.null(n)) {
      set <- rep(groups[one_of_largest], size)
      set[at] <- groups[placed]
      return(if (form == "labels") set else positions_of(code[match(set, groups)], others))
    }
    if (form == "positions") return(matrix(at, length(pick), count))
    out <- matrix(values[one_of_largest], size, count)
    out[at + shift] <- values[placed]
    out
  }
}

# The positions of the groups `others` (codes) in each column of a matrix
# of codes (or in a vector, one set): a column per set, the first group's
# positions first, each group's in increasing order.
positions_of <- function(codes, others) {
  if (is.null(dim(codes))) return(unlist(lapply(others, function(g) which(codes == g))))
  size <- nrow(codes)
  count <- ncol(codes)
  blocks <- lapply(others, function(g) {
    at <- which(codes == g)
    matrix(at - (at - 1L) %/% size * size, ncol = count)
  })
  do.call(rbind, blocks)
}

#' @export
#' @noRd
flip_signs <- function(size) {
  size <- check_count(size, "size", lowest = 1)
  function(n = NULL) {
    # Doubles: a linear statistic is then one matrix product, which would
    # first convert a matrix of integers (five times the product's time).
    if (is.null(n)) return(2 * stats::rbinom(size, 1L, 0.5) - 1)
    count <- check_count(n, "n", lowest = 1)
    # dqrng's compiled Rademacher draw, seeded from R's stream: a tenth of
    # the time of R's rbinom() for the same number of signs.
    signs <- with_dqrng_seed(dqrng::dqrrademacher(size * count))
    matrix(as.double(signs), size, count)
  }
}

#' @export
#' @noRd
bootstrap_rows <- function(data) {
  size <- if (is.data.frame(data) || is.matrix(data)) nrow(data) else
    if (is.numeric(data) && length(data) == 1L && !is.na(data) && data >= 1 &&
        data == round(data)) as.integer(data) else NA_integer_
  if (is.na(size) || size < 1L) {
    abort_argument("data", sprintf("`data` must be a data frame or matrix with rows, or a number of rows, not %s.",
                                   describe(data)))
  }
  function(n = NULL) {
    if (is.null(n)) return(sample.int(size, size, replace = TRUE))
    count <- check_count(n, "n", lowest = 1)
    matrix(sample.int(size, size * count, replace = TRUE), size, count)
  }
}

#' @export
#' @noRd
fixed_margins <- function(table, form = c("tables", "cells")) {
  form <- pick_option(form, "form", c("tables", "cells"))
  if (!is.numeric(table) || length(dim(table)) != 2L) {
    abort_argument("table", sprintf("`table` must be a two-way table of counts, not %s.",
                                    describe(table)))
  }
  # Each way a table fails to be one of counts, said for what it is.
  cells <- function(n, one, many) sprintf("it holds %d %s", n, if (n == 1L) one else many)
  fraction <- which(table != round(table))
  faults <- c(
    missing = if (anyNA(table)) {
      cells(sum(is.na(table)), "missing cell", "missing cells")
    },
    negative = if (any(table < 0, na.rm = TRUE)) {
      paste0(cells(sum(table < 0, na.rm = TRUE), "cell below 0", "cells below 0"),
             sprintf(" (the least is %s)", format(min(table, na.rm = TRUE))))
    },
    fractional = if (length(fraction)) {
      paste0(cells(length(fraction), "cell that is not a whole number",
                   "cells that are not whole numbers"),
             sprintf(" (such as %s)", format(table[[fraction[[1L]]]])))
    })
  if (length(faults)) {
    abort_argument("table", sprintf("`table` must be a two-way table of counts, but %s.",
                                    paste(faults, collapse = ", and ")))
  }
  if (sum(table) < 1) {
    abort_argument("table", "`table` must hold at least one count, but all its cells are 0.")
  }
  if (sum(table) > .Machine$integer.max) {
    abort_argument("table", sprintf("`table` must hold at most %d counts in all for r2dtable(), not %s.",
                                    .Machine$integer.max, format(sum(table))))
  }
  rows <- as.integer(rowSums(table))
  cols <- as.integer(colSums(table))
  # With one row or one column that has counts, the margins admit the
  # table itself and no other: every set would be the data.
  if (sum(rows > 0L) < 2L || sum(cols > 0L) < 2L) {
    abort_argument("table", sprintf(paste0("`table` leaves nothing to draw: its margins admit ",
                                           "only the table itself (%d row%s and %d column%s ",
                                           "with counts)."),
                                    sum(rows > 0L), if (sum(rows > 0L) == 1L) "" else "s",
                                    sum(cols > 0L), if (sum(cols > 0L) == 1L) "" else "s"))
  }
  dims <- dimnames(table)
  named <- function(t) {
    dimnames(t) <- dims
    t
  }
  function(n = NULL) {
    if (is.null(n)) {
      one <- stats::r2dtable(1L, rows, cols)[[1L]]
      return(if (form == "cells") as.vector(one) else named(one))
    }
    count <- check_count(n, "n", lowest = 1)
    tables <- stats::r2dtable(count, rows, cols)
    # The cells of every table as one matrix, a column per set in R's
    # column-major order of the cells: a statistic over all the sets is
    # then a few matrix operations, not an R call per table.
    if (form == "cells") return(matrix(unlist(tables, use.names = FALSE), ncol = count))
    if (is.null(dims)) tables else lapply(tables, named)
  }
}

#' @export
#' @noRd
simulate_model <- function(model) {
  if (!is.object(model) || is.null(tryCatch(stats::nobs(model), error = function(e) NULL))) {
    abort_argument("model", sprintf("`model` must be a fitted model that stats::simulate() works on, not %s.",
                                    describe(model)))
  }
  function(n = NULL) {
    count <- if (is.null(n)) 1L else check_count(n, "n", lowest = 1)
    sims <- stats::simulate(model, nsim = count)
    if (is.null(n)) sims[[1L]] else matrix(unlist(sims, use.names = FALSE), ncol = count)
  }
}

#' @name designs
#' @title Generators of reference sets for common designs
#' @description
#' Each of these returns a generator for \code{\link{seq_pvalue}()}'s
#' \code{samples}: called with no argument it makes one reference set, and
#' called with \code{n} (with \code{vectorized = TRUE}) a batch of \code{n}
#' sets, in the form a vectorised statistic takes. A set holds only what
#' changes under the null (labels, signs, row indices, a table, a response);
#' the statistic holds the rest of the data.
#' @usage
#' permute_labels(groups, form = c("labels", "positions"), draw = c("fast", "sample"))
#' permute_within(groups, strata, form = c("labels", "positions"))
#' flip_signs(size)
#' bootstrap_rows(data)
#' fixed_margins(table, form = c("tables", "cells"))
#' simulate_model(model)
#' @param groups the group labels of the observations (two or more
#'       different values; a logical, factor, character or numeric vector).
#' @param strata the stratum (block) of each observation, one per label:
#'       labels are permuted only within their stratum.
#' @param form what a set of permuted labels is: \code{"labels"}, the labels
#'       themselves, or \code{"positions"}, the positions (row numbers) of
#'       the observations of every group but the largest, the groups in the
#'       order of \code{unique(groups)}: for two groups, those of the smaller
#'       one (of the second label, when they are the same size). A statistic
#'       that gathers its observations by position
#'       (\code{.colSums(x[p], nrow(p), ncol(p))}) is the cheapest there is.
#' @param draw how a batch of \code{permute_labels()} is drawn:
#'       \code{"fast"} (the default), by the fastest sampler that
#'       \code{set.seed()} reproduces, or \code{"sample"}, by
#'       \code{sample.int()} for each set, for the sets of earlier versions
#'       (see Details).
#' @param size the number of pairs whose signs are flipped.
#' @param data a data frame or matrix whose rows are resampled, or the
#'       number of rows.
#' @param table a two-way table (or matrix) of counts, whose margins the
#'       reference tables keep.
#' @param form for \code{fixed_margins()}, what a set is: \code{"tables"}, a
#'       table with the dimnames of \code{table}, or \code{"cells"}, its cells
#'       as a vector (a batch: a matrix with a row per cell, a column per set).
#' @param model a fitted model with a \code{\link[stats]{simulate}()} method
#'       (\code{lm}, \code{glm}, ...): the reference sets are responses simulated
#'       from it.
#' @return
#' A function of \code{n = NULL}:
#' \describe{
#'   \item{\code{permute_labels()}}{a permutation of \code{groups}; a batch is
#'     a matrix with a column per set (\code{length(groups)} rows). With
#'     \code{form = "positions"}, the positions of the set's groups but the
#'     largest, each group's after the one before; a batch is an integer
#'     matrix with a column per set and a row per such position, each group's
#'     in the order they were drawn.}
#'   \item{\code{permute_within()}}{the labels permuted within each stratum; a
#'     batch is a matrix with a column per set. With \code{form =
#'     "positions"}, as for \code{permute_labels()} the positions of the
#'     labels of every group but the largest: for one set each group's in
#'     increasing order; in a batch a row per such label, each group's in the
#'     order of its observations in the data, holding where that label went.}
#'   \item{\code{flip_signs()}}{\code{size} signs, each -1 or 1 with
#'     probability 1/2, as doubles, so that a linear statistic is one matrix
#'     product (\code{crossprod(d, s)}); a batch is a \code{size} by \code{n}
#'     matrix, drawn by \pkg{dqrng}'s compiled Rademacher sampler seeded from
#'     two draws of R's stream (one set: \code{rbinom()}).}
#'   \item{\code{bootstrap_rows()}}{row indices drawn with replacement, as many
#'     as the rows; a batch is a matrix of indices with a column per set, which
#'     a mean gathers by (\code{.colMeans(x[i], nrow(i), ncol(i))}).}
#'   \item{\code{fixed_margins()}}{a table with the margins of \code{table},
#'     drawn by \code{\link[stats]{r2dtable}()} under independence, with its
#'     dimnames; a batch is a list of \code{n} tables. With \code{form =
#'     "cells"}, a set is the vector of the table's cells in R's column-major
#'     order, and a batch a matrix of them with a row per cell and a column
#'     per set: a statistic over every set is then a few matrix operations
#'     (see the example), the cheapest form.}
#'   \item{\code{simulate_model()}}{a response simulated from \code{model}; a
#'     batch is a matrix with a column per set.}
#' }
#' Every set is drawn from R's random number generator, or from a sampler
#' seeded from it, so a run is reproducible under \code{set.seed()}. One set of
#' \code{permute_labels()} is \code{sample(groups)}, so a per-set run is
#' the run of the generator \code{function() sample(groups)}. Its batch
#' places the labels of all but the largest group at an ordered random
#' choice of \eqn{k} positions for each set (\eqn{k} the number of those
#' labels, the first group's first), which makes every arrangement equally
#' likely for the draws of the smaller groups only; a factor's labels come
#' as a character matrix. With \code{draw = "fast"}, the default, the
#' positions of up to 64 labels are the first steps of a Fisher-Yates
#' shuffle of every set at once (one \code{runif()} per step for all the
#' sets), and those of more labels come from \pkg{dqrng}'s compiled
#' sampler, seeded with a 62-bit seed of two draws of R's stream per batch
#' (the caller's own \pkg{dqrng} state is put back afterwards); both are several times faster than
#' \code{sample.int()} per set, whose call was most of a batched run's
#' time. \code{draw = "sample"} is \code{sample.int(length(groups), k)} for
#' each set, the sets of earlier versions of the package. The positions form draws
#' exactly the same sets, leaving the random number stream as the labels
#' form does, so a run on it is the run on the labels with the statistic
#' written for positions. \code{permute_within()} places the labels of
#' every group but the largest in each stratum at an ordered random choice
#' of its positions, by the first steps of a Fisher-Yates shuffle of every
#' stratum of every set at once (one \code{runif()} per step); its positions
#' form is the cheaper one, as it fills no matrix of labels. A
#' batch is not the same sets as \code{n} calls one after another; in a
#' batched run the generator is called once per block of sets, each from its
#' own stream (see \code{\link{seq_pvalue}}, "Batches"), so the sets do not
#' depend on how the run is cut.
#' \file{bench/DESIGNS.md} has the timings at 2,000 observations against
#' \code{replicate()} and \pkg{coin}.
#' @seealso
#' \code{\link{seq_pvalue}}
#' @examples
#' x <- sleep$extra
#' drug2 <- sleep$group == "2"
#' diff_means <- function(labels) mean(x[labels]) - mean(x[!labels])
#' observed <- diff_means(drug2)
#'
#' # Two groups: a set is a permutation of the labels; batched, a column per set.
#' diff_columns <- function(labels) (colSums(x * labels) - colSums(x * !labels)) / 10
#' set.seed(1)
#' seq_pvalue(permute_labels(drug2), diff_columns, observed, vectorized = TRUE)
#'
#' # The same sets as positions: each column holds the rows of drug 2's ten
#' # patients. With the total fixed, drug 2's sum orders the sets as the
#' # difference in means does: it is the whole statistic, the fastest, and
#' # keeps the ties that a difference of two large sums can lose to rounding.
#' sum_positions <- function(p) .colSums(x[p], nrow(p), ncol(p))
#' set.seed(1)
#' seq_pvalue(permute_labels(drug2, form = "positions"), sum_positions, sum(x[drug2]),
#'            vectorized = TRUE)
#'
#' # A rank sum (Wilcoxon's W for drug 2) on the same positions.
#' r <- rank(x)
#' set.seed(1)
#' seq_pvalue(permute_labels(drug2, form = "positions"),
#'            function(p) .colSums(r[p], nrow(p), ncol(p)), sum(r[drug2]),
#'            vectorized = TRUE)
#'
#' # Paired data: the sleep study measured both drugs on the same 10 patients,
#' # so under the null each difference is as likely to have either sign. Nine
#' # differences are positive and one is 0, so the exact p-value, ties
#' # counted, is 2 / 1024 = 0.00195.
#' d <- x[drug2] - x[!drug2]
#' set.seed(1)
#' seq_pvalue(flip_signs(length(d)), function(s) drop(crossprod(d, s)) / length(d),
#'            mean(d), vectorized = TRUE, ties = "include", rule = exceedances())
#'
#' # Labels permuted within blocks: here, within the first and second halves
#' # of the patients.
#' block <- rep(rep(1:2, each = 5), 2)
#' set.seed(1)
#' seq_pvalue(permute_within(drug2, block), diff_columns, observed,
#'            vectorized = TRUE, rule = exceedances())
#'
#' # The bootstrap: a set is the row indices of a resample. A test that the
#' # mean of d is 0 resamples the centred differences.
#' centred <- d - mean(d)
#' set.seed(1)
#' seq_pvalue(bootstrap_rows(length(d)),
#'            function(i) .colMeans(centred[i], nrow(i), ncol(i)), mean(d),
#'            vectorized = TRUE, rule = decision())
#'
#' # A table with fixed margins, against the chi-squared statistic. As
#' # cells, a batch is a matrix with a row per cell: the expected counts,
#' # the same for every table with these margins, are computed once.
#' tab <- matrix(c(12, 5, 3, 9, 4, 8), 2)
#' expected <- as.vector(outer(rowSums(tab), colSums(tab)) / sum(tab))
#' chi_cells <- function(cells) colSums((cells - expected)^2 / expected)
#' set.seed(1)
#' seq_pvalue(fixed_margins(tab, form = "cells"), chi_cells, chi_cells(matrix(tab)),
#'            vectorized = TRUE, rule = exceedances())
#' # The same sets as tables, a statistic per table: several times slower.
#' chi <- function(t) suppressWarnings(chisq.test(t, correct = FALSE)$statistic)
#' set.seed(1)
#' seq_pvalue(fixed_margins(tab), function(ts) vapply(ts, chi, 0), chi(tab),
#'            vectorized = TRUE, rule = exceedances())
#'
#' # A parametric bootstrap: responses simulated from the model without the
#' # term under test, against the F statistic of the term.
#' null_fit <- lm(mpg ~ wt, data = mtcars)
#' f_of <- function(y) {
#'   anova(lm(y ~ wt, data = mtcars), lm(y ~ wt + hp, data = mtcars))$F[2]
#' }
#' set.seed(1)
#' seq_pvalue(simulate_model(null_fit), function(ys) apply(ys, 2, f_of),
#'            f_of(mtcars$mpg), vectorized = TRUE, rule = decision())
#' @aliases permute_labels permute_within flip_signs bootstrap_rows fixed_margins simulate_model
#' @keywords htest
NULL
