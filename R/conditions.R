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
#   molvane_worker_error     a parallel worker died or its connection broke,
#                            or no daemon could take the run; once pieces
#                            were out, `partial` holds the run so far and
#                            `in_flight` the sets that were out
#   molvane_stranger_error   (a molvane_worker_error) an answer came back
#                            without the run's secret: a worker that did not
#                            run the piece it was given sent it
#   molvane_forgery_error    (a molvane_stranger_error) an answer whose value
#                            for a set this session recomputed differs:
#                            `worker` says what the worker said it was
# In a sequential run the statistic's and the generator's own errors reach
# the caller unchanged instead: they are not the package's.
# A warning for missing statistics is a `molvane_missing_warning`; one for
# a statistic that tied the observed value in every set, a
# `molvane_constant_warning`; one for statistics told apart from the
# observed value within all.equal()'s margin, a `molvane_ties_warning`.
# update() that has nothing to do says so with a
# `molvane_nothing_message`; a parallel run whose pieces are too small to be
# worth their round trips, with a `molvane_parallel_message`; the first
# parallel run of a session whose answers go unchecked, with a
# `molvane_unchecked_message`; a rule in the older flat form, once per
# session, with a `molvane_deprecation_message`.

abort <- function(text, class, ...) {
  stop(structure(class = c(class, "molvane_error", "error", "condition"),
                 list(message = text, call = NULL, ...)))
}

abort_argument <- function(argument, text) {
  abort(text, "molvane_argument_error", argument = argument)
}

warn <- function(text, class, ...) {
  warning(structure(class = c(class, "molvane_warning", "warning", "condition"),
                    list(message = text, call = NULL, ...)))
}

inform <- function(text, class) {
  message(structure(class = c(class, "molvane_message", "message", "condition"),
                    list(message = paste0(text, "\n"), call = NULL)))
}

#' @name conditions
#' @title The errors and warnings of a run
#' @description
#' The classes of the conditions that \code{\link{seq_pvalue}()} and \code{update()} signal, and what each carries.
#' @details
#' Every error the package raises itself has class \code{"molvane_error"} and a
#' subclass:
#' \itemize{
#'   \item \code{"molvane_argument_error"}: an argument is not what it must be;
#'     its field \code{argument} names it, as the message does.
#'   \item \code{"molvane_value_error"}: the statistic returned something that
#'     is not a single number (in batches, not one number per set), with the
#'     reference set's \code{position}.
#'   \item \code{"molvane_missing_error"}: the statistic returned \code{NA} or
#'     \code{NaN} for every set evaluated, or for each of the first 200, so
#'     there is no estimate; the run is its field \code{result}, and
#'     \code{\link{last_run}()} holds it too.
#'   \item \code{"molvane_statistic_error"} and
#'     \code{"molvane_generator_error"}, in parallel runs: the statistic or
#'     the generator failed on a worker, with \code{position} and the
#'     original condition as \code{parent}.
#'   \item \code{"molvane_worker_error"}, in parallel runs: a worker died or
#'     its connection broke, with the partial run as \code{partial}, the sets
#'     that were out as \code{in_flight}, and the future framework's error as
#'     \code{parent}; see \code{\link{last_run}}. Raised before any piece
#'     went out (no mirai daemon connected, or none could take the run's
#'     code), it has neither. Its subclass
#'     \code{"molvane_stranger_error"}: an answer came back without the
#'     run's secret, so a worker that did not run the piece it was given sent
#'     it, with the sets as \code{in_flight}; see \code{\link{parallel}},
#'     "Who can join a run". Its subclass \code{"molvane_forgery_error"}: a
#'     value of the answer differs from the one this session recomputed, with
#'     what the worker said it was as \code{worker}.
#' }
#' In a sequential or batched run the statistic's and the generator's own
#' errors reach the caller unchanged.
#'
#' Warnings have class \code{"molvane_warning"} and a subclass:
#' \code{"molvane_missing_warning"} when some statistics were missing (with
#' their number as \code{missing}), and \code{"molvane_constant_warning"}
#' when the statistic tied the observed value in every set evaluated, as a
#' statistic does that does not depend on the reference sets (a model
#' formula that leaves out the permuted column, a design with nothing to
#' permute): then every set counts, and the p-value is 1 only because ties
#' are counted. \code{"molvane_ties_warning"} when statistics lie beyond
#' the tie margin of the observed value but within \code{all.equal()}'s
#' wider one (with their number as \code{between} and the margin as
#' \code{tie_margin}): they were counted as distinct values, which is right
#' for a statistic with a large offset and wrong for ties of a statistic
#' whose rounding exceeds the margin (see \sQuote{What is counted} in
#' \code{\link{seq_pvalue}}). \code{update()} that has nothing to do (the rule had stopped
#' the run, and more sets cannot change that) says so with a message of
#' class \code{"molvane_nothing_message"} and returns the run as it was. A
#' parallel run whose statistic is too cheap for the plan's round trips
#' says once, with a message of class \code{"molvane_parallel_message"}, that
#' it would be faster sequential, and goes on. A rule given in the older
#' form (its name as \code{rule}, its settings as arguments of
#' \code{seq_pvalue()}) says once per session, with a message of class
#' \code{"molvane_deprecation_message"}, how to write it as a rule object.
#' A run on mirai's daemons while other tasks run there says that it goes
#' on with the daemons that are free, with a message of class
#' \code{"molvane_busy_message"}. The first parallel run of a session whose
#' answers go unchecked (see
#' \code{\link{parallel}}, "Who can join a run") says so once, with a
#' message of class \code{"molvane_unchecked_message"}.
#' @examples
#' x <- sleep$extra
#' drug2 <- sleep$group == "2"
#' # A statistic that returns text for one set: the run stops there, with a
#' # condition of the package's class that names the set.
#' bad <- function(l) if (l[[1]]) "high" else mean(x[l]) - mean(x[!l])
#' set.seed(1)
#' err <- tryCatch(seq_pvalue(function() sample(drug2), bad, 1.58),
#'                 molvane_value_error = function(e) e)
#' conditionMessage(err)
#' err$position
#' # The sets before it are kept.
#' last_run()$evaluations
#' # A bad argument is refused before any set, naming it.
#' tryCatch(seq_pvalue(function() sample(drug2), bad, 1.58, conf_level = 2),
#'          molvane_argument_error = function(e) e$argument)
#' @seealso
#' \code{\link{seq_pvalue}}, \code{\link{last_run}}
#' @keywords htest
NULL
