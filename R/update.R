# Continuing a run. A smaller `tol` cannot stop the routine before the
# first run did: the run stops at the first set where the estimate moved by
# less than `tol`, and a move below the smaller tolerance is below the larger
# one too. So the sets the first run evaluated are the first sets of a fresh
# run with the smaller `tol`, with the same statistics, and the fresh run's
# stop is at or after the first run's. The same holds for a larger `h` and
# for more sets (a longer list that starts with the same sets, or a larger
# `max_samples`). The continued run therefore starts from the statistics
# already held and evaluates only the sets after them, and its result is the
# fresh run's.
#
# A result keeps no sets: a run on a list goes on with the list given again
# as `samples` (or the one remembered for last_run()). The random number
# generator is put back to where the first run left it before the run goes
# on, so that a generator's sets (and a statistic's own draws) continue the
# first run's stream whatever was drawn in between; it is left where an
# uninterrupted run would have left it. A parallel run goes on from the
# first run's per-set streams, taking no new draw.
#' @method update seq_pvalue
#' @export
#' @noRd
update.seq_pvalue <- function(object, ..., samples, statistic, rule, tol, max_samples, h) {
  held <- run_to_continue(object, list(...), "a run",
                          "`rule`, `tol`, `h`, `max_samples`, `samples` or `statistic`")
  state <- held$state
  continued <- restore_functions(held$settings, state$id, if (!missing(statistic)) list(statistic),
                           if (!missing(samples)) list(samples))
  two_sided <- isTRUE(continued$counting$two_sided)
  rule_given <- !missing(rule)
  if (rule_given) {
    if (!missing(h)) {
      abort_argument("h", "`h` is a setting of the rule: give `rule = exceedances(h)` alone.")
    }
    rule <- resolve_rule(given_rule(rule, !missing(tol)), many = FALSE, two_sided = two_sided)
  } else {
    rule <- continued$recipe
  }
  if (!missing(tol)) rule <- smaller_tolerance(rule, tol)
  if (!missing(h)) rule <- larger_h(rule, h)
  sets <- continued_sets(rule, continued$source$kind, if (!missing(max_samples)) list(max_samples),
                         rule_given)
  rule <- sets$rule
  source <- continued_source(continued, state, object$evaluations,
                             if (!missing(samples) && continued$source$kind == "list") list(samples),
                             sets$more, limit = sets$limit)
  settings <- run_settings(continued, source)
  settings$rule <- build_rule(rule, two_sided = two_sided)
  # The pieces or batches of a continued run include the first run's.
  settings$chunks_before <- if (is.na(object$chunks)) 0L else object$chunks
  # A run its rule stopped stays stopped with more sets, so only another
  # rule (a smaller tol, a larger h, or any other) has anything to do. One
  # that stops within the statistics held gives their answer at once.
  if (isTRUE(object$early_stop) && !isTRUE(object$partial) && identical(rule, continued$recipe)) {
    return(nothing_to_do(object, sprintf(paste0(
      "the rule (rule = %s) stopped the run at set %d, ",
      "and more sets do not change where it stops%s."),
      format(rule), object$evaluations, rule_kinds[[rule$name]]$goes_on)))
  }
  prior <- c(object$null_distribution, state$past_stop)
  execute(settings, source, prior = prior, start = state$start)
}

# Continuing a run of many hypotheses with more sets: a larger
# `max_samples` for a generator, or a longer list that starts with the same
# sets. The hypotheses the run stopped keep their answers; the others go on
# from their counts. Each hypothesis's own rule stops where a fresh run's
# would; the multiple-testing decision is read at the same sets as a fresh
# run's, and also where the first run's sets ran out (its guarantee holds at
# any reading).
#' @method update seq_pvalue_many
#' @export
#' @noRd
update.seq_pvalue_many <- function(object, ..., samples, statistic, max_samples) {
  held <- run_to_continue(object, list(...), "a run of many hypotheses",
                          "`max_samples`, `samples` or `statistic`")
  state <- held$state
  continued <- restore_functions(held$settings, state$id, if (!missing(statistic)) list(statistic),
                           if (!missing(samples)) list(samples))
  counts <- state$counts
  sets <- continued_sets(continued$recipe, continued$source$kind,
                         if (!missing(max_samples)) list(max_samples), FALSE)
  continued$recipe <- sets$rule
  source <- continued_source(continued, state, counts$done,
                             if (!missing(samples) && continued$source$kind == "list") list(samples),
                             sets$more, limit = sets$limit)
  settings <- run_settings(continued, source)
  settings$observed <- .subset2(object, "statistic")
  settings$alternatives <- rep_len(continued$alternatives, length(settings$observed))
  settings$chunks_before <- if (is.na(object$chunks)) 0L else object$chunks
  if (all(counts$stopped) && !isTRUE(object$partial) &&
      !reaims(settings$rule, counts, source$n)) {
    return(nothing_to_do(object, sprintf(paste0(
      "the rule (rule = %s) stopped every hypothesis, after %d sets, ",
      "and more sets do not change where they stop."), format(continued$recipe), counts$done)))
  }
  execute(settings, source, prior = counts, start = state$start)
}

