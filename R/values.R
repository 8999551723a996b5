# The one converter from what a statistic returned to the numbers a run
# counts, for every path. A double of length 1 is taken as it is (the paths
# test for that themselves, since it is nearly every value); integers and
# logicals count as their numeric value; anything else is refused with what
# it was and the reference set it came from.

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

# A batch's statistics, for `vectorized = TRUE`: one number per set, in order.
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

# A parallel piece's statistics as the worker sent them: plain doubles, and
# any other value whole (in a list of one), to be converted here.
piece_values <- function(values, first) {
  for (j in which(!vapply(values, is.double, NA))) {
    values[[j]] <- statistic_value(values[[j]][[1L]], first + j)
  }
  as.double(unlist(values, use.names = FALSE))
}

# What the package takes as numbers from a statistic: doubles as they are
# (with any attributes), integers and logicals when they are not objects
# (a factor is not a number).
is_number_kind <- function(value) {
  is.double(value) ||
    ((is.integer(value) || is.logical(value)) && !is.object(value))
}
