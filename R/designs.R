# Generators for the common designs. Each returns a function for
# `samples`: called with no argument it gives one reference set, called
# with `n` a batch of n sets for `vectorized = TRUE`, in the form a
# vectorised statistic takes (a matrix with a column per set, or a list of
# tables). A set is what changes from one reference set to the next (the
# group labels, the signs, the row indices, the table, the response): the
# statistic holds the rest of the data. All draw from R's random number
# generator, so runs are reproducible under set.seed(); a batch draws its
# sets in one go, and is not the per-set sets one after another.

# A random permutation of 1..size for each of n columns, as one matrix:
# ordering the uniforms of each column, in one order() over all of them.
column_permutations <- function(size, n, block = NULL) {
  u <- stats::runif(size * n)
  column <- rep(seq_len(n), each = size)
  key <- if (is.null(block)) order(column, u) else order(column, rep(block, n), u)
  matrix(key - (column - 1L) * size, size, n)
}

check_design_vector <- function(x, name, least = 2L) {
  if (!is.atomic(x) || is.null(x) || length(x) < least || anyNA(x)) {
    abort_argument(name, sprintf("`%s` must be a vector of at least %d values with none missing, not %s.",
                                 name, least, describe(x)))
  }
  x
}

batch_size <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1 || n != round(n)) {
    abort_argument("n", sprintf("The batch size `n` must be a whole number of at least 1, not %s.",
                                describe(n)))
  }
  as.integer(n)
}

permute_labels <- function(groups) {
  groups <- check_design_vector(groups, "groups")
  if (length(unique(groups)) < 2L) {
    abort_argument("groups", "`groups` must hold at least two different labels to permute.")
  }
  size <- length(groups)
  function(n = NULL) {
    if (is.null(n)) return(groups[sample.int(size)])
    perm <- column_permutations(size, batch_size(n))
    matrix(groups[perm], size, ncol(perm))
  }
}

permute_within <- function(groups, strata) {
  groups <- check_design_vector(groups, "groups")
  strata <- check_design_vector(strata, "strata", least = 1L)
  if (length(strata) != length(groups)) {
    abort_argument("strata", sprintf("`strata` must have one value per label (%d), not %d.",
                                     length(groups), length(strata)))
  }
  size <- length(groups)
  block <- match(strata, unique(strata))
  # Positions grouped by stratum: a permutation of each group of positions
  # among itself moves labels only within their stratum.
  by_block <- order(block)
  sorted_block <- block[by_block]
  function(n = NULL) {
    count <- if (is.null(n)) 1L else batch_size(n)
    within <- column_permutations(size, count, sorted_block)
    out <- matrix(groups[by_block[within]], size, count)
    out[by_block, ] <- out
    if (is.null(n)) out[, 1L] else out
  }
}

flip_signs <- function(size) {
  if (!is.numeric(size) || length(size) != 1L || is.na(size) || size < 1 || size != round(size)) {
    abort_argument("size", sprintf("`size`, the number of pairs, must be a whole number of at least 1, not %s.",
                                   describe(size)))
  }
  size <- as.integer(size)
  function(n = NULL) {
    if (is.null(n)) return(2L * stats::rbinom(size, 1L, 0.5) - 1L)
    count <- batch_size(n)
    matrix(2L * stats::rbinom(size * count, 1L, 0.5) - 1L, size, count)
  }
}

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
    count <- batch_size(n)
    matrix(sample.int(size, size * count, replace = TRUE), size, count)
  }
}

fixed_margins <- function(table) {
  if (!is.numeric(table) || length(dim(table)) != 2L || anyNA(table) ||
      any(table < 0) || any(table != round(table)) || sum(table) < 1) {
    abort_argument("table", sprintf("`table` must be a two-way table of counts, not %s.",
                                    describe(table)))
  }
  rows <- as.integer(rowSums(table))
  cols <- as.integer(colSums(table))
  names <- dimnames(table)
  named <- function(t) {
    dimnames(t) <- names
    t
  }
  function(n = NULL) {
    if (is.null(n)) return(named(stats::r2dtable(1L, rows, cols)[[1L]]))
    lapply(stats::r2dtable(batch_size(n), rows, cols), named)
  }
}

simulate_model <- function(model) {
  if (!is.object(model) || is.null(tryCatch(stats::nobs(model), error = function(e) NULL))) {
    abort_argument("model", sprintf("`model` must be a fitted model that stats::simulate() works on, not %s.",
                                    describe(model)))
  }
  function(n = NULL) {
    count <- if (is.null(n)) 1L else batch_size(n)
    sims <- stats::simulate(model, nsim = count)
    if (is.null(n)) sims[[1L]] else unname(as.matrix(sims))
  }
}