# The settings of the run continued (`continued`) with its functions back:
# those this session has for it, or the ones given (each in a list of its
# own when given), for a result read back from a file once the session that
# made it is gone. A generator's run takes its generator as `samples`.
restore_functions <- function(continued, id, statistic, samples) {
  known <- run_functions(id)
  if (!is.null(statistic)) {
    check_statistic(statistic[[1L]], continued$vectorized)
    same_function(continued, "statistic", statistic[[1L]])
    continued$statistic <- statistic[[1L]]
  } else {
    continued$statistic <- known$statistic
  }
  if (is.null(continued$statistic)) {
    abort_argument("statistic", paste0(
      "`statistic` must be given to continue this run: a result keeps its counts, ",
      "not its functions, and this session does not have the run's (it was read ",
      "back from a file). Pass the statistic the run used."))
  }
  if (continued$source$kind == "generator") {
    generate <- if (!is.null(samples)) samples[[1L]] else known$generate
    if (is.null(generate)) {
      abort_argument("samples", paste0(
        "`samples` must be given to continue this generator's run: a result keeps ",
        "its counts, not its functions, and this session does not have the run's ",
        "(it was read back from a file). Pass the generator the run used."))
    }
    if (!is.null(samples)) {
      if (!is.function(generate)) {
        abort_argument("samples", sprintf(paste0(
          "`samples` continues a generator's run only as the generator the run used ",
          "(a function), not %s; more sets come with `max_samples`."), describe(generate)))
      }
      check_generator(generate, continued$vectorized)
      same_function(continued, "generate", generate)
    }
    continued$source$generate <- generate
  }
  continued
}

# A run with nothing left to do says so and comes back as it was; its
# random number state is already back where the run left it.
nothing_to_do <- function(object, why) {
  inform(paste("Nothing to do:", why), "molvane_nothing_message")
  object
}

# A statistic or generator given to update() must be the run's own: the
# counts so far are of its values and its sets. A result keeps a digest of
# the code of each (fingerprint()), in the session and read back alike.
same_function <- function(continued, part, f) {
  held <- continued$fingerprint[[part]]
  if (is.null(held) || identical(fingerprint(f), held)) return(invisible())
  argument <- if (part == "generate") "samples" else "statistic"
  what <- if (part == "generate") "generator" else "statistic"
  abort_argument(argument, sprintf(paste0(
    "`%s` must be the %s the run used: its code differs from the run's, and the run's ",
    "counts are of the run's own %s, which another cannot go on from. Start a new run ",
    "with seq_pvalue() for another %s."),
    argument, what, if (part == "generate") "sets" else "statistics", what))
}

# The settings of a continued run: the first run's, with its rule built
# again from its data and the source it goes on with.
run_settings <- function(continued, source) {
  settings <- continued
  settings$recipe <- NULL
  settings$source <- source[c("kind", "n", "generate")]
  settings$rule <- build_rule(continued$recipe, many = isTRUE(continued$many),
                              two_sided = isTRUE(continued$counting$two_sided))
  settings
}

