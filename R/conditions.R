# The package's conditions. Every error it raises itself is a
# `molvane_error`, with a subclass for what went wrong, so that callers can
# catch them by class:
#   molvane_argument_error   an argument is not what it must be; `argument`
#                            names it
#   molvane_value_error      the statistic returned something that is not
#                            a single number (or, in batches, not one number
#                            per set)
#   molvane_missing_error    the statistic returned NA or NaN for every set;
#                            `result` holds the run
#   molvane_statistic_error, molvane_generator_error
#                            the statistic or the generator failed on a
#                            parallel worker (workers.R), with the position
#                            and the original condition as `parent`
#   molvane_worker_error     a parallel worker died or its connection broke;
#                            `partial` holds the run so far and `in_flight`
#                            the sets that were out
# In a sequential run the statistic's and the generator's own errors reach
# the caller unchanged instead: they are not the package's.
# A warning for missing statistics is a `molvane_missing_warning`.

abort <- function(message, class, ...) {
  stop(structure(class = c(class, "molvane_error", "error", "condition"),
                 list(message = message, call = NULL, ...)))
}

abort_argument <- function(argument, message) {
  abort(message, "molvane_argument_error", argument = argument)
}

warn <- function(message, class, ...) {
  warning(structure(class = c(class, "molvane_warning", "warning", "condition"),
                    list(message = message, call = NULL, ...)))
}

#' @name conditions
#' @title The errors and warnings of a run
#' @description
#' The classes of the conditions that \code{\link{seq_pvalue}()} and \code{update()} signal, and what each carries.
#' @details
#' Every error the package raises itself has class \code{"molvane_error"} and a
#' subclass: \code{"molvane_argument_error"} for an argument that is not what it
#' must be (its field \code{argument} names it, as the message does), \code{"molvane_value_error"} for a statistic value that is not a
#' single number (with the reference set's \code{position}),
#' \code{"molvane_missing_error"} as above, and, in parallel runs,
#' \code{"molvane_statistic_error"} and \code{"molvane_generator_error"} for a
#' statistic or generator that failed on a worker (with \code{position} and the
#' original condition as \code{parent}), and \code{"molvane_worker_error"} for
#' a worker that died or whose connection broke (with the partial run as
#' \code{partial}, the sets that were out as \code{in_flight}, and the
#' future framework's error as \code{parent}; see \code{\link{last_run}}). In
#' a sequential or batched run the statistic's and the generator's own errors
#' reach the caller unchanged.
#' @seealso
#' \code{\link{seq_pvalue}}, \code{\link{last_run}}
#' @keywords htest
NULL
