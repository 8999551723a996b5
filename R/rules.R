# When a run stops. A rule is a small object that the paths ask:
#   decide(hits)      on the exceedances of the first k sets (a logical
#                     vector in set order), where the rule stops: the counts
#                     at its stop if it stops within them, else the counts
#                     of all k
#   safe(k, b), aim(k, b)
#                     how many more sets can go out after k sets with b
#                     exceedances without passing the stop, and how many it
#                     forecasts (schedule.R turns both into piece sizes)
# and, for the counts of many hypotheses (many.R), may_stop(k0, k1, b0, b1):
# whether the rule could stop anywhere on a stretch of sets over which the
# count went from b0 to b1 and k from k0 to k1, vectorised over hypotheses
# and never false where it does stop; and, for the sets one at a time,
# stops_at(b, k): whether the rule stops
# right after the k-th set with b exceedances, and test(ks), the same as
# integer bounds low and high for the sets ks = 1..K, which a sequential
# run's wrapper compares with the count after each set: the rule may stop
# when b <= low[k] or b >= high[k], and then does if exact(b, k) (a rule
# whose stop is not two such bounds) says so. What counts as an exceedance
# is the run's alternative and ties (counting.R); a rule sees only the
# counts.
#
# The rules, each in a file of its own with its constructor, the functions
# a run asks and its words (rule_kinds below is the table of them):
#  * "tol" (rule-tolerance.R), the routine's: stop at the first set where
#    the running share of exceedances moved by less than `tol`.
#  * "exceedances" (rule-exceedances.R; Besag and Clifford, 1991): stop as
#    soon as h statistics exceed the observed one.
#  * "decision", "buckets" (rule-decision.R, rule-buckets.R): stop once p's
#    side of alpha, or its interval between thresholds, is settled with a
#    bounded risk (boundary_rule(), here, which both are read off).
#  * "discoveries" (rule-discoveries.R), for many hypotheses: the
#    rejections of a fixed run of every set, each hypothesis settled with a
#    bounded risk, or with `h` an exceedance rule per hypothesis, read for
#    the procedure's rejections (many.R).
#  * "fixed" (rule-fixed.R): every one of B sets.
# The rule a call asks for is worked out in rule-call.R.

# The rules a user passes, as glm() takes a family: each constructor checks
# its own arguments and returns data, the rule's name and settings, never
# functions. A result keeps that data, and build_rule() makes from it the
# functions a run asks (below), in the session that runs, so that a saved
# result is the size of its statistics. Settings left NULL take the value
# the run's hypotheses call for (resolve_rule()).
new_rule_recipe <- function(name, ...) {
  structure(list(name = name, ...), class = "molvane_rule")
}

# A rule's setting as a result reports it: `none` where the rule has none.
setting_of <- function(recipe, name, none) if (is.null(recipe[[name]])) none else recipe[[name]]

# The field of a result that holds the rule's answer, if it has one.
answer_field <- function(name) {
  field <- rule_kinds[[name]]$result_field
  if (is.null(field)) NA_character_ else field
}