# The sets a continued run goes on with, opened, and the random number
# generator put back to where the first run left it: more sets for a
# generator (`max_samples`, in a list of its own when given), or for a list
# the list given again (`samples`, likewise) or the one remembered for the
# most recent run, which must start with the `done` sets the run used.
continued_source <- function(continued, state, done, samples, max_samples, limit = NULL) {
  origin <- continued$source
  if (!is.null(max_samples)) origin$n <- more_sets(origin, max_samples[[1L]])
  sets <- NULL
  if (origin$kind == "list") {
    sets <- if (is.null(samples)) remembered_sets(state$id) else as_sets(samples[[1L]])
    if (is.null(sets)) {
      abort_argument("samples", paste0("`samples` must be given to continue a run on a ",
                            "list: a result keeps the statistics, not the ",
                            "sets. Pass the list the run used, or a longer ",
                            "one that starts with it."))
    }
    if (length(sets) < origin$n) {
      abort_argument("samples", sprintf(paste0("`samples` must be a list that starts with ",
                                    "the %d sets the run evaluated, and is at ",
                                    "least as long as its %d, not %s."),
                             done, origin$n, describe(sets)))
    }
    # The list remembered for the most recent run shows whether the sets
    # are the same ones; a saved result cannot tell.
    known <- remembered_sets(state$id)
    used <- seq_len(done)
    if (!is.null(known) && !identical(sets[used], known[used])) {
      abort_argument("samples", sprintf(paste0("`samples` must be a list that starts with ",
                                    "the %d sets the run evaluated, but its first ",
                                    "sets differ from them."), done))
    }
    if (!is.null(limit)) {
      if (length(sets) < limit) {
        abort_argument("samples", sprintf(paste0(
          "`samples` must hold the %d sets of `rule = fixed(%d)`, not %s."),
          limit, limit, describe(sets)))
      }
      sets <- sets[seq_len(limit)]
    }
    origin$n <- length(sets)
  }
  source <- open_source(origin, sets)
  source$restore(state$seed)
  source
}

# What update() of one or many hypotheses checks alike. The run a result
# holds, with the settings named in `settings` the only ones it takes.
run_to_continue <- function(object, extra, what, settings) {
  run <- attr(object, "run")
  if (is.null(run)) {
    abort_argument("object", "`object` holds no run to continue: it was not made by seq_pvalue().")
  }
  if (!identical(run$digest, digest_of(object))) {
    abort_argument("object", paste0(
      "`object` is not the result its run made: its statistics, counts, class or run ",
      "state have been changed since (or it was made by another version of molvane), ",
      "so update() cannot go on from it. Continue the result as seq_pvalue() returned ",
      "it, or start a new run."))
  }
  if (length(extra)) {
    abort_argument("...", sprintf("update() continues %s with %s, not %s.", what, settings,
                                  paste0("`", names(extra), "`", collapse = ", ")))
  }
  run
}

# The sets of a generator's continued run: as many as before, or more.
more_sets <- function(origin, max_samples) {
  if (origin$kind != "generator") {
    abort_argument("max_samples", paste0("`max_samples` applies only to a generator's run; ",
                                         "a list's run goes on with a longer `samples`."))
  }
  n <- check_count(max_samples, "max_samples", lowest = 1)
  if (n < origin$n) {
    abort_argument("max_samples", sprintf(paste0("`max_samples` = %d is below the run's own %d: ",
                                                 "a continued run can only have more sets."),
                                          n, origin$n))
  }
  n
}

