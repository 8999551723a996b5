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