# What each rule is, in one table, from the files that hold each rule
# (rule-*.R): its constructor's name, as a call reads; the functions a run
# asks (build, for one or two sides); its words for why a run stopped, its
# answer's line and its line for many hypotheses, and where it has them,
# the result's field that holds its answer (result_field), whether its stop is
# Besag and Clifford's (besag), what continuing it takes (goes_on), its own
# words for the report line (report), a note under the many hypotheses'
# print (many_note), how its unset settings are filled in for the run's
# hypotheses (resolve), and its refusal of many hypotheses or of one
# (refuse_many, refuse_one). Every entry looks its function up when
# called, so that the files may load in any order.
rule_kinds <- list(
  tol = list(constructor = "tolerance", goes_on = "; a smaller `tol` goes on",
             refuse_many = function(by_tol) tol_refused_for_many(by_tol),
             build = function(recipe, sides) tol_rule(recipe$tol),
             stop_reason = function(x, num) tol_stop_reason(x, num),
             answer_line = function(x, num) NULL,
             many_line = function(x, num) NULL),
  exceedances = list(constructor = "exceedances", goes_on = "; a larger `h` goes on",
                     besag = TRUE,
                     build = function(recipe, sides) exceedance_rule(recipe$h),
                     stop_reason = function(x, num) exceedances_stop_reason(x, num),
                     answer_line = function(x, num) NULL,
                     many_line = function(x, num) exceedances_many_line(x, num)),
  decision = list(constructor = "decision", goes_on = "", result_field = "decision",
                  resolve = function(recipe, many, two_sided) {
                    decision_resolved(recipe, many, two_sided)
                  },
                  build = function(recipe, sides) {
                    decision_rule(recipe$alpha, recipe$risk, recipe$boundaries, sides)
                  },
                  stop_reason = function(x, num) boundary_stop_reason(x, num, "a decision"),
                  answer_line = function(x, num) decision_answer_line(x, num),
                  many_line = function(x, num) decision_many_line(x, num),
                  many_note = function(x) undecided_line(x)),
  buckets = list(constructor = "buckets", goes_on = "", result_field = "bucket",
                 build = function(recipe, sides) bucket_rule(recipe$thresholds, recipe$risk, sides),
                 stop_reason = function(x, num) boundary_stop_reason(x, num, "a bucket"),
                 answer_line = function(x, num) buckets_answer_line(x, num),
                 many_line = function(x, num) buckets_many_line(x, num)),
  discoveries = list(constructor = "discoveries", goes_on = "", result_field = "decision",
                     besag = TRUE,
                     refuse_one = function(by_tol) discoveries_refused_for_one(),
                     build = function(recipe, sides) discoveries_rule(recipe),
                     stop_reason = function(x, num) NULL,
                     answer_line = function(x, num) NULL,
                     many_line = function(x, num) discoveries_many_line(x, num)),
  fixed = list(constructor = "fixed", goes_on = "",
               build = function(recipe, sides) fixed_rule(recipe$B),
               stop_reason = function(x, num) fixed_stop_reason(x, num),
               answer_line = function(x, num) NULL,
               many_line = function(x, num) fixed_many_line(x, num),
               report = paste0("the p-value, valid for a number of sets fixed in advance; ",
                               "the anytime one holds at any stop, so is larger"))
)

rule_constructors <- vapply(rule_kinds, `[[`, "", "constructor")

#' @export
#' @noRd
format.molvane_rule <- function(x, ...) {
  settings <- unclass(x)[setdiff(names(x), "name")]
  settings <- settings[!vapply(settings, is.null, NA)]
  shown <- vapply(settings, function(v) {
    if (is.character(v)) return(paste0("\"", v, "\""))
    v <- vapply(v, function(e) format(e, digits = 15L), "")
    if (length(v) > 1L) paste0("c(", paste(v, collapse = ", "), ")") else v
  }, "")
  sprintf("%s(%s)", rule_constructors[[x$name]],
          paste0(names(shown), " = ", shown, collapse = ", "))
}

#' @export
#' @noRd
print.molvane_rule <- function(x, ...) {
  cat("Stopping rule: ", format(x, ...), "\n", sep = "")
  invisible(x)
}

# A rule as the run's hypotheses take it: refused where it does not apply,
# and its NULL settings filled in by its own `resolve` (the decision rule's
# boundaries and procedure). `by_tol` says the tolerance rule came from
# `tol`, for the message.
resolve_rule <- function(recipe, many, two_sided = FALSE, by_tol = FALSE) {
  check_rule_applies(recipe$name, many, by_tol)
  resolve <- rule_kinds[[recipe$name]]$resolve
  if (is.null(resolve)) recipe else resolve(recipe, many, two_sided)
}

# A rule is refused where it does not apply, in its own words: the
# tolerance rule for many hypotheses, the discoveries for one.
check_rule_applies <- function(name, many, by_tol = FALSE) {
  refuse <- rule_kinds[[name]][[if (many) "refuse_many" else "refuse_one"]]
  if (!is.null(refuse)) refuse(by_tol)
}

