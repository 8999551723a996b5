# The one converter from what a statistic returned to the numbers a run
# counts, for every path. A double of length 1 that is not an object is
# taken as it is (the paths test for that themselves, since it is nearly
# every value); integers and logicals count as their numeric value; a date,
# a time or a difference of times is refused, as it is for `observed`: its
# number depends on a unit (a difftime's may differ from set to set);
# anything else is refused with what it was and the reference set it came
# from.

statistic_value <- function(value, position = NULL) {
  numeric_kind <- is_number_kind(value)
  if (numeric_kind && length(value) == 1L) {
    return(as.double(.subset2(value, 1L)))
  }
  where <- if (is.null(position)) "" else
    sprintf(" for reference set %d", position)
  what <- if (numeric_kind) "a single number" else
    "a single number (a double, integer or logical value)"
  abort(sprintf("`statistic` must return %s, but it returned %s%s.%s",
                what, describe(value, returned = TRUE), where, time_hint(value)),
        "molvane_value_error", position = position)
}

# A batch's statistics, for `vectorized = TRUE`: one number per set, in order.
batch_values <- function(value, count, offset, batch = NULL) {
  if (!is_number_kind(value) || length(value) != count) {
    short_batch(batch, count, offset, length(value))
    abort(sprintf(paste0("With `vectorized = TRUE`, `statistic` must return ",
                         "one number per set of its batch, %d for reference ",
                         "sets %d to %d, but it returned %s.%s"),
                  count, offset + 1L, offset + count, describe(value, returned = TRUE),
                  time_hint(value)),
          "molvane_value_error", position = offset + 1L)
  }
  as.double(value)
}

# A batch generator that made another number of sets than it was asked for
# is the fault, not the statistic that gave a value for each of them. The
# package never looks inside a batch, so this is said only where the
# batch's own length (a list) or columns (a matrix) match what the
# statistic returned.
short_batch <- function(batch, count, offset, returned) {
  if (is.null(batch)) return(invisible())
  made <- if (is.list(batch) && !is.data.frame(batch)) length(batch) else
    if (length(dim(batch)) == 2L) ncol(batch) else NA_integer_
  if (!is.na(made) && made != count && made == returned) {
    abort(sprintf(paste0("`samples` made a batch of %d sets when asked for %d (n = %d, for ",
                         "reference sets %d to %d): a batch generator must return n sets. ",
                         "`statistic` returned a value for each of the %d."),
                  made, count, count, offset + 1L, offset + count, made),
          "molvane_value_error", position = offset + 1L, argument = "samples")
  }
}

# The statistics of many hypotheses for `count` sets from set offset + 1, for
# the `width` hypotheses asked for: a matrix with a row per set and a column
# per hypothesis. A batch's value must have that shape: a matrix of `width`
# rows and `count` columns holds as many numbers, and the sizes of the
# batches (chunked.R) are never equal to `width`, so that one the wrong way
# round cannot pass. A batch of one set may return a plain vector, and the
# statistic of a run set by set (`batch = FALSE`) any shape.
many_values <- function(value, count, offset, width, batch = TRUE, sets = NULL) {
  shape <- dim(value)
  label <- if (count > 1L) sprintf("reference sets %d to %d", offset + 1L, offset + count) else
    sprintf("reference set %d", offset + 1L)
  if (!is_number_kind(value) || length(value) != count * width) {
    if (length(value) %% width == 0L) short_batch(sets, count, offset, length(value) %/% width)
    abort(sprintf(paste0("`statistic` must return %d numbers for %s (one per hypothesis%s), ",
                         "but it returned %s."),
                  count * width, label,
                  if (count > 1L) sprintf(" for each set, as a %d x %d matrix", count, width) else "",
                  describe(value, returned = TRUE)),
          "molvane_value_error", position = offset + 1L)
  }
  fits <- if (!batch) TRUE else if (count == 1L || width == 1L) {
    is.null(shape) || identical(as.integer(shape), c(count, width))
  } else identical(as.integer(shape), c(count, width))
  if (!fits) {
    abort(sprintf(paste0("With %d hypotheses, `statistic` must return a %d x %d matrix for %s ",
                         "(a row per set, a column per hypothesis), but it returned %s."),
                  width, count, width, label, describe(value, returned = TRUE)),
          "molvane_value_error", position = offset + 1L)
  }
  matrix(as.double(value), count, width)
}

# A parallel piece's statistics as the worker sent them: plain doubles, and
# any other value whole (in a list of one), to be converted here.
piece_values <- function(values, offset, width = NULL) {
  if (!is.null(width)) {
    out <- matrix(0, length(values), width)
    for (j in seq_along(values)) {
      one <- values[[j]]
      out[j, ] <- many_values(if (is.list(one)) one[[1L]] else one, 1L, offset + j - 1L,
                              width, batch = FALSE)
    }
    return(out)
  }
  for (j in which(!vapply(values, is.double, NA))) {
    values[[j]] <- statistic_value(values[[j]][[1L]], offset + j)
  }
  as.double(unlist(values, use.names = FALSE))
}

# What the package takes as numbers from a statistic: doubles as they are
# (with any attributes), integers and logicals when they are not objects
# (a factor is not a number).
is_number_kind <- function(value) {
  (is.double(value) && !is_time(value)) ||
    ((is.integer(value) || is.logical(value)) && !is.object(value))
}

time_classes <- c("Date", "POSIXt", "difftime")

is_time <- function(value) is.object(value) && inherits(value, time_classes)

time_hint <- function(value) {
  if (is_time(value)) {
    " Return it as a number in the units meant, such as as.numeric(x, units = \"secs\")."
  } else ""
}
