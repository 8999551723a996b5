#' @export
#' @noRd
seq_pvalue <- function(samples, statistic, observed, tol = 1e-5,
                       conf_level = 0.95, max_samples = 1e5,
                       parallel = FALSE, chunk_size = NULL,
                       alternative = c("greater", "less", "two.sided"),
                       ties = c("include", "exclude"), tie_margin = 2^-40,
                       rule = NULL, h = 10, alpha = 0.05, risk = 1e-3,
                       thresholds = c(0.001, 0.01, 0.05),
                       boundaries = c("spending", "sequence"),
                       adjust = "BH", vectorized = FALSE) {
  # seq_test() names its data and its test for the run it makes here, and
  # only for that one (a statistic that calls seq_pvalue() gets its own).
  naming <- the$test_naming
  the$test_naming <- NULL
  data_name <- if (is.null(naming)) {
    paste0(deparse_short(substitute(samples)), ", statistic ",
           deparse_short(substitute(statistic)))
  } else naming$data_name
  check_flag(vectorized, "vectorized")
  check_flag(parallel, "parallel")
  samples <- unpair(samples)
  origin <- new_source(samples, max_samples, !missing(max_samples), vectorized)
  check_statistic(statistic, vectorized)
  many <- is.numeric(observed) && !is.object(observed) && length(observed) > 1L
  m <- if (many) length(observed) else 1L
  if (many) check_observed(observed) else check_number(observed, "observed")
  check_share(conf_level, "conf_level")
  # Read here, not from the formal's three values: a vector of alternatives
  # in that order is one per hypothesis, not the default.
  if (missing(alternative)) alternative <- "greater"
  alternatives <- check_alternatives(alternative, m)
  ties <- pick_option(ties, "ties", c("include", "exclude"))
  check_tie_margin(tie_margin)
  flat <- c(h = !missing(h), alpha = !missing(alpha), risk = !missing(risk),
            thresholds = !missing(thresholds), boundaries = !missing(boundaries),
            adjust = !missing(adjust))
  recipe <- rule_of_call(rule, flat, !missing(tol), many, !many && alternatives == "two.sided",
                         list(tol = tol, h = h, alpha = alpha, risk = risk,
                              thresholds = thresholds, boundaries = boundaries, adjust = adjust))
  origin <- rule_origin(origin, recipe, if (!missing(max_samples)) max_samples)
  takes_active <- "active" %in% names(formals(args(statistic)))
  if (many && parallel && takes_active) {
    abort_argument("parallel", paste0(
      "A statistic with an argument `active` is given the running ",
      "hypotheses only in a sequential run; with `parallel = TRUE` ",
      "it must compute all of them."))
  }
  if (!is.null(chunk_size)) {
    if (!parallel && !vectorized) {
      abort_argument("chunk_size", paste0("`chunk_size` applies only with `parallel = TRUE` ",
                            "or `vectorized = TRUE`; a sequential per-set run ",
                            "evaluates one set at a time."))
    }
    chunk_size <- check_count(chunk_size, "chunk_size", lowest = 1)
  }
  settings <- new_settings(origin, statistic, observed, many, recipe, alternatives, ties,
                           tie_margin, conf_level = conf_level, parallel = parallel,
                           vectorized = vectorized, chunk_size = chunk_size,
                           data_name = data_name, takes_active = takes_active,
                           method = naming$method)
  execute(settings, open_source(origin, samples))
}

# A run's settings from its checked arguments, with its rule built for its
# hypotheses: their one constructor. A result keeps them less their
# functions (new_run()), and update() builds the rule again from what was
# kept (run_settings()).
new_settings <- function(origin, statistic, observed, many, recipe, alternatives, ties,
                         tie_margin, conf_level, parallel, vectorized, chunk_size,
                         data_name, takes_active, method = NULL) {
  settings <- list(source = origin, statistic = statistic, observed = observed,
                   conf_level = conf_level, parallel = parallel,
                   vectorized = vectorized, chunk_size = chunk_size,
                   data_name = data_name, method = method, chunks_before = 0L, many = many,
                   fingerprint = list(statistic = fingerprint(statistic),
                                      generate = fingerprint(origin$generate)))
  if (many) {
    if (is.null(names(observed))) names(observed) <- paste0("H", seq_along(observed))
    settings$observed <- observed
    settings$alternatives <- alternatives
    settings$ties <- ties
    settings$tie_margin <- tie_margin
    settings$takes_active <- takes_active
    settings$rule <- build_rule(recipe, many = TRUE)
  } else {
    settings$counting <- new_counting(alternatives, ties, observed, tie_margin)
    settings$rule <- build_rule(recipe, two_sided = alternatives == "two.sided")
  }
  settings
}