#' @name update.seq_pvalue
#' @title Continue a Monte Carlo run
#' @description
#' \code{update()} continues a run of \code{\link{seq_pvalue}()} with another setting, reusing every statistic already computed: another rule, a stricter \code{tol}, more sets, another \code{h}, or the rest of a run cut short (\code{\link{last_run}()}).
#' @usage
#' \method{update}{seq_pvalue}(object, ..., samples, statistic, rule, tol, max_samples, h)
#'
#' \method{update}{seq_pvalue_many}(object, ..., samples, statistic, max_samples)
#' @param object a result of \code{\link{seq_pvalue}()} (or \code{\link{last_run}()}).
#' @param ... not used: the settings that can change are named.
#' @param samples the sets to go on with, for a run on a list that is no longer at hand; by default the run's own. For a generator's run read back from a file, the generator it used: a generator with other code is an error, since the counts so far are of the run's sets.
#' @param statistic the statistic the run used, for a run read back from a file in a session that no longer has it; by default the run's own. A statistic with other code than the run's is an error (the counts so far are of its values): a result keeps a digest of the code of its statistic and generator, never the functions, and a function with the same code and other data in its environment is not told apart.
#' @param rule another rule for the run of one hypothesis, made by
#'   \code{\link{decision}()}, \code{\link{tolerance}()},
#'   \code{\link{exceedances}()} or \code{\link{buckets}()}: the result is
#'   the fresh run's with that rule on the same sets. A rule that stops
#'   within the statistics the run holds answers at once from them, and keeps
#'   the rest for a later \code{update()} (the random number generator stays
#'   where the first run left it, past them, where the fresh run would have
#'   left it at its stop); one that stops later evaluates the sets after
#'   them. The counts of many hypotheses keep their rule.
#' @param tol,max_samples,h as in \code{\link{seq_pvalue}()}; the other settings stay those of \code{object}.
#' @details
#' \code{update(res, tol = 1e-6)} continues the run \code{res} where it
#' stopped, evaluating only the sets after the ones it evaluated; so do a
#' larger \code{h} for the exceedance rule, a larger \code{max_samples} for a
#' generator and a longer list \code{samples} whose first sets are the run's.
#' A smaller tolerance cannot stop the run before the first run did (a move of
#' the estimate below the smaller tolerance is below the larger one too), and
#' a larger \code{h} cannot stop before the first run's \eqn{h}-th exceedance,
#' so the continued run is exactly the fresh run with the new settings on the
#' same sets: its counts, statistics and p-value are \code{identical()} to
#' it. A larger \code{tol} or a smaller \code{h} could have stopped the run
#' earlier than it did, and is an error.
#'
#' A result holds no sets and none of the run's functions (the statistic,
#' a generator), nor so the environments they close over, so that a saved
#' result is about the size of its statistics. While a result of the run is
#' alive in the session that made it, \code{update()} takes the run's own
#' functions; a result read back from a file once they are gone is given
#' them, as \code{statistic} and, for a generator's run, \code{samples}. A run on a list goes on with the list given again as
#' \code{samples} (the same list, or a longer one that starts with it); only
#' the most recent run, \code{last_run()}, goes on without it, from the list
#' that run was given, which the package holds until the next run. Given for
#' the most recent run, \code{samples} must start with that run's sets; for a
#' saved result the package cannot tell, and only its length is checked.
#'
#' The random number generator is put back to where the first run left it
#' before the run goes on, so a generator's sets (and any random numbers the
#' statistic draws) continue the first run's stream whatever was drawn in
#' between, and the generator is left where an uninterrupted run would have
#' left it. A parallel run, and a batch generator's, goes on from the first
#' run's streams and takes no new draw. Other arguments cannot be changed:
#' start a new run for that.
#'
#' A result carries a digest of its fields, class and run state as its run
#' left them. One changed since (its statistics edited or dropped, its seed
#' replaced, its class changed, or made by another version of the package)
#' is refused with an error naming \code{object}: going on from it would
#' give numbers no run made. A result saved and read back untouched goes on.
#'
#' A run of many hypotheses goes on with \code{max_samples} or \code{samples}
#' alone. Each hypothesis's own rule stops where a fresh run's would; the
#' multiple-testing decision is read at the same sets as a fresh run's and,
#' for a run whose sets ran out, once more where it ended, so a continued
#' run may settle a hypothesis one reading before a fresh run does (each
#' reading holds its guarantee).
#' @examples
#' x <- sleep$extra
#' drug2 <- sleep$group == "2"
#' diff_means <- function(l) mean(x[l]) - mean(x[!l])
#' set.seed(1)
#' res <- seq_pvalue(function() sample(drug2), diff_means, diff_means(drug2),
#'                   rule = exceedances(10))
#' c(res$p.value, res$evaluations)
#' # Another rule goes on from the statistics held, to the fresh run's answer.
#' more <- update(res, rule = exceedances(40))
#' c(more$p.value, more$evaluations)
#' identical(more$null_distribution[seq_len(res$evaluations)], res$null_distribution)
#' # A run cut short by max_samples goes on with more sets.
#' set.seed(1)
#' short <- seq_pvalue(function() sample(drug2), diff_means, diff_means(drug2),
#'                     max_samples = 200)
#' short$decision
#' update(short, max_samples = 1e5)$decision
#' @seealso
#' \code{\link{seq_pvalue}}, \code{\link{last_run}}
#' @aliases update.seq_pvalue_many
#' @keywords htest
NULL
