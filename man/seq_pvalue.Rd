\name{seq_pvalue}
\alias{seq_pvalue}
\alias{format.seq_pvalue}
\alias{print.seq_pvalue}
\alias{plot.seq_pvalue}
\alias{summary.seq_pvalue}
\alias{format.summary.seq_pvalue}
\alias{print.summary.seq_pvalue}
\alias{update.seq_pvalue}
\alias{format.seq_pvalue_many}
\alias{print.seq_pvalue_many}
\alias{plot.seq_pvalue_many}
\alias{as.data.frame.seq_pvalue_many}
\alias{update.seq_pvalue_many}
\title{Sequential Monte Carlo p-value with early stopping}
\description{
Estimates the p-value of an observed test statistic from reference data sets
(permutations of the data, parametric bootstrap samples, draws under the null
hypothesis), made on demand by a generator function or taken from a list. The
statistic is evaluated on one set after another, from compiled code, and the
run stops as soon as the running share of statistics at least as extreme as
\code{observed} (strictly greater, by default) has settled.
}
\usage{
seq_pvalue(samples, statistic, observed, tol = 1e-5, conf_level = 0.95,
           max_samples = 1e5, parallel = FALSE, chunk_size = NULL,
           alternative = c("greater", "less", "two.sided"),
           ties = c("exclude", "include"),
           rule = c("tol", "exceedances", "decision", "buckets"), h = 10,
           alpha = 0.05, risk = 1e-3, thresholds = c(0.001, 0.01, 0.05),
           boundaries = c("spending", "sequence"), adjust = "BH",
           vectorized = FALSE)

\method{update}{seq_pvalue}(object, ..., samples, tol, max_samples, h)

\method{format}{seq_pvalue}(x, digits = 4L, ...)

\method{print}{seq_pvalue}(x, ...)

\method{plot}{seq_pvalue}(x, which = c("estimate", "null"), ...)

\method{summary}{seq_pvalue}(object, ...)

\method{format}{seq_pvalue_many}(x, digits = 4L, ...)

\method{print}{seq_pvalue_many}(x, ...)

\method{plot}{seq_pvalue_many}(x, ...)

\method{as.data.frame}{seq_pvalue_many}(x, row.names = NULL, optional = FALSE, ...)

\method{update}{seq_pvalue_many}(object, ..., samples, max_samples)
}
\arguments{
  \item{samples}{where the reference data sets come from: either a
    \emph{generator}, a function that can be called with no arguments and
    returns one new reference set on each call (such as
    \code{function() sample(labels)}), or a list of reference sets that
    already exist. A generator is called once per evaluation, just before it,
    so only the sets that are evaluated are ever made; see
    \sQuote{Generators}. The elements of a list are handed to
    \code{statistic} exactly as stored (a pairlist is turned into a list). A
    data frame is refused: it is one data set, not a list of them. An empty
    list is allowed and gives a result with no evaluations. The result keeps
    the statistics, never the sets: to continue a run on a list,
    \code{update()} takes the list again (see \sQuote{Continuing a run}).}
  \item{statistic}{a function of one argument, a reference data set, that
    returns the test statistic as a single number. Doubles are used as they
    are (names and other attributes do no harm, so a 1 x 1 matrix or a
    named \code{t.test()$statistic} will do); integer and logical values
    are used as their numeric value; anything else (a string, a list,
    \code{NULL}, a value of length other than 1) stops the run with an
    error that says what was returned and for which reference set. Errors
    raised by \code{statistic} itself reach the caller unchanged.}
  \item{observed}{the observed value of the statistic, a single non-missing
    number. By default a reference statistic counts as an exceedance only
    when it is greater, ties (equal up to floating-point noise) and
    \code{NA}/\code{NaN} statistics (left out of both counts) do not
    count; \code{alternative} and
    \code{ties} change what counts. A vector of length m > 1 tests m
    hypotheses from the same reference sets (see \sQuote{Many
    hypotheses}).}
  \item{adjust}{for many hypotheses with \code{rule = "decision"}, the
    multiple-testing procedure, one of \code{p.adjust.methods}
    (\code{"BH"}, the default, \code{"bonferroni"}, \code{"holm"}, ...;
    \code{"none"} decides each hypothesis on its own); an error for one
    hypothesis.}
  \item{tol}{the tolerance of the stopping rule, a single non-missing number.
    Zero, a negative value or \code{-Inf} turns early stopping off, so that
    every set is evaluated. The default \code{1e-5} is chosen so that the
    standard error of the estimate when the run stops is about
    \code{sqrt(tol * max(p, 1 - p))}, at most about 0.003; see Details.
    Given with \code{rule = "exceedances"}, which does not use it, it is an
    error.}
  \item{conf_level}{the confidence level of the interval, a number strictly
    between 0 and 1.}
  \item{max_samples}{for a generator, the most sets it is asked to make: the
    run stops there if the rule has not stopped it before. A whole number from
    1 to \code{.Machine$integer.max}. The default \code{1e5} lets the
    default \code{tol} settle for any p-value, since a run stops after about
    \eqn{\min(p, 1-p)/}\code{tol} \eqn{\le 0.5/}\code{tol} = 50000
    evaluations; raise it with a smaller \code{tol}. Not used with a list,
    which is used whole: giving it there is an error.}
  \item{parallel}{\code{FALSE} (the default) evaluates the statistic in the
    calling R process. \code{TRUE} evaluates it in pieces through the
    \pkg{future} framework under the current \code{future::plan()}; this
    needs the \pkg{future} package. See \sQuote{Parallel and distributed
    evaluation}.}
  \item{chunk_size}{for \code{parallel = TRUE} or \code{vectorized = TRUE},
    the least number of sets in one piece (one future) or batch, a whole
    number of at least 1. The default \code{NULL} sizes the pieces of a
    parallel run from what a piece is measured to cost on the plan in use,
    and means 64 for batches; sizes above it come from the counts. A sequential per-set run evaluates one set at a time, so giving
    it there is an error.}
  \item{alternative}{the direction of the test: \code{"greater"} (the
    default) counts statistics above \code{observed}, \code{"less"} those
    below it, and \code{"two.sided"} counts both tails and reports twice the
    smaller one's p-value, at most 1, which is right for any statistic,
    centred at zero or not (see \sQuote{What is counted}). Like the other
    options (\code{ties}, \code{rule}) it may be abbreviated, as in R's own
    tests (\code{"two"}).}
  \item{ties}{a statistic equal to the observed one up to floating-point
    noise is a tie: \code{"exclude"} (the default) leaves ties out, and
    \code{"include"} counts them, as R's simulated tests do. See
    \sQuote{What is counted}.}
  \item{rule}{when the run stops: \code{"tol"} (the default), when the
    running estimate has settled within \code{tol}; \code{"exceedances"}, as
    soon as \code{h} statistics have been counted (or when the sets run
    out); \code{"decision"}, as soon as whether p is at most \code{alpha} is
    settled with a chance of the wrong answer at most \code{risk};
    \code{"buckets"}, as soon as the interval between \code{thresholds} that
    holds p is settled with that risk. See \sQuote{Choosing a rule} and
    \sQuote{Answers valid at any stop}.}
  \item{h}{for \code{rule = "exceedances"}, the number of exceedances to stop
    at, a whole number of at least 1. The default 10 gives a p-value with a
    relative standard error of about 30\%, whatever the p-value is; given
    with another rule it is an error.}
  \item{alpha}{for \code{rule = "decision"}, the level p is compared with, a
    number strictly between 0 and 1.}
  \item{risk}{for \code{rule = "decision"} or \code{"buckets"}, the largest
    chance of a wrong answer, whatever p is; strictly between 0 and 1.}
  \item{thresholds}{for \code{rule = "buckets"}, increasing numbers strictly
    between 0 and 1 that cut [0, 1] into the buckets reported.}
  \item{boundaries}{for \code{rule = "decision"}: \code{"spending"} (the
    default), Gandy's boundaries, which need fewer sets, or
    \code{"sequence"}, those of the confidence sequence. A two-sided
    decision always uses the sequence's.}
  \item{vectorized}{\code{FALSE} (the default) calls \code{statistic} once per
    set; \code{TRUE} calls it with a batch of sets, for which it returns one
    number per set, in order. See \sQuote{Batches}.}
  \item{object, x}{a \code{seq_pvalue} (or \code{seq_pvalue_many}) object.}
  \item{row.names, optional}{as for \code{as.data.frame()}.}
  \item{which}{for \code{plot()}, one or both of \code{"estimate"} (the
    running estimate against the number of evaluations, with the final
    interval and the stopping point) and \code{"null"} (a histogram of the
    statistics, the null distribution, with the observed value marked).}
  \item{digits}{significant digits shown for the numbers.}
  \item{...}{passed on to \code{format()} by \code{print()}; ignored by
    \code{format()}; passed to the plotting functions by \code{plot()}.}
}
\details{
After \eqn{k} evaluations with \eqn{m} exceedances the estimate is the plain
share \eqn{p_k = m/k}; nothing is added to either count. The run stops at the
first \eqn{k \ge 2} where \eqn{|p_k - p_{k-1}| < } \code{tol} and
\eqn{0 < p_k < 1}, or when the sets run out (the end of the list, or
\code{max_samples} for a generator). Both comparisons are strict, so
an estimate of exactly 0 or 1 never stops the run.

Understand what this rule does before you rely on it. From one step to the
next the estimate moves by \eqn{p_k/(k-1)} when the set does not exceed the
observed value and by \eqn{(1-p_k)/(k-1)} when it does, so the move is never
more than about \eqn{1/k}. For a p-value \eqn{p < 1/2} the run therefore
stops at the first non-exceeding set after about \eqn{p/}\code{tol}
evaluations, having seen about \eqn{p^2/}\code{tol} exceedances. For small
\eqn{p} that is very few: the share is 0 until the first exceedance, and the
first non-exceeding set after it usually stops the run, so the estimate can
rest on a single exceedance (\eqn{1/k} after \eqn{k} evaluations). The
tolerance bounds the last step of the estimate, not its error.

That is why the result carries an exact (Clopper-Pearson) confidence
interval for the p-value, computed from the number of exceedances and the
number of evaluations: read the estimate together with it. If the interval is
too wide for the decision at hand, supply more reference sets and a smaller
\code{tol}, or switch early stopping off with \code{tol = 0}. The interval
treats the number of evaluations as fixed and so ignores the data-dependent
stopping; it is a guide to the precision of the estimate, not an exact
sequential interval.

The reference sets of a list are taken in list order, so the list should be in
random order (as independently generated permutations are). A statistic that
returns \code{NA} or \code{NaN} for a set is left out of both counts
(\sQuote{Missing statistics}).

A sequential run evaluates one set at a time and nothing past the stop: the
package's routine walks a list of slots, one per set to come, each a call of
a small function that makes or takes the set, evaluates \code{statistic} on
it and keeps the value, so the routine applies the tolerance rule set by
set; the exceedance rule is asked after each set. That function costs about
0.7 to 0.9 microseconds a set on top of the statistic (\file{bench/RESULTS.md}),
which is little for a statistic of a few microseconds or more; for cheaper
ones use batches (\sQuote{Batches}).
}
\section{Choosing a rule}{
The tolerance rule (\code{rule = "tol"}) suits a p-value that is to be
reported with a stated precision: lower \code{tol} until the interval is
narrow enough. It is slow for large p-values (a p-value near 1/2 needs about
\eqn{0.5/}\code{tol} evaluations before it can stop) and, as the details
say, rests on very few exceedances for small ones.

The exceedance rule of Besag and Clifford (1991) (\code{rule =
"exceedances"}) stops as soon as \code{h} statistics exceed the observed
one (counted as \code{alternative} and \code{ties} say), or when the sets run
out. Stopping at the \eqn{h}-th exceedance at evaluation \eqn{k}, it reports
the p-value \eqn{h/k}; when the sets run out first with \eqn{b < h}
exceedances in \eqn{k} evaluations it reports \eqn{(b+1)/(k+1)}. Besag and
Clifford show that this p-value is valid: under the null hypothesis
\eqn{P(p \le \alpha) \le \alpha}. Its relative standard error is about
\eqn{\sqrt{(1-p)/h}}, at most \eqn{1/\sqrt{h}}, whatever the p-value, and a
run needs about \eqn{h/p} evaluations: very few for a p-value that is not
small, which makes it the rule for a quick screen of many tests. A
sequential run evaluates no set past the \eqn{h}-th exceedance. The
p-value \eqn{h/k} is valid but, as an estimate of p, too large (by about
13\% at \code{h = 10} on the sleep test, \file{bench/PROPERTIES.md}): the
estimate reported beside it is \eqn{(h-1)/(k-1)}, which is unbiased under
this stopping rule. Its Clopper-Pearson interval ignores the stopping, as
for the tolerance rule.

\code{make bench} compares the rules on sequences of known p (the default
\code{tol}, \code{h = 10}, \code{max_samples = 1e5}, median evaluations and
relative error of the p-value; \file{bench/RESULTS.md} in the sources):
\tabular{lrrrr}{
  p \tab tol: evaluations \tab tol: error \tab h: evaluations \tab h: error \cr
  0.5 \tab 49,842 \tab 0.004 \tab 19 \tab 0.23 \cr
  0.05 \tab 4,966 \tab 0.06 \tab 186 \tab 0.33 \cr
  0.005 \tab 448 \tab 0.49 \tab 1,914 \tab 0.42 \cr
  0.0005 \tab 1,734 \tab 5.35 \tab 18,819 \tab 0.43
}
}
\section{Answers valid at any stop}{
The Clopper-Pearson interval holds for a number of sets fixed in advance.
A run stops where its statistics say, and \code{update()} lets a user look
and go on, so every result also reports answers that hold whenever the run
stopped, from Robbins' (1970) confidence sequence: after \eqn{k}
statistics with \eqn{b} exceedances, the set of \eqn{q} with \eqn{(k+1)
\,\mathrm{dbinom}(b, k, q) > \epsilon}{(k + 1) dbinom(b, k, q) > eps}
holds p at every \eqn{k} at once with probability at least \eqn{1 -
\epsilon}{1 - eps}.
\itemize{
  \item \code{p_anytime_interval} is that set at \eqn{\epsilon}{eps} = 1 -
    \code{conf_level}: at 95\% it is 1.8 to 2.3 times as wide as
    Clopper-Pearson for \eqn{10^3} to \eqn{10^5} sets. A user who goes on
    with \code{update()} until the 95\% Clopper-Pearson interval excludes
    0.05 ends with an interval that misses p = 0.05 in about one run in
    five; the confidence sequence of the same runs almost never does
    (\file{bench/DECISIONS.md}).
  \item \code{p_anytime} is a p-value valid at any stop: \eqn{2q^*}{2 q*}, at
    most 1, where \eqn{q^*}{q*} is the point at which the upper end of the
    sequence at level \eqn{1 - q} equals \eqn{q}. Under the null hypothesis
    it is at most \eqn{a} with chance at most \eqn{a}, whenever the run
    stopped. It tends to twice p as the sets grow (0.086 for p = 0.04 at
    \eqn{10^5} sets), where a betting martingale against the null's chance
    \eqn{(L+1)/(t+2)} that the next statistic exceeds, with a fixed prior
    for its bets, levels off an order of magnitude above p.
  \item \code{rule = "decision"} stops as soon as p \eqn{\le} \code{alpha} or
    p > \code{alpha} is settled, and reports it in \code{decision}: the
    chance that it is wrong is at most \code{risk} for every p. With the
    default \code{boundaries = "spending"} these are Gandy's (2009)
    boundaries, which spend the risk as \code{risk} \eqn{n/(n + 1000)} over
    the sets, computed exactly, under p = \code{alpha}, from the
    distribution of the counts still running, once per \code{alpha} and
    \code{risk} in a session and extended as runs need. \code{"sequence"}
    stops when the confidence sequence at level 1 - \code{risk} excludes
    \code{alpha}, and needs more sets. Expected sets at \code{alpha = 0.05},
    \code{risk = 1e-3}, computed exactly (\file{bench/DECISIONS.md}):
    \tabular{lrrrrrrrr}{
      p \tab 0.01 \tab 0.03 \tab 0.04 \tab 0.045 \tab 0.055 \tab 0.06 \tab 0.1 \tab 0.5 \cr
      spending \tab 324 \tab 1,558 \tab 7,267 \tab 34,916 \tab 37,209 \tab 8,250 \tab 378 \tab 13 \cr
      sequence \tab 442 \tab 2,264 \tab 10,336 \tab 45,305 \tab 48,045 \tab 11,619 \tab 476 \tab 10
    }
    The closer p is to \code{alpha}, the more sets; at p = \code{alpha} a run
    need not stop at all. When the sets run out first, \code{decision} is
    \code{"undecided"}: the rule never reports an answer the sets do not
    support. \code{update()} with more sets goes on towards one.
  \item \code{rule = "buckets"} stops as soon as the confidence sequence at
    level 1 - \code{risk} lies inside one of the buckets that
    \code{thresholds} cut [0, 1] into (by default [0, 0.001], (0.001, 0.01],
    (0.01, 0.05], (0.05, 1], the familiar stars), or inside one of the
    overlapping buckets [0.8 t, 1.2 t] around each threshold t, which settle
    a p at or near a threshold in finitely many sets. \code{bucket} names it,
    or is \code{"undecided"}; it holds p with chance at least 1 - \code{risk}.
}
A two-sided run asks all of these of its smaller tail, at half the
threshold and half the risk (or level), so that they hold for both tails at
once, and doubles the answer. The counts are those of the statistics that
are not missing, and batches, parallel runs and \code{update()} decide
exactly as a sequential run.
}
\section{Many hypotheses}{
With \code{observed} of length m > 1 the run tests m hypotheses from the
same reference sets: \code{statistic} returns m numbers per set (with
\code{vectorized = TRUE}, a matrix with a row per set of its batch and a
column per hypothesis, such as one matrix product for every feature of an
expression study), and every set is made and evaluated once, for all
hypotheses. If \code{statistic} has an argument \code{active}, it is given
the indices of the hypotheses still running and returns their values only.
\code{alternative} may give one direction for all or one per hypothesis.
The counts are kept per hypothesis; the statistics are not kept.

The default rule is then \code{"decision"}: the run stops when the
classification of every hypothesis under \code{adjust} at level
\code{alpha} is settled with a chance of at most \code{risk} that any of
them differs from the classification of the exact p-values (after Gandy and
Hahn's MMCTest). Each hypothesis has its confidence sequence at level 1 -
\code{risk}/m, so that all of them hold at once; the procedure is monotone,
so a hypothesis it rejects at the sequences' upper ends is rejected at the
exact p-values, and one it does not reject at their lower ends is not. Such
a hypothesis stops counting; the others go on. \code{decision} is
\code{"rejected"}, \code{"not rejected"} or \code{"undecided"} (the sets
ran out first) per hypothesis. The decision is read at the end of each
block of sets (64, then a quarter more than the sets done), the same for
per-set and batched runs. \code{"exceedances"} and \code{"buckets"} stop
each hypothesis by its own rule, set by set, as a run of it alone would;
the tolerance rule follows one statistic's sequence and is refused.

The result is a \code{seq_pvalue_many} object with the fields of one
result as vectors named after \code{observed} (\code{H1}, \code{H2}, ...
without names) and the intervals as matrices with a row per hypothesis;
\code{sets} is the number of sets evaluated. It prints as a summary,
\code{as.data.frame()} gives a row per hypothesis, and \code{plot()} shows
the ordered p-values against the procedure's threshold line.
\code{update()} goes on with more sets (a larger \code{max_samples} for a
generator, or the list again, longer): the settled hypotheses keep their
answers, the others go on from their counts, and each one's own rule stops
where a fresh run's would. A parallel run sends each block out as one piece
per worker; on a list it is the sequential run, and a statistic with an
argument \code{active} is refused there (it would compute all hypotheses
anyway).
\file{bench/MANY.md} compares a run on 2,000 features with separate runs,
10,000 fixed permutations and a reference of \eqn{10^6}.
}
\section{Batches}{
For a cheap statistic the R call per set is the whole cost of a run. With
\code{vectorized = TRUE}, \code{statistic} is called with a batch of sets
and must return one number per set, in order (a statistic that returns
another number of values is an error that gives both numbers). From a list,
a batch is the sub-list \code{samples[i:j]}; a generator is called with the
batch size \code{n} and returns a batch holding \code{n} sets in whatever
form the statistic takes (a list, the columns of a matrix, ...): the package
never looks inside a batch.

The batches are sized from the counts, as the pieces of a parallel run are:
as long as the rule cannot stop within them, then aimed at the forecast
stop, and never shorter than \code{chunk_size} sets (64 by default), which
keeps the cost per batch small.
After each batch the rule is applied to all the statistics so far (the
tolerance rule by the routine, as in every run). Sets past the stop may be
computed; \code{computed} and \code{chunks} (the number of batches) say how
many. With a list the result is \code{identical()} in its counts,
statistics and p-value to the per-set run with a statistic that applies the
vectorised one to a single set (\code{function(x) statistic(list(x))}). With
a generator the result is reproducible under \code{set.seed()}, but it
depends on the batch sizes, and is not the per-set generator's result.
\code{update()} continues a batched generator's run from every statistic it
computed, past the stop too, since its random number stream has moved past
them. With \code{parallel = TRUE}, each piece is one batch, which the worker
makes (for a generator, from the piece's own stream) and evaluates whole.
}
\section{Continuing a run}{
\code{update(res, tol = 1e-6)} continues the run \code{res} where it
stopped, evaluating only the sets after the ones it evaluated; so do a
larger \code{h} for the exceedance rule, a larger \code{max_samples} for a
generator and a longer list \code{samples} whose first sets are the run's.
A smaller tolerance cannot stop the run before the first run did (a move of
the estimate below the smaller tolerance is below the larger one too), and
a larger \code{h} cannot stop before the first run's \eqn{h}-th exceedance,
so the continued run is exactly the fresh run with the new settings on the
same sets: its counts, statistics and p-value are \code{identical()} to
it. A larger \code{tol} or a smaller \code{h} could have stopped the run
earlier than it did, and is an error.

A result holds no sets, so that a saved result is about the size of its
statistics. A run on a list goes on with the list given again as
\code{samples} (the same list, or a longer one that starts with it); only
the most recent run, \code{last_run()}, goes on without it, from the list
that run was given, which the package holds until the next run. Given for
the most recent run, \code{samples} must start with that run's sets; for a
saved result the package cannot tell, and only its length is checked.

The random number generator is put back to where the first run left it
before the run goes on, so a generator's sets (and any random numbers the
statistic draws) continue the first run's stream whatever was drawn in
between, and the generator is left where an uninterrupted run would have
left it. A parallel run goes on from the first run's per-set streams and
takes no new draw. Other arguments cannot be changed: start a new run for
that.
}
\section{What is counted}{
The run counts a statistic \eqn{T} as an exceedance when its transformed
value is strictly above a threshold: \eqn{T} itself for \code{"greater"}
and \eqn{-T} for \code{"less"}, against \eqn{t}, the same transform of
\code{observed}. Values within
\eqn{\delta = 100 \epsilon |t|} of \eqn{t}, with \eqn{\epsilon} =
\code{.Machine$double.eps}, are ties: equal to \eqn{t} up to the rounding of
a sum of a few hundred terms, which lands a statistic computed in another
order a few units in the last place to either side of it. With \code{ties =
"exclude"} the threshold is \eqn{t + \delta}, so ties are left out; with
\code{ties = "include"} it is \eqn{t - \delta}, so they count. When
\eqn{t = 0} the ties are the exact ones (0 and -0): \code{"exclude"} counts
what is above 0, \code{"include"} what is at or above it. An infinite
\eqn{t} counts its exact ties with \code{"include"}: at or above
\code{Inf} is \code{Inf} itself, at or above \code{-Inf} is every value
that is not missing. \code{NA} and \code{NaN} statistics are in neither count. The stopping rule is
applied to the transformed values, so it is the same rule for every setting.

A two-sided run counts both tails, \eqn{T} at or beyond \code{observed}
upwards and downwards (each with the same \code{ties} setting), and \eqn{b}
is the smaller of the two counts. That count goes up by at most one a set,
so both rules follow it as they follow a one-sided count: the tolerance
rule stops when the smaller tail's share has settled, the exceedance rule
when the smaller tail has \eqn{h} exceedances (so both tails have). The
p-value, the estimate and the interval are twice the smaller tail's, at most
1: \eqn{\min(1, 2(b+1)/(k+1))}, or \eqn{\min(1, 2h/k)} at the exceedance
rule's stop. Each tail's one-sided p-value is valid, so twice the smaller
one is, whatever the statistic's null distribution; for a statistic
symmetric about zero it is the p-value of \eqn{|T|} against
\eqn{|t|}. That comparison is no option of its own: for it, give
\code{function(x) abs(stat(x))} as the statistic, \code{abs(observed)} and
\code{alternative = "greater"}. The field \code{tails} holds both counts.

Use \code{ties = "include"} for a discrete statistic, one that takes few
values (counts, ranks, a chi-square statistic of a small table): there a
reference set ties with the data often, and the usual Monte Carlo p-value
counts the ties. For a continuous statistic ties are rare and the setting
hardly matters. The example below shows a small contingency table where it
does: with ties left out the p-value is 0.041 (0.042 exactly), much smaller
than the 0.107 that \code{chisq.test(simulate.p.value = TRUE)} reports
(0.105 exactly); with ties included it is the same, from the same tables.

The result reports both the estimate \eqn{b/k} for \eqn{b} exceedances in
\eqn{k} evaluations, with its interval, and the p-value. Under the
tolerance rule, and under the exceedance rule when the sets ran out first,
the p-value is \eqn{(b+1)/(k+1)}, which is never zero and is what R's
simulated tests report: it counts the observed data set as one of the
reference sets, which makes it a valid p-value when the reference sets are
drawn under the null hypothesis. When the exceedance rule stopped at its
\eqn{h}-th exceedance it is \eqn{h/k} (\sQuote{Choosing a rule}).
}
\section{Generators}{
For a permutation or bootstrap test, a generator is the natural form: the
run makes a set only when it is about to evaluate it, so neither time nor
memory goes to sets that the early stop never looks at. A run holds one
double for each statistic and, while the routine walks them, one pointer per
slot; the slots grow by doubling with the run, so that a run that stops
early holds about 16 bytes per set evaluated (with early stopping off, 16
bytes times \code{max_samples}), never the sets themselves.

\strong{Random numbers.} In a sequential run the generator draws from R's
own random number stream in the calling process, in evaluation order. With
the same seed the result is therefore \code{identical()} to the run on the
list \code{replicate(max_samples, samples(), simplify = FALSE)}, as long as
the statistic draws no random numbers itself; and the caller's stream moves on
by exactly the draws of the sets that were made.

\strong{Errors.} An error raised by the generator reaches the caller
unchanged (its call reads \code{samples()}), as the statistic's do.
}
\section{Parallel and distributed evaluation}{
With \code{parallel = TRUE} the statistic is evaluated through
\pkg{future}, so any \code{future::plan()} works: several local processes
(\code{plan(multisession)}), forked processes (\code{plan(multicore)}), a
cluster of machines (\code{plan(cluster)}), or a scheduler through a future
backend such as \pkg{future.batchtools} (see the example). The sets are cut
into pieces, one future each, taken in order; as many pieces are in flight as
the plan has workers, and a new one goes out as soon as one comes back.
Whenever the leading pieces have all come back, the stopping rule is applied
to their statistics, in order, exactly as in a sequential run.

\strong{Piece sizes} come from the counts. After \eqn{k} statistics with
\eqn{m} exceedances the rule cannot stop before the first \eqn{k'} with
\eqn{k'(k'-1) > \max(1, \min(m, k-m))/}\code{tol}, so everything up to
there (less a 5\% margin) is computed with no waste: the first piece of a
run with the default \code{tol} is about 308 sets, and with \code{tol <= 0}
everything goes out at once. Each rule has its own such bound. Past it the
run aims at the stop forecast from a lower confidence limit of the p-value,
growing to at most 9 times what is done. A worker that comes free takes its
share of what is left before that forecast and of what the other workers
still have in hand, so that they finish about together.

Without \code{chunk_size}, the pieces are also sized from what they cost.
Each piece times its statistics on the worker; the run measures the round
trip's overhead beyond that (median over the pieces back) and this session's
own time per piece (launching and collecting, which it does one piece at a
time). No piece is then shorter than twice that overhead, nor than what
keeps every worker busy while this session launches pieces for the others.
A cheap statistic on a plan with a slow round trip goes out in a few large
pieces; on a scheduler whose jobs take seconds the first piece goes out alone
and the rest are sized once it is back, rather than one job per set. On the
benchmark's case (8 workers, p about 0.04, \code{tol = 1e-5}, a 2 ms
statistic) a run computes about 3\% past the stop; see
\file{bench/WORKERS.md} for the speed-ups by plan and number of workers.

\strong{Identity.} For a statistic that is a pure function of its data set
(no random numbers, no state) and a list of sets, the estimate, interval,
counts and stopping flag are \code{identical()} to those of the
sequential run, whatever the plan, \code{chunk_size} and the number of
workers. \code{computed} reports how many statistics were computed in all,
\code{evaluations} how many the rule used, and \code{chunks} the number of
pieces; whatever is in flight when the rule stops is still collected, so that
the workers are free for the next run.

\strong{On the workers.} Each piece runs a small function whose environment
holds the statistic (and the generator) and nothing of this package, so the
workers need not have \pkg{molvane} installed; the statistic's own globals are
found once per run and shipped by \pkg{future}. The statistic and the
generator are byte-compiled once per run in your session. Socket and mirai
workers receive them compiled; forked workers (\code{plan(multicore)})
receive them without their byte code and run with R's JIT compiler off, so
there each piece compiles them again (a few ms): an R loop would otherwise
run many times slower there than in your session (see
\file{bench/RESULTS.md}). Functions that the statistic calls are not compiled
by the package.

\strong{Random numbers.} Each set gets its own L'Ecuyer-CMRG stream
(the first set's stream is the piece's future seed), derived from one draw of the caller's
generator, which is otherwise left as it was. A generator makes its set on
the worker, from that set's stream, so only indices and seeds travel to the
workers, never the sets; a statistic that draws random numbers draws from the
same stream. A parallel run is then reproducible under \code{set.seed()} and
does not depend on the plan, the number of workers or the chunk size, but it
differs from a sequential run, which draws from R's own stream in the calling
process.

\strong{Errors.} An error in the statistic on a worker reaches the caller as
an error of class \code{"molvane_statistic_error"}, one in the generator as
an error of class \code{"molvane_generator_error"} (both also of class
\code{"molvane_error"}), whose message names the failing reference set;
its number is also the condition's \code{position} and the original
condition its \code{parent}. A failing piece is held back until every
piece before it is in, so the run fails at the earliest failing set, the
one a sequential run fails at, whatever order the pieces come back in, and
it does not fail at all when the rule stops before that set. The sets before
it are kept in \code{\link{last_run}()}, as in a sequential run. After a
dead worker the message gives the \code{plan()} call to set again, with the
number of local workers filled in.

\strong{When it pays.} Each piece costs a round trip to its worker: about
50 to 100 ms with \code{plan(multisession)} on R 4.2 (sockets without
\code{TCP_NODELAY}: each few-kilobyte message waits on TCP's delayed
acknowledgement), a few milliseconds with \code{plan(multicore)}. Parallel
evaluation pays for statistics that cost a few milliseconds or more (a model
fit per data set); on the benchmark's permutation test two workers break even
at about 0.3 ms per statistic with \code{plan(multicore)} and 0.7 ms with
\code{plan(multisession)}, and reach a speed-up of 1.7 to 1.9 from 2 ms on.
For cheap statistics such as a difference in means the
sequential run is faster.
}
\section{Clusters and schedulers}{
Which plan to use, from \file{bench/WORKERS.md}: on one machine,
\code{future.mirai::mirai_multisession} has the shortest round trip and
\code{plan(multicore)} needs no set-up; a socket plan
(\code{plan(multisession)}, \code{plan(cluster)}) should be set after
\code{options(socketOptions = "no-delay")}, without which each piece waits
tens of ms on TCP's delayed acknowledgement. Across machines, mirai daemons
are the cheapest: one connection per daemon for the whole session, where a
scheduler backend submits one job per piece.

\strong{Slurm through batchtools}: each piece is one job. The package ships a
template, \code{system.file("templates", "slurm.tmpl", package = "molvane")},
to copy and extend with your site's partition, account and time limit. The
jobs find the packages through \code{R_LIBS}, which \command{sbatch} passes
on, and write their registry under \code{future.cache.path}, which must be
on a file system the nodes share:
\preformatted{options(future.cache.path = "~/molvane-jobs")
future::plan(future.batchtools::batchtools_slurm,
             template = system.file("templates", "slurm.tmpl",
                                    package = "molvane"))
res <- seq_pvalue(gen, stat, observed, parallel = TRUE)}
A job takes seconds to submit and start, so the first piece goes out alone and
the rest are sized from its cost. A job that is cancelled or killed ends the run
with a \code{"molvane_worker_error"}; \code{last_run()} keeps the sets that came
back, and \code{update(last_run())} continues once the plan is set again.

\strong{mirai daemons as Slurm jobs}: the daemons are launched once, each a
job, and then take pieces as they come, at a local worker's cost:
\preformatted{mirai::daemons(
  n = 16, url = mirai::host_url(tls = TRUE),
  remote = mirai::cluster_config(
    command = "sbatch",
    options = "#SBATCH --job-name=molvane\n#SBATCH --time=01:00:00",
    rscript = file.path(R.home("bin"), "Rscript")))
future::plan(future.mirai::mirai_cluster)
res <- seq_pvalue(gen, stat, observed, parallel = TRUE)
mirai::daemons(0)   # ends the daemons, and so their jobs}

\strong{Use TLS across machines.} A \code{tls+tcp://} address (as
\code{host_url(tls = TRUE)} gives) has mirai make a certificate for the
session and hand it to the daemons it launches, so that only they can
connect and the data sets and statistics travel encrypted. A plain
\code{tcp://} listener accepts any daemon that can reach its port: it would
be handed your data and its results would be trusted. Keep plain TCP to
\code{127.0.0.1}. The package's own tests run this set-up on a single-node
Slurm cluster (\command{make test-cluster}).
}
\section{Progress}{
Inside \code{progressr::with_progress()}, or with progressr's global handlers
(\code{progressr::handlers(global = TRUE)}), a progress bar counts the sets
the run can still use (\code{n_samples}, less those a continued run starts
from). It moves by the sets evaluated, at most five times a second in a
sequential run and once per piece or batch in the others, and it is filled
when the run stops, however early. Otherwise no progressor is made and the
run costs what it costs without \pkg{progressr}; with a handler on, the
README's test costs a few per cent more (\file{bench/RESULTS.md}).
}
\section{Missing statistics}{
A statistic that is \code{NA} or \code{NaN} for a set is no evidence either
way, so the set is left out of both counts: the estimate, the p-value, the
interval and the stopping rule are those of the \code{counted} statistics
there are, and \code{evaluations} counts the sets used, missing ones
included. The result counts them in \code{missing} and \code{print()}
reports them. When some are missing, \code{seq_pvalue()} warns once at the
end with their number and share (a warning of class
\code{"molvane_missing_warning"}); when all are, there is no estimate and it
stops with an error of class \code{"molvane_missing_error"}, which holds
the run as \code{result}. A statistic missing for each of the first 200
sets stops the run there with that error, rather than after every set it
may use.
}
\section{Conditions}{
Every error the package raises itself has class \code{"molvane_error"} and a
subclass: \code{"molvane_argument_error"} for an argument that is not what it
must be (its field \code{argument} names it, as the message does), \code{"molvane_value_error"} for a statistic value that is not a
single number (with the reference set's \code{position}),
\code{"molvane_missing_error"} as above, and, in parallel runs,
\code{"molvane_statistic_error"} and \code{"molvane_generator_error"} for a
statistic or generator that failed on a worker (with \code{position} and the
original condition as \code{parent}), and \code{"molvane_worker_error"} for
a worker that died or whose connection broke (with the partial run as
\code{partial}, the sets that were out as \code{in_flight}, and the
future framework's error as \code{parent}; see \code{\link{last_run}}). In
a sequential or batched run the statistic's and the generator's own errors
reach the caller unchanged.
}
\value{
\code{seq_pvalue()} returns an object of class \code{c("seq_pvalue",
"htest")}, a list whose fields of R's test objects mean what they mean in
\pkg{stats}, so that code and tools that read those read this too:
\item{statistic}{the observed value of the statistic, named
  \code{"observed"}.}
\item{p.value}{the p-value: \code{(exceedances + 1) / (counted + 1)},
  never zero (1 when nothing was evaluated), or \code{h / evaluations} when
  the exceedance rule stopped at its \code{h}-th exceedance.}
\item{alternative}{the direction of the test.}
\item{method}{\code{"Sequential Monte Carlo test"}.}
\item{data.name}{the \code{samples} and \code{statistic} arguments as
  written.}
The result has no \code{estimate} or \code{conf.int}: in other tests those
are an effect and its interval. The Monte Carlo estimate of the p-value and
its interval have names of their own:
\item{p_estimate}{the estimate \code{exceedances / counted} of the
  share of reference statistics counted; when the exceedance rule stopped at
  its \code{h}-th exceedance, \code{(h - 1) / (counted - 1)}, the
  unbiased estimate under that stopping rule (\code{h / k} overestimates
  p), and 1 for \code{h = 1} at the first set; \code{NA} when nothing was
  evaluated. A two-sided run doubles the smaller tail's estimate, at most 1.}
\item{p_interval}{its Clopper-Pearson interval at \code{conf_level}, as
  \code{binom.test()} gives it (for a two-sided run, the smaller tail's,
  doubled and at most 1); \code{c(0, 1)} when nothing was evaluated.}
\item{conf_level}{the confidence level.}
\item{null_distribution}{the statistics the rule used, one per evaluation,
  in order, as doubles on the statistic's own scale (before the transform of
  \code{alternative}).}
\item{evaluations}{the number of sets evaluated, those whose statistic was
  missing included.}
\item{counted}{the number of statistics among them that were not missing:
  \eqn{k}, over which the estimate and the p-value are taken.}
\item{exceedances}{how many of those exceeded the observed value (see
  \sQuote{What is counted}): \eqn{b}; for a two-sided run, the smaller
  tail's count.}
\item{tails}{for a two-sided run, the counts of both tails,
  \code{c(lower = , upper = )}, over the \code{counted} statistics;
  \code{NULL} otherwise.}
\item{missing}{how many of the statistics were \code{NA} or \code{NaN},
  \code{evaluations - counted} (see \sQuote{Missing statistics}).}
\item{computed}{the number of statistics computed in all, which for a
  generator is the number of sets it made: \code{evaluations} in a
  sequential run, possibly more in a parallel or batched one. For the
  partial result of a parallel run it counts the statistics that came back
  (those in flight at the fault are not), and a continued run counts the
  sets of the run it continued.}
\item{chunks}{the number of pieces of a parallel run or of batches of a
  batched one, those of the run it continued included; \code{NA} for a
  sequential per-set run.}
\item{early_stop}{\code{TRUE} when the rule stopped the run before the sets
  ran out.}
\item{rule, tol, h}{the stopping rule and its setting: \code{tol} for the
  tolerance rule, \code{h} for the exceedance rule (\code{NA} where they do
  not apply).}
\item{p_anytime}{a p-value valid whatever stopped the run (see
  \sQuote{Answers valid at any stop}).}
\item{p_anytime_interval}{the confidence sequence for p at
  \code{conf_level}, valid whatever stopped the run and across
  \code{update()}.}
\item{decision}{for \code{rule = "decision"}, \code{"p <= alpha"},
  \code{"p > alpha"} or \code{"undecided"}; \code{NA} for other rules.}
\item{bucket}{for \code{rule = "buckets"}, the bucket that holds p, as
  \code{"(0.01, 0.05]"}, or \code{"undecided"}; \code{NA} for other rules.}
\item{alpha, risk}{the decision's level and the rules' risk (\code{NA}
  where they do not apply).}
\item{relative_se}{for a run the exceedance rule stopped, the relative
  standard error \eqn{\sqrt{(1-p)/h}} of its p-value; \code{NA} otherwise.}
\item{ties}{how ties were counted.}
\item{n_samples}{the length of a list \code{samples}; for a generator,
  \code{max_samples}.}
\item{source}{\code{"generator"} or \code{"list"}.}
\item{partial, fault}{\code{FALSE} and \code{NA} for a run that ended at its
  stop; for the part of a run that an interrupt, an error or a dead worker
  ended, \code{TRUE} and \code{"interrupt"}, \code{"error"} or
  \code{"worker"} (see \code{\link{last_run}}).}
What only \code{update()} needs to go on (the run's settings, where the
random number streams stood, the routine's raw stopping position) is kept
apart, as the attribute \code{"run"}; it holds no sets.

\code{format()} returns a character vector, one line each for the estimate,
the interval, the counts and the reason the run stopped; \code{print()}
writes it and returns \code{x} invisibly; \code{plot()} draws and returns
\code{x} invisibly. \code{summary()} returns an object of class
\code{"summary.seq_pvalue"} whose \code{print()} (with \code{format()})
reads as a test report: what was tested, the p-value and its interval, what
was counted, how the run stopped, and a summary of the null distribution
(mean, standard deviation and quantiles of the statistics). For an empty \code{samples} it
says that nothing was evaluated and there is no estimate.
}
\seealso{
\code{\link{last_run}} for the most recent run, and for runs that an
interrupt, an error or a dead worker cut short;
\code{\link[stats]{binom.test}} for the interval.

Besag, J. and Clifford, P. (1991). Sequential Monte Carlo p-values.
\emph{Biometrika} 78, 301--304.
}
\examples{
# Permutation test of a difference in means: does drug 2 give more extra
# sleep than drug 1? Shuffled labels are made as the run goes.
x <- sleep$extra
g <- sleep$group == "2"
diff_means <- function(lab) mean(x[lab]) - mean(x[!lab])
observed <- diff_means(g)

set.seed(1)
res <- seq_pvalue(function() sample(g), diff_means, observed)
res
res$p_interval

# One-sided p-value against the classical Welch test
t.test(extra ~ group, data = sleep, alternative = "less")$p.value

# A parametric bootstrap: is the mean of the 'extra' values above 0 when the
# data are drawn from a normal distribution centred at 0?
sim <- function() rnorm(length(x), 0, sd(x))
seq_pvalue(sim, mean, mean(x), max_samples = 20000)

# Sets that already exist can be given as a list. With the same seed, the
# generator's run above is exactly the run on the list of its sets.
set.seed(1)
perms <- replicate(20000, sample(g), simplify = FALSE)
identical(seq_pvalue(perms, diff_means, observed)$p_estimate, res$p_estimate)

# Early stopping off: every set is evaluated
seq_pvalue(perms[1:2000], diff_means, observed, tol = 0)

# An empty list evaluates nothing
seq_pvalue(list(), diff_means, observed)

# Two-sided, and a picture of the run
two <- seq_pvalue(function() sample(g), diff_means, observed,
                  alternative = "two.sided")
two$p.value
plot(two)

# Continue a run with a smaller tolerance: only the new sets are evaluated,
# and the result is the fresh run's
set.seed(2)
quick <- seq_pvalue(function() sample(g), diff_means, observed, tol = 1e-3)
longer <- update(quick, tol = 1e-5)
c(quick$evaluations, longer$evaluations)

# Stop at the 10th exceedance: fast for p-values that are not small
set.seed(3)
seq_pvalue(function() sample(g), diff_means, observed, rule = "exceedances")

# Is p below 0.05? Stop as soon as that is settled, with a chance of the
# wrong answer of at most 1 in 1000, whatever p is
set.seed(5)
decided <- seq_pvalue(function() sample(g), diff_means, observed,
                      rule = "decision")
decided$decision
c(decided$p_anytime, decided$p_anytime_interval)  # valid at any stop

# The bucket of the familiar stars that holds p, with the same risk
set.seed(6)
seq_pvalue(function() sample(g), diff_means, observed, rule = "buckets")$bucket

# The rank sum of group 2 is positive for every shuffle; the two-sided
# p-value is twice the smaller tail's, whatever the statistic's centre
rank_sum <- function(lab) sum(rank(x)[lab])
set.seed(7)
seq_pvalue(function() sample(g), rank_sum, rank_sum(g),
           alternative = "two.sided", ties = "include")$p.value

# Batches: the statistic over many label vectors at once (the columns of a
# matrix), and a generator of n shuffles at a time
diff_batch <- function(b) colSums(x * b) / 10 - colSums(x * !b) / 10
shuffles <- function(n) vapply(seq_len(n), function(i) sample(g), logical(20))
set.seed(4)
seq_pvalue(shuffles, diff_batch, observed, vectorized = TRUE)

# A report, and the fields R's test objects have
summary(two)
two[c("statistic", "p.value", "alternative", "method")]

# A list's run goes on with its list; the most recent run remembers it
short <- seq_pvalue(perms, diff_means, observed, tol = 1e-3)
update(short, tol = 1e-5, samples = perms)$evaluations

# A discrete statistic: the chi-square statistic of a small table ties with
# the data often. Counting ties gives what chisq.test() reports from the
# very same simulated tables.
tab <- matrix(c(5, 2, 1, 4, 3, 0), 2)
expected <- outer(rowSums(tab), colSums(tab)) / sum(tab)
chisq <- function(t) sum((t - expected)^2 / expected)
set.seed(17)
suppressWarnings(chisq.test(tab, simulate.p.value = TRUE, B = 4000))$p.value
set.seed(17)
tables <- r2dtable(4000, rowSums(tab), colSums(tab))
seq_pvalue(tables, chisq, chisq(tab), tol = 0, ties = "include")$p.value
seq_pvalue(tables, chisq, chisq(tab), tol = 0)$p.value  # ties left out

# Many hypotheses from the same shuffles: 50 features, the first 5 shifted;
# one matrix product gives every feature's difference in means
set.seed(8)
y <- matrix(rnorm(50 * 20), 50)
y[1:5, 1:10] <- y[1:5, 1:10] + 2
lab <- rep(c(TRUE, FALSE), each = 10)
diffs <- function(B) t(y \%*\% (B / 10 - (!B) / 10))
many <- seq_pvalue(function(n) replicate(n, sample(lab)), diffs,
                   drop(diffs(matrix(lab))), alternative = "two.sided",
                   vectorized = TRUE, max_samples = 20000)
many
head(as.data.frame(many))

# Two local worker processes, with a progress bar. The generator makes its
# sets on the workers; for a statistic this cheap it is slower than the
# sequential run.
\donttest{
if (requireNamespace("future", quietly = TRUE) &&
    requireNamespace("progressr", quietly = TRUE)) {
  old <- future::plan(future::multisession, workers = 2)
  par <- progressr::with_progress(
    seq_pvalue(function() sample(g), diff_means, observed, parallel = TRUE)
  )
  future::plan(old)
  par
  par$computed - par$evaluations  # computed past the stopping point
}

# On a scheduler, each piece becomes a job (here run locally; use
# future.batchtools::batchtools_slurm and friends on a cluster). The jobs'
# registry is kept in a temporary folder.
if (requireNamespace("future.batchtools", quietly = TRUE)) {
  old_opts <- options(future.cache.path = file.path(tempdir(), "jobs"))
  old <- future::plan(future.batchtools::batchtools_local)
  print(seq_pvalue(function() sample(g), diff_means, observed, tol = 1e-3,
                   parallel = TRUE))
  future::plan(old)
  options(old_opts)
}
}
}
\keyword{htest}