# A run from its settings and its open source: the whole of it, or the rest
# of it after `prior` (update()): the statistics of its first sets for one
# hypothesis, the counts for many. `start` is a parallel run's first
# stream. Sequential per-set runs of one hypothesis take the direct path;
# batches, parallel pieces and many hypotheses the chunked engine.
execute <- function(settings, source, prior = NULL, start = NULL) {
  settings$id <- run_id()
  settings$key <- run_key(settings$id, settings$statistic, settings$source$generate)
  many <- isTRUE(settings$many)
  # A batch generator's sets are made in blocks, each from its own stream
  # (block_streams()): the run takes one draw of the caller's stream for
  # the first, and a continued run none.
  if (settings$vectorized && source$kind == "generator") {
    if (is.null(start)) start <- rng_stream_start()
    if (is.null(settings$block)) {
      settings$block <- choose_block(source$generate, start, cell_budget(),
                                     length(settings$observed), source$n)
    }
  }
  tally <- if (many) many_tally(settings, source$n, prior) else
    one_tally(settings, if (is.null(prior)) numeric(0) else prior)
  ticker <- new_ticker(source$n - tally$done(), base = tally$done())
  stopped <- NULL
  if (!is.null(ticker)) on.exit(ticker$done(stopped))
  chunked <- many || settings$parallel || settings$vectorized
  rule <- settings$rule
  on.exit(for (r in list(rule, rule$two_sided)) if (!is.null(r$forget)) r$forget(),
          add = TRUE)
  if (chunked) {
    ran <- chunked_run(settings, source, ticker, tally, start)
    res <- tally$result(computed = ran$computed, chunks = ran$chunks,
                        state = list(seed = source$state(), start = ran$start))
    values <- if (!many) tally$values()
  } else {
    ran <- direct_run(settings, source, ticker, tally$values())
    values <- ran$statistics
    res <- new_seq_pvalue(ran$outcome, settings, values,
                          computed = max(length(values), ran$outcome$evaluations),
                          state = list(seed = source$state()))
  }
  # A generator's stream has moved past every set computed (a batch's past
  # the stop, or those of a continued run whose new rule stops before them);
  # those statistics are what a continued run of one hypothesis starts from.
  # The run state keeps those past the stop alone, since the result already
  # holds the rest as its null distribution.
  if (!many && !settings$parallel && source$kind == "generator") {
    attr(res, "run")$state$past_stop <- values[-seq_len(res$evaluations)]
  }
  stopped <- sprintf("stopped after %d of %d", max(res$evaluations), source$n)
  res <- remember(res, source)
  check_missing(res)
  if (!many) {
    check_constant(res, settings$counting)
    check_between(res, settings$counting)
  }
  res
}

# An argument as the caller wrote it, on one line and not too long for a
# report.
deparse_short <- function(expr, width = 50L) {
  if (is.symbol(expr)) {
    text <- as.character(expr)
  } else {
    text <- deparse(expr, width.cutoff = 500L, nlines = 5L)
    if (length(text) > 1L) text <- paste(trimws(text), collapse = " ")
  }
  if (nchar(text) > width) paste0(substr(text, 1L, width - 3L), "...") else text
}