# The functions a run asks of its rule (resolved), for one hypothesis or,
# with `many`, for a one-sided and (as `two_sided`) a two-sided hypothesis.
# The rule's data goes with them as `recipe`, which is what a result keeps.
build_rule <- function(recipe, many = FALSE, two_sided = FALSE) {
  make <- function(sides) rule_kinds[[recipe$name]]$build(recipe, sides)
  rule <- make(if (two_sided) 2 else 1)
  # The many hypotheses' decision reads the procedure off the rule: at
  # fixed sets, a quarter more each time, where the procedure adjusts
  # anything, and otherwise each hypothesis stops by its own rule, unless
  # the rule says otherwise.
  if (!is.null(recipe$adjust)) rule$adjust <- recipe$adjust
  if (many) {
    if (is.null(rule$reads)) rule$reads <- !is.null(rule$adjust) && rule$adjust != "none"
    if (is.null(rule$each)) rule$each <- !rule$reads
    if (is.null(rule$read_step)) rule$read_step <- 4
    rule$two_sided <- make(2)
  }
  rule$recipe <- recipe
  rule
}

# The rules read from the confidence sequence (sequences.R), "decision" and
# "buckets", stop when the count b after k statistics lies in one of a few
# ranges of counts, each given for every k by integer boundaries computed
# once per setting: stopping(k) gives them as `from` and `to`, one column
# per range, and the range the count lies in is the answer. A two-sided run
# asks the same of its smaller tail, at half the threshold and half the
# risk: a wrong answer needs one of the two tails' sequences to miss.
#  * "decision": is p <= alpha? Gandy's spending boundaries (the default,
#    which need fewer sets) or the confidence sequence's; either way the
#    chance of the wrong answer is at most `risk` for every p. A two-sided
#    run uses the sequence's, whose guarantee holds for both tails at once.
#  * "buckets": which of the intervals the thresholds cut [0, 1] into holds
#    p, with `risk`; around each threshold t an overlapping bucket [0.8 t,
#    1.2 t] settles a p at or near t in finitely many sets.
# A rule that stops when the count lies in one of the ranges stopping(k)
# gives (rows for the ks in turn, one block of rows per range); with
# `two_ends`, its two ranges are [0, lower] and [upper, k]. Its members are
# the rule's questions, and share the copies of the ranges that one()
# makes and forget() drops.
boundary_rule <- function(name, stopping, answers, two_ends = FALSE) {
  ranges <- length(answers)
  # One set at a time the test is a few integer comparisons, on copies of
  # the ranges for the first sets, made again when the run outgrows them
  # and dropped when it ends (forget()), so that a result does not carry
  # them.
  from <- NULL
  to <- NULL
  one <- function(b, k) {
    if (k > NROW(from)) {
      ks <- seq_len(max(2L * k, 1024L))
      r <- stopping(ks)
      from <<- matrix(r[, "from"], nrow = length(ks), ncol = ranges)
      to <<- matrix(r[, "to"], nrow = length(ks), ncol = ranges)
    }
    any(b >= from[k, ] & b <= to[k, ])
  }
  forget <- function() {
    from <<- NULL
    to <<- NULL
  }
  # For the wrapper of a sequential run (set_wrapper()): two ends are two
  # comparisons; other ranges are tested by one().
  test <- function(ks) {
    if (two_ends) {
      r <- stopping(ks)
      list(low = r[ks, "to"], high = r[length(ks) + ks, "from"], exact = NULL)
    } else {
      list(low = rep(.Machine$integer.max, length(ks)), high = 0L, exact = one)
    }
  }
  in_range <- function(b, k) {
    r <- stopping(k)
    inside <- b >= r[, "from"] & b <= r[, "to"]
    matrix(inside, nrow = length(k), ncol = ranges)
  }
  stops_at <- function(b, k) {
    if (length(k) == 1L) return(one(b, k))
    if (!length(k)) return(logical(0))
    b <- rep_len(b, length(k))
    rowSums(in_range(b, k)) > 0
  }
  first_stop <- function(k, b, count) first_in_range(stopping, ranges, k, b, count)
  may_stop <- function(k0, k1, b0, b1) ranges_may_hold(stopping, ranges, k0, k1, b0, b1)
  list(
    name = name, tol = NA_real_, h = NA_integer_,
    stops_at = stops_at, forget = forget, test = test, may_stop = may_stop,
    decide = function(hits) decide_by_counts(stops_at, hits),
    safe = function(k, b) first_stop(k, b, function(j) b + j) - 1,
    # The forecast follows the rate so far (half a hit when there is none).
    aim = function(k, b) {
      rate <- (b + 0.5) / (k + 1)
      first_stop(k, b, function(j) b + floor(rate * j))
    },
    # The answer at the stop, or NA when the rule did not stop.
    answer = function(outcome) {
      if (!isTRUE(outcome$early_stop)) return(NA_character_)
      inside <- in_range(outcome$exceedances, outcome$counted)
      answers[[which(inside)[[1L]]]]
    }
  )
}

# The first set past k at which a count from b to b + count(j) could lie in
# one of the `ranges` ranges stopping() gives, searched a window ahead;
# none within it means none before it. The window is at most reach_window
# sets, so that a batch's planning costs the same at any k: beyond it the
# planner's time bound holds the pieces shorter anyway. It is searched in
# stretches that double from 64 sets: a run asks at every piece back,
# mostly near its stop, where that set is close, and searching the whole
# window each time was the calling session's largest cost in a parallel
# run of the decision rule.
first_in_range <- function(stopping, ranges, k, b, count) {
  window <- min(max(64, k), reach_window)
  searched <- 0
  stretch <- 64
  while (searched < window) {
    j <- seq.int(searched + 1, min(window, searched + stretch))
    r <- stopping(k + j)
    top <- count(rep(j, ranges))
    hit <- pmax(r[, "from"], b) <= pmin(r[, "to"], top)
    first <- which(rowSums(matrix(hit, nrow = length(j), ncol = ranges)) > 0)
    if (length(first)) return(searched + first[[1L]])
    searched <- searched + length(j)
    stretch <- 2 * stretch
  }
  window + 1
}

# Whether a count that went from b0 to b1 while k went from k0 to k1
# could have lain in a range: for some range, its least lower end over
# those sets is at most b1 and its greatest upper end at least b0. Taken
# over the widest span of sets, it may say yes where the count never lay
# in a range, never no where it did.
ranges_may_hold <- function(stopping, ranges, k0, k1, b0, b1) {
  ks <- seq.int(min(k0) + 1L, max(k1))
  r <- stopping(ks)
  from <- matrix(r[, "from"], nrow = length(ks), ncol = ranges)
  to <- matrix(r[, "to"], nrow = length(ks), ncol = ranges)
  lowest <- apply(from, 2L, min)
  highest <- apply(to, 2L, max)
  rowSums(outer(b1, lowest, `>=`) & outer(b0, highest, `<=`)) > 0
}

reach_window <- 2^14

# A rule over the statistics of the first sets, in order. A missing
# statistic (NA or NaN) is no evidence either way, so it is left out of both
# counts: the rule sees the exceedances of the statistics there are, and its
# stop is mapped back to the set it came at. A rule's own outcome counts
# statistics (`counted`, `exceedances`); this one's `evaluations` are the
# sets used, missing ones among them.
decide_values <- function(rule, counting, values) {
  present <- which(!is.na(values))
  outcome <- rule$decide(exceeds(counting, values[present]))
  used <- if (outcome$early_stop) present[[outcome$counted]] else length(values)
  list(evaluations = as.integer(used), counted = outcome$counted,
       exceedances = outcome$exceedances, early_stop = outcome$early_stop,
       position = outcome$position)
}

# A rule given by stops_at(), applied to the exceedances held: the first
# one after which it stops.
decide_by_counts <- function(stops_at, hits) {
  b <- cumsum(hits)
  k <- length(hits)
  at <- if (k) which(stops_at(b, seq_len(k)))[1L] else NA_integer_
  if (!is.na(at)) {
    return(list(counted = at, exceedances = as.integer(b[[at]]),
                early_stop = TRUE, position = NA_real_))
  }
  list(counted = k, exceedances = as.integer(sum(hits)),
       early_stop = FALSE, position = NA_real_)
}

# The p-value of a run. With the tolerance rule, and with the exceedance
# rule when the sets ran out first, it is (b + 1) / (k + 1): valid when the
# k sets are drawn under the null independently of the data, since the
# observed statistic is then one of k + 1 exchangeable values (for
# continuous statistics, or with ties counted). With the exceedance rule
# stopping at the h-th exceedance at set k it is h / k: Besag and Clifford
# (1991) show that this scheme, stopping at h exceedances or after n sets
# with (b + 1) / (n + 1) then, gives P(p <= alpha) <= alpha under the null.
# h / k spreads by about 1 / sqrt(h - 2) of p for small p, less for larger p
# (exceedance_spread(): 0.39 at h = 10 and p <= 0.01, 0.23 at p = 0.5). At a
# stop the counts chose, (b + 1) / (k + 1) is a little over valid for the
# tolerance rule (P(p <= 0.01) = 0.01039 at tol = 1e-5 under the null,
# bench/VALIDITY.md).
p_value_of <- function(b, k, at_h) ifelse(at_h, b / k, (b + 1) / (k + 1))