#' @name seq_pvalue
#' @title Sequential Monte Carlo p-value with early stopping
#' @description
#' Estimates the p-value of an observed test statistic from reference data sets
#' (permutations of the data, parametric bootstrap samples, draws under the null
#' hypothesis), made on demand by a generator function or taken from a list. The
#' statistic is evaluated on one set after another, from compiled code, and the
#' run stops as soon as the question is answered: by default, whether p is at
#' most \code{alpha} = 0.05, with a chance of a wrong answer of at most
#' \code{risk} = 1e-3 whatever p is. A statistic at least as extreme as
#' \code{observed} (at or above it, by default, ties counted) is an
#' exceedance.
#' @usage
#' seq_pvalue(samples, statistic, observed, tol = 1e-5, conf_level = 0.95,
#'            max_samples = 1e5, parallel = FALSE, chunk_size = NULL,
#'            alternative = c("greater", "less", "two.sided"),
#'            ties = c("include", "exclude"), tie_margin = 2^-40,
#'            rule = NULL, h = 10, alpha = 0.05, risk = 1e-3,
#'            thresholds = c(0.001, 0.01, 0.05),
#'            boundaries = c("spending", "sequence"), adjust = "BH",
#'            vectorized = FALSE)
#'
#' \method{format}{seq_pvalue}(x, digits = 4L, ...)
#'
#' \method{print}{seq_pvalue}(x, ...)
#'
#' \method{plot}{seq_pvalue}(x, which = c("estimate", "null"), ...)
#'
#' \method{summary}{seq_pvalue}(object, ...)
#'
#' \method{format}{seq_pvalue_many}(x, digits = 4L, ...)
#'
#' \method{print}{seq_pvalue_many}(x, ...)
#'
#' \method{plot}{seq_pvalue_many}(x, ...)
#'
#' \method{as.data.frame}{seq_pvalue_many}(x, row.names = NULL, optional = FALSE, ...)
#'
#' \method{summary}{seq_pvalue_many}(object, n = 10L, ...)
#' @param samples where the reference data sets come from: either a
#'       \emph{generator}, a function that can be called with no arguments and
#'       returns one new reference set on each call (such as
#'       \code{function() sample(labels)}), or a list of reference sets that
#'       already exist. A generator is called once per evaluation, just before it,
#'       so only the sets that are evaluated are ever made; see
#'       \sQuote{Generators}. The elements of a list are handed to
#'       \code{statistic} exactly as stored (a pairlist is turned into a list). A
#'       data frame is refused: it is one data set, not a list of them. An empty
#'       list is allowed and gives a result with no evaluations. The result keeps
#'       the statistics, never the sets: to continue a run on a list,
#'       \code{update()} takes the list again (see \code{\link{update.seq_pvalue}}).
#' @param statistic a function of one argument, a reference data set, that
#'       returns the test statistic as a single number. Doubles are used as they
#'       are (names and other attributes do no harm, so a 1 x 1 matrix or a
#'       named \code{t.test()$statistic} will do); integer and logical values
#'       are used as their numeric value; anything else (a string, a list,
#'       \code{NULL}, a value of length other than 1) stops the run with an
#'       error that says what was returned and for which reference set. Errors
#'       raised by \code{statistic} itself reach the caller unchanged.
#' @param observed the observed value of the statistic, a single non-missing
#'       number. By default a reference statistic counts as an exceedance
#'       when it is at or above it (ties, equal up to rounding, count), and
#'       \code{NA}/\code{NaN} statistics are left out of both counts;
#'       \code{alternative} and
#'       \code{ties} change what counts. A vector of length m > 1 tests m
#'       hypotheses from the same reference sets (see \sQuote{Many
#'       hypotheses}).
#' @param tol the tolerance of the tolerance rule, the short form of
#'       \code{rule = tolerance(tol)}: a single non-missing
#'       number; given without \code{rule}, it chooses that rule (as \code{h}
#'       chooses the exceedance rule and \code{thresholds} the bucket rule).
#'       Zero, a negative value or \code{-Inf} turns early stopping off, so that
#'       every set is evaluated. The value \code{1e-5} used with \code{rule =
#'       "tol"} is chosen so that the standard error of the estimate when the
#'       run stops is about \code{sqrt(tol * max(p, 1 - p))}, at most about
#'       0.003; see Details. Given with another \code{rule}, which does not use
#'       it, it is an error.
#' @param conf_level the confidence level of the interval, a number strictly
#'       between 0 and 1.
#' @param max_samples for a generator, the most sets it is asked to make: the
#'       run stops there if the rule has not stopped it before. A whole number from
#'       1 to \code{.Machine$integer.max}. The default \code{1e5} is where a
#'       decision run with p near \code{alpha} may still be undecided
#'       (\sQuote{Answers valid at any stop} in \code{\link{rules}} says how
#'       often); it lets \code{tol = 1e-5} settle for any p-value, since that
#'       rule stops after about \eqn{\min(p, 1-p)/}\code{tol} \eqn{\le
#'       0.5/}\code{tol} = 50000 evaluations. Not used with a list,
#'       which is used whole: giving it there is an error.
#' @param parallel \code{FALSE} (the default) evaluates the statistic in the
#'       calling R process. \code{TRUE} evaluates it in pieces through the
#'       \pkg{future} framework under the current \code{future::plan()}; this
#'       needs the \pkg{future} package. See \sQuote{Parallel and distributed
#'       evaluation}.
#' @param chunk_size for \code{parallel = TRUE} or \code{vectorized = TRUE},
#'       the number of sets in each piece (one future) or batch, a whole
#'       number of at least 1: every piece holds that many, whatever the
#'       rule, but the last (which holds what is left) and any that the
#'       budget of cells (see \sQuote{Batches}) or what the rule can use
#'       (see \code{\link{parallel}}) makes smaller. The default
#'       \code{NULL} plans the pieces: sized from the counts, no piece reaches
#'       past what the rule can use (see \code{\link{parallel}}), none holds
#'       more than the budget of cells, and each comes back within about a
#'       second of the measured time of a set (or a tenth of the run's
#'       elapsed time, once that is longer), so that progress moves and an
#'       interrupt, an error or a lost worker costs only the pieces in
#'       flight; the first batch is 64 sets, and a parallel piece is at least
#'       what its round trip is measured to be worth. A sequential per-set
#'       run evaluates one set at a time, so giving it there is an error.
#' @param alternative the direction of the test: \code{"greater"} (the
#'       default) counts statistics above \code{observed}, \code{"less"} those
#'       below it, and \code{"two.sided"} counts both tails and reports twice the
#'       smaller one's p-value, at most 1, which is right for any statistic,
#'       centred at zero or not (see \sQuote{What is counted}). Like the other
#'       options (\code{ties}, \code{rule}) it may be abbreviated, as in R's own
#'       tests (\code{"two"}).
#' @param ties a statistic equal to the observed one up to rounding is a tie:
#'       \code{"include"} (the default) counts ties, as R's simulated tests and
#'       \pkg{coin} do, so that the observed arrangement and every one that
#'       gives the same statistic count; \code{"exclude"} leaves them out, for
#'       the strict count. See \sQuote{What is counted}.
#' @param tie_margin how near the observed value a statistic must be to
#'       tie it, relative to the observed value's size: within
#'       \code{tie_margin * max(abs(observed), 1)}. A number from 0 to less
#'       than 1; the default \code{2^-40}, about 9e-13, is the size of
#'       rounding, so that values a statistic tells apart are told apart
#'       however large the statistic is. Statistics between this margin and
#'       \code{all.equal()}'s wider one give a warning; see \sQuote{What is
#'       counted}.
#' @param rule when the run stops: a rule made by one of
#'       \code{\link{decision}()} (the default for one hypothesis: stop as soon
#'       as whether p is at most \code{alpha} is settled with a chance of the
#'       wrong answer at most \code{risk}), \code{\link{tolerance}()} (when
#'       the running estimate has settled within \code{tol}; what giving
#'       \code{tol} alone chooses), \code{\link{exceedances}()} (as soon as
#'       \code{h} statistics have been counted, or when the sets run out),
#'       \code{\link{buckets}()} (as soon as the interval between
#'       \code{thresholds} that holds p is settled with that risk) or, for
#'       many hypotheses only, \code{\link{discoveries}()} (their default: as
#'       soon as the rejections of a multiple-testing procedure on the
#'       p-values of a fixed run of \code{max_samples} sets are settled with
#'       a bounded risk; see \code{\link{many_hypotheses}}). \code{NULL}, the default, takes the
#'       default rule. A rule's name (\code{"decision"}, \code{"tol"},
#'       \code{"exceedances"}, \code{"buckets"}, \code{"discoveries"}, or an
#'       abbreviation) is the older form, with the settings below. See
#'       \sQuote{Choosing a rule} and \sQuote{Answers valid at any stop} in
#'       \code{\link{rules}}.
#' @param h,alpha,risk,thresholds,boundaries,adjust the older form of a
#'       rule's settings, with its name as \code{rule} (\code{rule =
#'       "exceedances", h = 20}): translated into the rule they stand for
#'       (\code{rule = exceedances(20)}), which gives the same run, with a
#'       message once per session. Each is refused with a rule that does not
#'       take it and beside a rule object. Given without \code{rule},
#'       \code{h} chooses the exceedance rule and \code{thresholds} the
#'       bucket rule. See \code{\link{decision}}, \code{\link{exceedances}},
#'       \code{\link{buckets}} and \code{\link{discoveries}} for what each
#'       setting means.
#' @param vectorized \code{FALSE} (the default) calls \code{statistic} once per
#'       set; \code{TRUE} calls it with a batch of sets, for which it returns one
#'       number per set, in order. See \sQuote{Batches}.
#' @param object,x a \code{seq_pvalue} (or \code{seq_pvalue_many}) object.
#' @param row.names,optional as for \code{as.data.frame()}.
#' @param which for \code{plot()}, one or both of \code{"estimate"} (the
#'       running estimate against the number of evaluations, with the final
#'       interval and the stopping point) and \code{"null"} (a histogram of the
#'       statistics, the null distribution, with the observed value marked).
#' @param digits significant digits shown for the numbers.
#' @param n for \code{summary()} of many hypotheses, how many of those with
#'       the smallest p-values it lists, a whole number of at least 1.
#' @param ... passed on to \code{format()} by \code{print()}; ignored by
#'       \code{format()}; passed to the plotting functions by \code{plot()}.
#' @return
#' \code{seq_pvalue()} returns an object of class \code{c("seq_pvalue",
#' "htest")}, a list whose fields of R's test objects mean what they mean in
#' \pkg{stats}, so that code and tools that read those read this too:
#' \item{statistic}{the observed value of the statistic, named
#'   \code{"observed"}.}
#' \item{p.value}{the p-value: \code{(exceedances + 1) / (counted + 1)},
#'   never zero (1 when nothing was evaluated), or \code{h / evaluations} when
#'   the exceedance rule stopped at its \code{h}-th exceedance.}
#' \item{alternative}{the direction of the test.}
#' \item{method}{\code{"Sequential Monte Carlo test"}.}
#' \item{data.name}{the \code{samples} and \code{statistic} arguments as
#'   written.}
#' The result has no \code{estimate} or \code{conf.int}: in other tests those
#' are an effect and its interval. The Monte Carlo estimate of the p-value and
#' its interval have names of their own:
#' \item{p_estimate}{the estimate \code{exceedances / counted} of the
#'   share of reference statistics counted; when the exceedance rule stopped at
#'   its \code{h}-th exceedance, \code{(h - 1) / (counted - 1)}, the
#'   unbiased estimate under that stopping rule (\code{h / k} overestimates
#'   p), and 1 for \code{h = 1} at the first set; \code{NA} when nothing was
#'   evaluated. A two-sided run doubles the smaller tail's estimate, at most 1.}
#' \item{p_interval}{its Clopper-Pearson interval at \code{conf_level}, as
#'   \code{binom.test()} gives it (for a two-sided run, the smaller tail's,
#'   doubled and at most 1); \code{c(0, 1)} when nothing was evaluated.}
#' \item{conf_level}{the confidence level.}
#' \item{null_distribution}{the statistics the rule used, one per evaluation,
#'   in order, as doubles on the statistic's own scale (before the transform of
#'   \code{alternative}).}
#' \item{evaluations}{the number of sets evaluated, those whose statistic was
#'   missing included.}
#' \item{counted}{the number of statistics among them that were not missing:
#'   \eqn{k}, over which the estimate and the p-value are taken.}
#' \item{exceedances}{how many of those exceeded the observed value (see
#'   \sQuote{What is counted}): \eqn{b}; for a two-sided run, the smaller
#'   tail's count.}
#' \item{tails}{for a two-sided run, the counts of both tails,
#'   \code{c(lower = , upper = )}, over the \code{counted} statistics;
#'   \code{NULL} otherwise.}
#' \item{missing}{how many of the statistics were \code{NA} or \code{NaN},
#'   \code{evaluations - counted} (see \sQuote{Missing statistics}).}
#' \item{computed}{the number of statistics computed in all, which for a
#'   generator is the number of sets it made: \code{evaluations} in a
#'   sequential run, possibly more in a parallel or batched one. For the
#'   partial result of a parallel run it counts the statistics that came back
#'   (those in flight at the fault are not), and a continued run counts the
#'   sets of the run it continued.}
#' \item{chunks}{the number of pieces of a parallel run or of batches of a
#'   batched one, those of the run it continued included; \code{NA} for a
#'   sequential per-set run.}
#' \item{early_stop}{\code{TRUE} when the rule stopped the run before the sets
#'   ran out.}
#' \item{rule, tol, h}{the stopping rule and its setting: \code{tol} for the
#'   tolerance rule, \code{h} for the exceedance rule (\code{NA} where they do
#'   not apply).}
#' \item{p_anytime}{a p-value valid whatever stopped the run (see
#'   \sQuote{Answers valid at any stop} in \code{\link{rules}}).}
#' \item{p_anytime_interval}{the confidence sequence for p at
#'   \code{conf_level}, valid whatever stopped the run and across
#'   \code{update()}.}
#' \item{decision}{for \code{rule = decision()}, \code{"p <= alpha"},
#'   \code{"p > alpha"} or \code{"undecided"}; \code{NA} for other rules.}
#' \item{bucket}{for \code{rule = buckets()}, the bucket that holds p, as
#'   \code{"(0.01, 0.05]"}, or \code{"undecided"}; \code{NA} for other rules.}
#' \item{alpha, risk}{the decision's level and the rules' risk (\code{NA}
#'   where they do not apply).}
#' \item{relative_se}{for a run the exceedance rule stopped, the standard
#'   deviation of \eqn{h/k} at that rule's stop over p, summed exactly over
#'   the negative binomial at the estimate of p; \code{NA} otherwise.}
#' \item{ties}{how ties were counted.}
#' \item{n_samples}{the length of a list \code{samples}; for a generator,
#'   \code{max_samples}.}
#' \item{source}{\code{"generator"} or \code{"list"}.}
#' \item{partial, fault}{\code{FALSE} and \code{NA} for a run that ended at its
#'   stop; for the part of a run that an interrupt, an error or a dead worker
#'   ended, \code{TRUE} and \code{"interrupt"}, \code{"error"} or
#'   \code{"worker"}, or \code{"exit"} for a run left by a way no handler of
#'   the run saw (a restart invoked from outside it) (see \code{\link{last_run}}).}
#' What only \code{update()} needs to go on is kept apart, as the attribute
#' \code{"run"}: its \code{settings} (the rule as its constructor's
#' settings) and its \code{state} at its end (where the random number
#' streams stood, the routine's raw stopping position), and a digest of the
#' result, so that \code{update()} refuses one edited since. It holds no sets
#' and no functions (only a small key that keeps the run's functions at hand
#' in this session while a result of it lives): a saved result is about the
#' size of its statistics.
#'
#' \code{format()} returns a character vector, one line each for the estimate,
#' the interval, the counts and the reason the run stopped; \code{print()}
#' writes it and returns \code{x} invisibly; \code{plot()} draws and returns
#' \code{x} invisibly. \code{summary()} returns an object of class
#' \code{"summary.seq_pvalue"} whose \code{print()} (with \code{format()})
#' reads as a test report: what was tested, the p-value and its interval, what
#' was counted, how the run stopped, and a summary of the null distribution
#' (mean, standard deviation and quantiles of the statistics). For an empty \code{samples} it
#' says that nothing was evaluated and there is no estimate.
#' @details
#' By default the run answers one question, whether p is at most
#' \code{alpha}, and stops as soon as the answer is settled with a chance of
#' being wrong of at most \code{risk} (\code{\link{rules}}); the result
#' leads with that \code{decision}, and reports the p-value, the estimate of
#' p and their intervals beside it. The rest of this section is about the
#' tolerance rule, \code{rule = tolerance()}, which \code{tol} alone chooses.
#'
#' After \eqn{k} evaluations with \eqn{b} exceedances the estimate is the plain
#' share \eqn{p_k = b/k}; nothing is added to either count. The run stops at the
#' first \eqn{k \ge 2} where \eqn{|p_k - p_{k-1}| < } \code{tol} and
#' \eqn{0 < p_k < 1}, or when the sets run out (the end of the list, or
#' \code{max_samples} for a generator). Both comparisons are strict, so
#' an estimate of exactly 0 or 1 never stops the run.
#'
#' Understand what this rule does before you rely on it. From one step to the
#' next the estimate moves by \eqn{p_k/(k-1)} when the set does not exceed the
#' observed value and by \eqn{(1-p_k)/(k-1)} when it does, so the move is never
#' more than about \eqn{1/k}. For a p-value \eqn{p < 1/2} the run therefore
#' stops at the first non-exceeding set after about \eqn{p/}\code{tol}
#' evaluations, having seen about \eqn{p^2/}\code{tol} exceedances. For small
#' \eqn{p} that is very few: the share is 0 until the first exceedance, and the
#' first non-exceeding set after it usually stops the run, so the estimate can
#' rest on a single exceedance (\eqn{1/k} after \eqn{k} evaluations). The
#' tolerance bounds the last step of the estimate, not its error.
#'
#' That is why the result carries an exact (Clopper-Pearson) confidence
#' interval for the p-value, computed from the number of exceedances and the
#' number of evaluations: read the estimate together with it. If the interval is
#' too wide for the decision at hand, supply more reference sets and a smaller
#' \code{tol}, or switch early stopping off with \code{tol = 0}. The interval
#' treats the number of evaluations as fixed and so ignores the data-dependent
#' stopping; it is a guide to the precision of the estimate, not an exact
#' sequential interval.
#'
#' The reference sets of a list are taken in list order, so the list should be in
#' random order (as independently generated permutations are). A statistic that
#' returns \code{NA} or \code{NaN} for a set is left out of both counts
#' (\sQuote{Missing statistics}).
#'
#' A sequential run evaluates one set at a time and nothing past the stop: the
#' package's routine walks a list of slots, one per set to come, each a call of
#' a small function that makes or takes the set, evaluates \code{statistic} on
#' it and keeps the value, so the routine applies the tolerance rule set by
#' set. With another rule the routine's own stop is off, and the function
#' keeps the count and ends the pass at the rule's stop, so one compiled loop
#' evaluates the sets of every rule. That function costs about
#' 0.7 to 0.9 microseconds a set on top of the statistic (\file{bench/RESULTS.md}),
#' which is little for a statistic of a few microseconds or more; for cheaper
#' ones use batches (\sQuote{Batches}).
#' @section What is counted:
#' The run counts a statistic \eqn{T} as an exceedance when its transformed
#' value is strictly above a threshold: \eqn{T} itself for \code{"greater"}
#' and \eqn{-T} for \code{"less"}, against \eqn{t}, the same transform of
#' \code{observed}. Values within \eqn{\delta} of \eqn{t} are ties, where
#' \eqn{\delta} = \code{tie_margin} \eqn{\times \max(|t|, 1)}; the default
#' \code{tie_margin}, \eqn{2^{-40}} (about 9e-13, some 4000 machine epsilons),
#' is the size of rounding. A statistic computed in another order than the
#' observed one (a table's chi-square, a permuted mean) lands a few units
#' in the last place of the data's magnitude to either side of it: on
#' one-decimal data near 100, splits whose difference in means is exactly
#' 0.125 come out within about 1e-13 of each other, and an observed
#' difference that is 0 in exact arithmetic comes out near 1e-14. The
#' margin covers both, and tells apart values that a statistic with a large
#' offset takes: the mean of one group of such data plus 1e9 takes values
#' 1/60 apart, which \code{all.equal()}'s margin, \eqn{\sqrt{\epsilon}|t|}
#' with \eqn{\epsilon} = \code{.Machine$double.eps}, about 15 here, would
#' merge. Statistics that lie beyond \eqn{\delta} but within that wider
#' margin are counted as distinct from \eqn{t}, and the run warns at its stop
#' with a warning of class \code{"molvane_ties_warning"} that counts them:
#' they are the values of such a statistic, or the ties of one that cancels
#' more than the margin allows (a difference of terms far larger than it),
#' for which a wider \code{tie_margin} (such as
#' \code{sqrt(.Machine$double.eps)}) counts them as ties. As measured in
#' \file{bench/TIES.md}, a batched difference in means of 8 + 8 one-decimal
#' observations (group 2's sum \code{s2}, then \code{s2 / 8 - (total - s2) / 8})
#' misses some ties in one to three data sets of twelve from data near 1e4
#' on; group 2's sum alone, which orders the splits as the difference does
#' for a fixed total, counted every tie up to data near 1e8. With
#' \code{ties = "include"} the threshold is \eqn{t - \delta}, so ties count;
#' with \code{ties = "exclude"} it is \eqn{t + \delta} (at most the largest
#' double, so that \code{Inf} still counts above it), so ties are left out.
#' A statistic whose genuine differences from the observed value are below
#' the margin is not a case for either: rescale it. An infinite
#' \eqn{t} counts its exact ties with \code{"include"}: at or above
#' \code{Inf} is \code{Inf} itself, at or above \code{-Inf} is every value
#' that is not missing. \code{NA} and \code{NaN} statistics are in neither count. The stopping rule is
#' applied to the transformed values, so it is the same rule for every setting.
#'
#' A two-sided run counts both tails, \eqn{T} at or beyond \code{observed}
#' upwards and downwards (each with the same \code{ties} setting), and \eqn{b}
#' is the smaller of the two counts. That count goes up by at most one a set,
#' so both rules follow it as they follow a one-sided count: the tolerance
#' rule stops when the smaller tail's share has settled, the exceedance rule
#' when the smaller tail has \eqn{h} exceedances (so both tails have). The
#' p-value, the estimate and the interval are twice the smaller tail's, at most
#' 1: \eqn{\min(1, 2(b+1)/(k+1))}, or \eqn{\min(1, 2h/k)} at the exceedance
#' rule's stop. Each tail's one-sided p-value is valid, so twice the smaller
#' one is, whatever the statistic's null distribution; for a statistic
#' symmetric about zero it is the p-value of \eqn{|T|} against
#' \eqn{|t|}. That comparison is no option of its own: for it, give
#' \code{function(x) abs(stat(x))} as the statistic, \code{abs(observed)} and
#' \code{alternative = "greater"}. The field \code{tails} holds both counts.
#'
#' Ties are counted by default because a discrete statistic, one that takes
#' few values (counts, ranks, a chi-square statistic of a small table, any
#' statistic of a small permutation design), ties with the data often, and
#' the usual Monte Carlo p-value counts the ties: leaving them out makes the
#' p-value too small, down to the smallest there is for a statistic that
#' does not depend on the sets at all. For a continuous statistic ties are
#' rare and the setting hardly matters. The example below shows a small
#' contingency table where it does: with ties counted the p-value is the
#' 0.107 that \code{chisq.test(simulate.p.value = TRUE)} reports from the
#' same tables (0.105 exactly); with ties left out it is 0.041 (0.042
#' exactly). A statistic that ties the observed value in every set
#' evaluated (one that ignores the permuted part of the set) gets a warning
#' of class \code{"molvane_constant_warning"} at the stop.
#'
#' The result reports both the estimate \eqn{b/k} for \eqn{b} exceedances in
#' \eqn{k} evaluations, with its interval, and the p-value. Under the
#' tolerance rule, and under the exceedance rule when the sets ran out first,
#' the p-value is \eqn{(b+1)/(k+1)}, which is never zero and is what R's
#' simulated tests report: it counts the observed data set as one of the
#' reference sets, which makes it a valid p-value when the reference sets are
#' drawn under the null hypothesis. When the exceedance rule stopped at its
#' \eqn{h}-th exceedance it is \eqn{h/k} (\sQuote{Choosing a rule} in \code{\link{rules}}).
#' @section Generators:
#' For a permutation or bootstrap test, a generator is the natural form: the
#' run makes a set only when it is about to evaluate it, so neither time nor
#' memory goes to sets that the early stop never looks at. A run holds one
#' double for each statistic and, while the routine walks them, one pointer per
#' slot; the slots grow by doubling with the run, so that a run that stops
#' early holds about 16 bytes per set evaluated (with early stopping off, 16
#' bytes times \code{max_samples}), never the sets themselves.
#'
#' \strong{Random numbers.} In a sequential run the generator draws from R's
#' own random number stream in the calling process, in evaluation order. With
#' the same seed the result is therefore \code{identical()} to the run on the
#' list \code{replicate(max_samples, samples(), simplify = FALSE)}, as long as
#' the statistic draws no random numbers itself; and the caller's stream moves on
#' by exactly the draws of the sets that were made.
#'
#' \strong{Errors.} An error raised by the generator reaches the caller
#' unchanged (its call reads \code{samples()}), as the statistic's do.
#' @section Batches:
#' For a cheap statistic the R call per set is the whole cost of a run. With
#' \code{vectorized = TRUE}, \code{statistic} is called with a batch of sets
#' and must return one number per set, in order (a statistic that returns
#' another number of values is an error that gives both numbers). From a list,
#' a batch is the sub-list \code{samples[i:j]}; a generator is called with the
#' batch size \code{n} and returns a batch holding \code{n} sets in whatever
#' form the statistic takes (a list, the columns of a matrix, ...): the package
#' never looks inside a batch.
#'
#' The batches are sized from the counts, as the pieces of a parallel run are:
#' as long as the rule cannot stop within them, then aimed at the forecast
#' stop, and never shorter than 64 sets, which keeps the cost per batch
#' small; each comes back within about a second of the elapsed time a set is
#' measured to take (or a tenth of the run's elapsed time, once that is
#' longer), so that an interrupt loses at most the batch in hand and
#' \code{last_run()} keeps the others. A \code{chunk_size} given is the size
#' of every batch instead. Nor do they hold more than
#' \code{getOption("molvane.max_cells")} cells (2^22 by default, 32 MB of
#' doubles): the first batch is 64 sets (or \code{chunk_size}), and from its size
#' (the length of a batch, or the lengths of its elements for a list) the
#' next ones hold at most that many cells of sets, so that a batch of
#' 20,000 labels a set is at most 209 sets, whatever the rule asks for (a run
#' with \code{tol = 0} asks for every set at once). Set the option higher for
#' fewer, larger batches; a value that is not a number of at least 1 is an
#' error at the next run.
#' After each batch the rule is applied to all the statistics so far (the
#' tolerance rule by the routine, as in every run). Sets past the stop may be
#' computed; \code{computed} and \code{chunks} (the number of batches) say how
#' many. With a list the result is \code{identical()} in its counts,
#' statistics and p-value to the per-set run with a statistic that applies the
#' vectorised one to a single set (\code{function(x) statistic(list(x))}). A
#' generator makes its sets in blocks of 256 (fewer when
#' \code{max_samples} is smaller or the budget of cells holds fewer sets of
#' the size of a first set made to measure it: a power of 2 then), each block
#' by one call \code{samples(256)} from an L'Ecuyer-CMRG stream of its own,
#' the k-th after a first stream taken from one draw of the caller's
#' generator, and evaluated by one call of \code{statistic}. Set i is
#' therefore a function of the seed and of i alone: whatever the batch and
#' piece sizes, \code{chunk_size}, the machine's pace, the number of workers
#' or the backend, and sequential or parallel, a run with the same seed
#' gives \code{identical()} statistics and results, and \code{update()} of a
#' run cut short gives the uninterrupted run. It is not the per-set
#' generator's result. A run past its stop computes at most the rest of a
#' block; \code{update()} goes on from every statistic computed, past the
#' stop too. The caller's stream moves on by the one draw, and a statistic
#' that draws random numbers itself draws from its block's stream after the
#' generator. With \code{parallel = TRUE}, a list's piece is one batch,
#' and a generator's piece whole blocks, which the worker makes and
#' evaluates.
#' @section Missing statistics:
#' A statistic that is \code{NA} or \code{NaN} for a set is no evidence either
#' way, so the set is left out of both counts: the estimate, the p-value, the
#' interval and the stopping rule are those of the \code{counted} statistics
#' there are, and \code{evaluations} counts the sets used, missing ones
#' included. The result counts them in \code{missing} and \code{print()}
#' reports them. When some are missing, \code{seq_pvalue()} warns once at the
#' end with their number and share (a warning of class
#' \code{"molvane_missing_warning"}); when all are, there is no estimate and it
#' stops with an error of class \code{"molvane_missing_error"}, which holds
#' the run as \code{result}. A statistic missing for each of the first 200
#' sets stops the run there with that error, rather than after every set it
#' may use.
#' @section Progress:
#' Inside \code{progressr::with_progress()}, or with progressr's global handlers
#' (\code{progressr::handlers(global = TRUE)}), a progress bar counts the sets
#' the run can still use (\code{n_samples}, less those a continued run starts
#' from). It moves by the sets evaluated, at most five times a second in a
#' sequential run and once per piece or batch in the others, and it is filled
#' when the run stops, however early. Otherwise no progressor is made and the
#' run costs what it costs without \pkg{progressr}; with a handler on, the
#' README's test costs a few per cent more (\file{bench/RESULTS.md}).
#' @seealso
#' \code{\link{last_run}} for the most recent run, and for runs that an
#' interrupt, an error or a dead worker cut short;
#' \code{\link[stats]{binom.test}} for the interval.
#'
#' Besag, J. and Clifford, P. (1991). Sequential Monte Carlo p-values.
#' \emph{Biometrika} 78, 301--304.
#'
#'
#' The help on \code{\link{rules}}, \code{\link{many_hypotheses}}, \code{\link{parallel}}, \code{\link{conditions}}, \code{\link{designs}}, \code{\link{update.seq_pvalue}} and \code{\link{confint.seq_pvalue}}.
#' @examples
#' # Permutation test of a difference in means: does drug 2 give more extra
#' # sleep than drug 1? Shuffled labels are made as the run goes.
#' x <- sleep$extra
#' g <- sleep$group == "2"
#' diff_means <- function(lab) mean(x[lab]) - mean(x[!lab])
#' observed <- diff_means(g)
#'
#' set.seed(1)
#' res <- seq_pvalue(function() sample(g), diff_means, observed)
#' res
#' res$p_interval
#'
#' # One-sided p-value against the classical Welch test
#' t.test(extra ~ group, data = sleep, alternative = "less")$p.value
#'
#' # A parametric bootstrap: is the mean of the 'extra' values above 0 when the
#' # data are drawn from a normal distribution centred at 0?
#' sim <- function() rnorm(length(x), 0, sd(x))
#' seq_pvalue(sim, mean, mean(x), max_samples = 20000)
#'
#' # Sets that already exist can be given as a list. With the same seed, the
#' # generator's run above is exactly the run on the list of its sets.
#' set.seed(1)
#' perms <- replicate(20000, sample(g), simplify = FALSE)
#' identical(seq_pvalue(perms, diff_means, observed)$p_estimate, res$p_estimate)
#'
#' # Early stopping off: every set is evaluated
#' seq_pvalue(perms[1:2000], diff_means, observed, tol = 0)
#'
#' # An empty list evaluates nothing
#' seq_pvalue(list(), diff_means, observed)
#'
#' # Two-sided, and a picture of the run
#' two <- seq_pvalue(function() sample(g), diff_means, observed,
#'                   alternative = "two.sided")
#' two$p.value
#' plot(two)
#'
#' # Continue a run with a smaller tolerance: only the new sets are evaluated,
#' # and the result is the fresh run's
#' set.seed(2)
#' quick <- seq_pvalue(function() sample(g), diff_means, observed, tol = 1e-3)
#' longer <- update(quick, tol = 1e-5)
#' c(quick$evaluations, longer$evaluations)
#'
#' # Stop at the 10th exceedance: fast for p-values that are not small
#' set.seed(3)
#' seq_pvalue(function() sample(g), diff_means, observed, rule = exceedances())
#'
#' # Is p below 0.05? Stop as soon as that is settled, with a chance of the
#' # wrong answer of at most 1 in 1000, whatever p is
#' set.seed(5)
#' decided <- seq_pvalue(function() sample(g), diff_means, observed,
#'                       rule = decision())
#' decided$decision
#' c(decided$p_anytime, decided$p_anytime_interval)  # valid at any stop
#'
#' # The bucket of the familiar stars that holds p, with the same risk
#' set.seed(6)
#' seq_pvalue(function() sample(g), diff_means, observed, rule = buckets())$bucket
#'
#' # The rank sum of group 2 is positive for every shuffle; the two-sided
#' # p-value is twice the smaller tail's, whatever the statistic's centre
#' rank_sum <- function(lab) sum(rank(x)[lab])
#' set.seed(7)
#' seq_pvalue(function() sample(g), rank_sum, rank_sum(g),
#'            alternative = "two.sided", ties = "include")$p.value
#'
#' # Batches: the statistic over many label vectors at once (the columns of a
#' # matrix), and a generator of n shuffles at a time
#' diff_batch <- function(b) colSums(x * b) / 10 - colSums(x * !b) / 10
#' shuffles <- function(n) vapply(seq_len(n), function(i) sample(g), logical(20))
#' set.seed(4)
#' seq_pvalue(shuffles, diff_batch, observed, vectorized = TRUE)
#'
#' # A report, and the fields R's test objects have
#' summary(two)
#' two[c("statistic", "p.value", "alternative", "method")]
#'
#' # A list's run goes on with its list; the most recent run remembers it
#' short <- seq_pvalue(perms, diff_means, observed, tol = 1e-3)
#' update(short, tol = 1e-5, samples = perms)$evaluations
#'
#' # A discrete statistic: the chi-square statistic of a small table ties with
#' # the data often. Counting ties gives what chisq.test() reports from the
#' # very same simulated tables.
#' tab <- matrix(c(5, 2, 1, 4, 3, 0), 2)
#' expected <- outer(rowSums(tab), colSums(tab)) / sum(tab)
#' chisq <- function(t) sum((t - expected)^2 / expected)
#' set.seed(17)
#' suppressWarnings(chisq.test(tab, simulate.p.value = TRUE, B = 4000))$p.value
#' set.seed(17)
#' tables <- r2dtable(4000, rowSums(tab), colSums(tab))
#' seq_pvalue(tables, chisq, chisq(tab), tol = 0, ties = "include")$p.value
#' seq_pvalue(tables, chisq, chisq(tab), tol = 0, ties = "exclude")$p.value
#'
#' # Many hypotheses from the same shuffles: 50 features, the first 5 shifted;
#' # one matrix product gives every feature's difference in means
#' set.seed(8)
#' y <- matrix(rnorm(50 * 20), 50)
#' y[1:5, 1:10] <- y[1:5, 1:10] + 2
#' lab <- rep(c(TRUE, FALSE), each = 10)
#' diffs <- function(B) t(y %*% (B / 10 - (!B) / 10))
#' many <- seq_pvalue(function(n) replicate(n, sample(lab)), diffs,
#'                    drop(diffs(matrix(lab))), alternative = "two.sided",
#'                    vectorized = TRUE, max_samples = 20000)
#' many
#' head(as.data.frame(many))
#'
#' # Two local worker processes, with a progress bar. The generator makes its
#' # sets on the workers; for a statistic this cheap it is slower than the
#' # sequential run.
#' \donttest{
#' if (requireNamespace("future", quietly = TRUE) &&
#'     requireNamespace("progressr", quietly = TRUE)) {
#'   old <- future::plan(future::multisession, workers = 2)
#'   par <- progressr::with_progress(
#'     seq_pvalue(function() sample(g), diff_means, observed, parallel = TRUE)
#'   )
#'   future::plan(old)
#'   par
#'   par$computed - par$evaluations  # computed past the stopping point
#' }
#'
#' # On a scheduler, each piece becomes a job (here run locally; use
#' # future.batchtools::batchtools_slurm and friends on a cluster). The jobs'
#' # registry is kept in a temporary folder.
#' if (requireNamespace("future.batchtools", quietly = TRUE)) {
#'   old_opts <- options(future.cache.path = file.path(tempdir(), "jobs"))
#'   old <- future::plan(future.batchtools::batchtools_local)
#'   print(seq_pvalue(function() sample(g), diff_means, observed, tol = 1e-3,
#'                    parallel = TRUE))
#'   future::plan(old)
#'   options(old_opts)
#' }
#' }
#' @aliases format.seq_pvalue print.seq_pvalue plot.seq_pvalue summary.seq_pvalue format.summary.seq_pvalue print.summary.seq_pvalue format.seq_pvalue_many print.seq_pvalue_many plot.seq_pvalue_many as.data.frame.seq_pvalue_many summary.seq_pvalue_many format.summary.seq_pvalue_many print.summary.seq_pvalue_many
#' @keywords htest
NULL