# The Monte Carlo estimate of p: b / k, except where the exceedance rule
# stopped at its h-th exceedance. There the number of sets k is random and
# h / k overestimates p (by 10 to 15% at h = 10 on the benchmark's test),
# while (h - 1) / (k - 1) is the unbiased estimate under that stopping rule
# (1 for h = k = 1). The p-value stays h / k, the one that is valid.
p_estimate_of <- function(b, k, at_h) {
  ifelse(k == 0, NA_real_, ifelse(at_h, ifelse(k == 1, 1, (b - 1) / (k - 1)), b / k))
}

# Whether counts are at the exceedance rule's stop (for the discoveries, a
# hypothesis's own h-th exceedance), where the Besag-Clifford formulas hold.
besag_clifford <- function(rule, early_stop) {
  besag <- length(rule) == 1L && isTRUE(rule_kinds[[rule]]$besag)
  besag & early_stop %in% TRUE
}

# From counts to answers, for one hypothesis or many (a vector element or a
# matrix column per hypothesis): the p-value, the estimate, the
# Clopper-Pearson interval, the anytime p-value and the confidence
# sequence. A two-sided hypothesis's are twice its smaller tail's, at most
# 1: each tail's one-sided p-value is valid, so twice the smaller one is,
# and its sequence holds both tails at once at half the risk each.
count_answers <- function(b, k, at_h, two_sided, conf_level) {
  n <- length(b)
  if (n > 1L) {
    # Many hypotheses share their counts (those still running have all used
    # every set), and each answer is a bisection: each distinct case is
    # answered once. The keys are exact doubles for up to 4e7 hypotheses.
    at_h <- rep_len(as.logical(at_h), n)
    two_sided <- rep_len(as.logical(two_sided), n)
    ub <- unique(b)
    key <- ((match(k, unique(k)) - 1) * length(ub) + match(b, ub)) * 4 + 2 * at_h + two_sided
    first <- which(!duplicated(key))
    if (length(first) < n) {
      one <- count_answers(b[first], k[first], at_h[first], two_sided[first], conf_level)
      at <- match(key, key[first])
      return(lapply(one, function(x) if (is.matrix(x)) x[, at, drop = FALSE] else x[at]))
    }
  }
  sides <- ifelse(two_sided, 2, 1)
  doubled <- function(x) pmin(1, sides * x)
  both <- function(x) {
    x[] <- pmin(1, rep(sides, each = 2L) * x)
    x
  }
  list(p_value = doubled(p_value_of(b, k, at_h)),
       p_estimate = doubled(p_estimate_of(b, k, at_h)),
       p_interval = both(clopper_pearson(b, k, conf_level)),
       p_anytime = doubled(anytime_p(b, k)),
       p_anytime_interval = both(robbins_bounds(b, k, (1 - conf_level) / sides)))
}

# The formulas of the p-value and of the estimate, and why the run
# stopped, for print() and summary(). A two-sided run doubles the smaller
# tail's.
p_value_formula <- function(x) {
  if (isTRUE(besag_clifford(x$rule, x$early_stop))) {
    paste(twice(x, "h / k"), "(Besag-Clifford)")
  } else twice(x, "(b + 1) / (k + 1)")
}

estimate_formula <- function(x) {
  twice(x, if (isTRUE(besag_clifford(x$rule, x$early_stop))) "(h - 1) / (k - 1)" else "b / k")
}

twice <- function(x, formula) {
  if (identical(x$alternative, "two.sided")) sprintf("min(1, 2 %s)", formula) else formula
}

# Why a run of one hypothesis stopped, its rule's answer, and the answers
# counted over many hypotheses: each rule's own words (rule_kinds).
stop_reason <- function(x, num) rule_kinds[[x$rule]]$stop_reason(x, num)
answer_line <- function(x, num) rule_kinds[[x$rule]]$answer_line(x, num)
many_answer_line <- function(x, num) rule_kinds[[x$rule]]$many_line(x, num)

# Why a rule read off ranges of counts (decision, buckets) stopped: `what`
# it settled, and by which boundaries.
boundary_stop_reason <- function(x, num, what) {
  how <- if (identical(attr(x, "run")$settings$recipe$boundaries, "spending")) {
    "Gandy's spending boundaries"
  } else "the confidence sequence"
  if (x$early_stop) {
    return(sprintf("%s settled %s with risk at most %s (rule = %s())",
                   how, what, num(x$risk), rule_constructors[[x$rule]]))
  }
  sprintf("the sets ran out before %s (rule = %s()): undecided", what,
          rule_constructors[[x$rule]])
}

#' @name rules
#' @title Stopping rules, and answers valid at any stop
#' @description
#' When a run of \code{\link{seq_pvalue}()} stops (\code{rule =}): the tolerance rule, the exceedance rule, the decision rule, the bucket rule and the fixed rule, and the p-value and confidence sequence that every result carries, valid however it stopped.
#' @section Choosing a rule:
#' The decision rule (\code{rule = decision()}, the default) answers the
#' question most tests are run for, whether p is at most \code{alpha}, and
#' stops as soon as the answer is settled with a chance of being wrong of at
#' most \code{risk} whatever p is: after 13 sets at p = 0.5 and 324 at p =
#' 0.01 (\sQuote{Answers valid at any stop} below). The further p is from
#' \code{alpha}, the sooner; near \code{alpha} it takes what the risk needs,
#' and reports \code{"undecided"} rather than guess when the sets run out.
#' For many hypotheses the default is \code{rule = discoveries()}, the
#' rejections of a multiple-testing procedure that a fixed run of every set
#' would make, for a fraction of its sets (\code{\link{many_hypotheses}}).
#'
#' The tolerance rule (\code{rule = tolerance()}, or \code{tol} given alone)
#' suits a p-value that is to be reported with a stated precision: lower
#' \code{tol} until the interval is narrow enough. It is slow for large
#' p-values (a p-value near 1/2 needs about \eqn{0.5/}\code{tol} evaluations
#' before it can stop) and, as the details of \code{\link{seq_pvalue}} say,
#' rests on very few exceedances for small ones.
#'
#' The fixed rule (\code{rule = \link{fixed}(B)}) evaluates every one of
#' \code{B} sets and reports \eqn{(b+1)/(B+1)}, as a test with a fixed number
#' of resamples does (\pkg{coin}'s \code{approximate(nresample = B)},
#' \code{chisq.test(simulate.p.value = TRUE, B = B)}): the rule to match
#' such a test, or to report a p-value that is valid exactly.
#'
#' Which p-value is valid. \eqn{(b+1)/(k+1)} is exactly valid (\eqn{P(p \le
#' a) \le a} under the null hypothesis) for a number of sets fixed in
#' advance, and \eqn{h/k} at the exceedance rule's stop. At a stop the counts
#' chose, \eqn{(b+1)/(k+1)} is close to valid but not exactly: computed
#' exactly for a continuous statistic under the null (\file{bench/VALIDITY.md}),
#' the tolerance rule at \code{tol = 1e-5} gives \eqn{P(p \le 0.01)} =
#' 0.01039 and \eqn{P(p \le 0.05)} = 0.05003, and the decision rule at its
#' defaults 0.00884 and 0.05000. The anytime p-value, \code{p_anytime}, is
#' valid at every stop, including one chosen by looking at the result and
#' going on with \code{update()}, and is larger for it. With the decision
#' and bucket rules the answer to report is the decision or the bucket,
#' whose risk is bounded whatever the stop.
#'
#' The exceedance rule of Besag and Clifford (1991) (\code{rule =
#' "exceedances"}) stops as soon as \code{h} statistics exceed the observed
#' one (counted as \code{alternative} and \code{ties} say), or when the sets run
#' out. Stopping at the \eqn{h}-th exceedance at evaluation \eqn{k}, it reports
#' the p-value \eqn{h/k}; when the sets run out first with \eqn{b < h}
#' exceedances in \eqn{k} evaluations it reports \eqn{(b+1)/(k+1)}. Besag and
#' Clifford show that this p-value is valid: under the null hypothesis
#' \eqn{P(p \le \alpha) \le \alpha}. The number of sets \eqn{k} is then
#' \eqn{h} plus a negative binomial count, and \eqn{h/k} spreads by about
#' \eqn{1/\sqrt{h - 2}} of p for small p and less for larger p (summed
#' exactly at \code{h = 10}: 0.39 at p of 0.01 or less, 0.38 at 0.04, 0.36
#' at 0.1, 0.29 at 0.3 and 0.23 at 0.5; \code{relative_se} holds the figure
#' at the run's estimate), and a
#' run needs about \eqn{h/p} evaluations: very few for a p-value that is not
#' small, which makes it the rule for a quick screen of many tests. A
#' sequential run evaluates no set past the \eqn{h}-th exceedance. The
#' p-value \eqn{h/k} is valid but, as an estimate of p, too large (on
#' average \eqn{h/(h - 1)} times p for small p: 1.106 at \code{h = 10} and
#' p = 0.04, summed exactly over the negative binomial): the
#' estimate reported beside it is \eqn{(h-1)/(k-1)}, which is unbiased under
#' this stopping rule. Its Clopper-Pearson interval ignores the stopping, as
#' for the tolerance rule.
#'
#' \code{make bench} compares the rules on sequences of known p (the default
#' \code{tol}, \code{h = 10}, \code{max_samples = 1e5}, median evaluations and
#' relative error of the p-value; \file{bench/RESULTS.md} in the sources):
#' \tabular{lrrrr}{
#'   p \tab tol: evaluations \tab tol: error \tab h: evaluations \tab h: error \cr
#'   0.5 \tab 49,842 \tab 0.004 \tab 19 \tab 0.23 \cr
#'   0.05 \tab 4,966 \tab 0.06 \tab 186 \tab 0.33 \cr
#'   0.005 \tab 448 \tab 0.49 \tab 1,914 \tab 0.42 \cr
#'   0.0005 \tab 1,734 \tab 5.35 \tab 18,819 \tab 0.43
#' }
#' @section Answers valid at any stop:
#' The Clopper-Pearson interval holds for a number of sets fixed in advance.
#' A run stops where its statistics say, and \code{update()} lets a user look
#' and go on, so every result also reports answers that hold whenever the run
#' stopped, from Robbins' (1970) confidence sequence: after \eqn{k}
#' statistics with \eqn{b} exceedances, the set of \eqn{q} with \eqn{(k+1)
#' \,\mathrm{dbinom}(b, k, q) > \epsilon}{(k + 1) dbinom(b, k, q) > eps}
#' holds p at every \eqn{k} at once with probability at least \eqn{1 -
#' \epsilon}{1 - eps}.
#' \itemize{
#'   \item \code{p_anytime_interval} is that set at \eqn{\epsilon}{eps} = 1 -
#'     \code{conf_level}: at 95\% it is 1.8 to 2.3 times as wide as
#'     Clopper-Pearson for \eqn{10^3} to \eqn{10^5} sets. A user who goes on
#'     with \code{update()} until the 95\% Clopper-Pearson interval excludes
#'     0.05 ends with an interval that misses p = 0.05 far more often than
#'     the 5\% it claims (in 17\% of the runs of \file{bench/DECISIONS.md},
#'     halving \code{tol} up to 8 times); the confidence sequence of the same
#'     runs almost never does.
#'   \item \code{p_anytime} is a p-value valid at any stop: \eqn{2q^*}{2 q*}, at
#'     most 1, where \eqn{q^*}{q*} is the point at which the upper end of the
#'     sequence at level \eqn{1 - q} equals \eqn{q}. Under the null hypothesis
#'     it is at most \eqn{a} with chance at most \eqn{a}, whenever the run
#'     stopped. It tends to twice p as the sets grow (0.086 for p = 0.04 at
#'     \eqn{10^5} sets), where a betting martingale against the null's chance
#'     \eqn{(L+1)/(t+2)} that the next statistic exceeds, with a fixed prior
#'     for its bets, levels off an order of magnitude above p.
#'   \item \code{rule = decision()} stops as soon as p \eqn{\le} \code{alpha} or
#'     p > \code{alpha} is settled, and reports it in \code{decision}: the
#'     chance that it is wrong is at most \code{risk} for every p. With the
#'     default \code{boundaries = "spending"} these are Gandy's (2009)
#'     boundaries, which spend the risk as \code{risk} \eqn{n/(n + 1000)} over
#'     the sets, computed exactly, under p = \code{alpha}, from the
#'     distribution of the counts still running: they come with the package
#'     for the default \code{alpha} and \code{risk}, and are computed once
#'     per setting in a session otherwise. Past \eqn{10^5} sets the rule goes
#'     on with the confidence sequence at the risk the spending left,
#'     \code{risk} \eqn{1000/(10^5 + 1000)}, so that the boundaries cost
#'     little at any length and the risk stays at most \code{risk}. \code{"sequence"}
#'     stops when the confidence sequence at level 1 - \code{risk} excludes
#'     \code{alpha}, and needs more sets. Expected sets at \code{alpha = 0.05},
#'     \code{risk = 1e-3}, computed exactly (\file{bench/DECISIONS.md}):
#'     \tabular{lrrrrrrrr}{
#'       p \tab 0.01 \tab 0.03 \tab 0.04 \tab 0.045 \tab 0.055 \tab 0.06 \tab 0.1 \tab 0.5 \cr
#'       spending \tab 324 \tab 1,558 \tab 7,267 \tab 34,977 \tab 37,364 \tab 8,250 \tab 378 \tab 13 \cr
#'       sequence \tab 442 \tab 2,269 \tab 10,414 \tab 45,742 \tab 48,499 \tab 11,710 \tab 476 \tab 10 \cr
#'       undecided at \eqn{10^5} \tab 0 \tab 0 \tab 0 \tab 0.2\% \tab 0.5\% \tab 0 \tab 0 \tab 0
#'     }
#'     The closer p is to \code{alpha}, the more sets; at p = \code{alpha} a run
#'     need not stop at all. When the sets run out first, \code{decision} is
#'     \code{"undecided"}: the rule never reports an answer the sets do not
#'     support. At the default \code{max_samples = 1e5} that happens to 30\%
#'     of runs with p drawn uniformly from 0.04 to 0.06 (simulated), and
#'     to the share in the last row at fixed p (exact). \code{update()} with
#'     more sets goes on towards an answer.
#'   \item \code{rule = buckets()} stops as soon as the confidence sequence at
#'     level 1 - \code{risk} lies inside one of the buckets that
#'     \code{thresholds} cut [0, 1] into (by default [0, 0.001], (0.001, 0.01],
#'     (0.01, 0.05], (0.05, 1], the familiar stars), or inside one of the
#'     overlapping buckets [0.8 t, 1.2 t] around each threshold t, which settle
#'     a p at or near a threshold in finitely many sets. \code{bucket} names it,
#'     or is \code{"undecided"}; it holds p with chance at least 1 - \code{risk}.
#'     Its expected sets are 10 at p = 0.5, 476 at 0.1, 8,553 at 0.005, and
#'     near a threshold many more: at the default \code{max_samples = 1e5},
#'     44\% of runs at p = 0.0005 and 25\% at p = 0.01 end undecided (exact,
#'     \file{bench/DECISIONS.md}).
#' }
#' A two-sided run asks all of these of its smaller tail, at half the
#' threshold and half the risk (or level), so that they hold for both tails at
#' once, and doubles the answer. The counts are those of the statistics that
#' are not missing, and batches, parallel runs and \code{update()} decide
#' exactly as a sequential run.
#' @examples
#' x <- sleep$extra
#' drug2 <- sleep$group == "2"
#' diff_means <- function(l) mean(x[l]) - mean(x[!l])
#' observed <- diff_means(drug2)
#' # The same test under each rule: what it answers and how many sets it took.
#' rules <- list(decision(), buckets(), exceedances(20), tolerance(1e-4))
#' answers <- lapply(rules, function(r) {
#'   set.seed(1)
#'   res <- seq_pvalue(function() sample(drug2), diff_means, observed, rule = r)
#'   answer <- c(res$decision, res$bucket)
#'   data.frame(rule = format(r), p = signif(res$p.value, 3),
#'              answer = if (all(is.na(answer))) "" else answer[!is.na(answer)],
#'              sets = res$evaluations)
#' })
#' do.call(rbind, answers)
#' @seealso
#' \code{\link{seq_pvalue}}
#' @keywords htest
NULL
