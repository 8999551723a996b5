\name{seq_pvalue}
\alias{seq_pvalue}
\alias{format.seq_pvalue}
\alias{print.seq_pvalue}
\alias{plot.seq_pvalue}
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
           ties = c("exclude", "include"))

\method{format}{seq_pvalue}(x, digits = 4L, ...)

\method{print}{seq_pvalue}(x, ...)

\method{plot}{seq_pvalue}(x, which = c("estimate", "null"), ...)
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
    list is allowed and gives a result with no evaluations.}
  \item{statistic}{a function of one argument, a reference data set, that
    returns the test statistic as a number. Only the first element of its
    value counts. Doubles are used as they are; integer and logical values
    are used as their numeric value; anything else (a string, a list,
    \code{NULL}, a value of length zero) stops the run with an error that
    says what was returned. Errors raised by \code{statistic} itself reach
    the caller unchanged.}
  \item{observed}{the observed value of the statistic, a single non-missing
    number. By default a reference statistic counts as an exceedance only
    when it is strictly greater: ties and \code{NA}/\code{NaN} statistics do
    not count; \code{alternative} and \code{ties} change what counts.}
  \item{tol}{the tolerance of the stopping rule, a single non-missing number.
    Zero, a negative value or \code{-Inf} turns early stopping off, so that
    every set is evaluated. The default \code{1e-5} is chosen so that the
    standard error of the estimate when the run stops is about
    \code{sqrt(tol * max(p, 1 - p))}, at most about 0.003; see Details.}
  \item{conf_level}{the confidence level of the interval, a number strictly
    between 0 and 1.}
  \item{max_samples}{for a generator, the most sets it is asked to make: the
    run stops there if the rule has not stopped it before. A whole number from
    0 to \code{.Machine$integer.max}. The default \code{1e5} lets the
    default \code{tol} settle for any p-value, since a run stops after about
    \eqn{\min(p, 1-p)/}\code{tol} \eqn{\le 0.5/}\code{tol} = 50000
    evaluations; raise it with a smaller \code{tol}. Not used with a list,
    which is used whole: giving it there is an error.}
  \item{parallel}{\code{FALSE} (the default) evaluates the statistic in the
    calling R process. \code{TRUE} evaluates it in pieces through the
    \pkg{future} framework under the current \code{future::plan()}; this
    needs the \pkg{future} package. See \sQuote{Parallel and distributed
    evaluation}.}
  \item{chunk_size}{for \code{parallel = TRUE}, the least number of sets in
    one piece (one future), a whole number of at least 1. The default
    \code{NULL} means 1: piece sizes then come from the counts alone.}
  \item{alternative}{the direction of the test: \code{"greater"} (the
    default) counts statistics above \code{observed}, \code{"less"} those
    below it, and \code{"two.sided"} those whose absolute value is above
    \code{abs(observed)}, which suits statistics centred at zero under the
    null hypothesis (a difference in means, a t statistic). Not abbreviated.}
  \item{ties}{\code{"exclude"} (the default) counts strictly; \code{"include"}
    also counts statistics equal to the observed one up to floating-point
    noise, as R's simulated tests do. See \sQuote{What is counted}.}
  \item{x}{a \code{seq_pvalue} object.}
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
returns \code{NA} or \code{NaN} for a set counts as not exceeding.
}
\section{What is counted}{
The run counts a statistic \eqn{T} as an exceedance when its transformed
value is strictly above a threshold: \eqn{T} itself for \code{"greater"},
\eqn{-T} for \code{"less"} and \eqn{|T|} for \code{"two.sided"}, against
\eqn{t}, the same transform of \code{observed}. With \code{ties =
"exclude"} the threshold is \eqn{t}. With \code{ties = "include"} it is
\eqn{t - \delta}, \eqn{\delta = 100 \epsilon |t|} with \eqn{\epsilon} =
\code{.Machine$double.eps}, so values equal to \eqn{t} up to the rounding of
a sum of a few hundred terms count as ties; when \eqn{t = 0}, \eqn{\delta} is
the smallest positive double, so exact ties (0 and -0) count and nothing
else. \code{NA} and \code{NaN} statistics never count. The stopping rule is
applied to the transformed values, so it is the same rule for every setting.

Use \code{ties = "include"} for a discrete statistic, one that takes few
values (counts, ranks, a chi-square statistic of a small table): there a
reference set ties with the data often, and the usual Monte Carlo p-value
counts the ties. For a continuous statistic ties are rare and the setting
hardly matters. The example below shows a small contingency table where it
does: strictly counted, the p-value is much smaller than
\code{chisq.test(simulate.p.value = TRUE)} reports; with ties included it is
the same, from the same tables.

The result reports both the estimate \eqn{b/k} for \eqn{b} exceedances in
\eqn{k} evaluations, with its interval, and the p-value \eqn{(b+1)/(k+1)},
which is never zero and is what R's simulated tests report: it counts the
observed data set as one of the reference sets, which makes it a valid
p-value when the reference sets are drawn under the null hypothesis.
}
\section{Generators}{
For a permutation or bootstrap test, a generator is the natural form: the
run makes a set only when it is about to evaluate it, so neither time nor
memory goes to sets that the early stop never looks at. A run holds one
placeholder pointer and one slot for the statistic per possible set (16 bytes
times \code{max_samples}, 1.6 MB at the default), never the sets
themselves.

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
everything goes out at once. Past that bound the run aims at the stop
forecast from a lower confidence limit of the p-value, growing to at most 9
times what is done and shared out among the workers. Each piece has at least
\code{chunk_size} sets. On the benchmark's case (p about 0.04, \code{tol =
1e-5}) a run needs about 6 round trips per worker and computes about 3\% past
the stop.

\strong{Identity.} For a statistic that is a pure function of its data set
(no random numbers, no state) and a list of sets, the estimate, interval,
counts, position and stopping flag are \code{identical()} to those of the
sequential run, whatever the plan, \code{chunk_size} and the number of
workers. \code{computed} reports how many statistics were computed in all,
\code{evaluations} how many the rule used, and \code{chunks} the number of
pieces; whatever is in flight when the rule stops is still collected, so that
the workers are free for the next run.

\strong{On the workers.} Each piece runs a small function whose environment
holds the statistic (and the generator) and nothing of this package, so the
workers need not have \pkg{molvane} installed; the statistic's own globals are
found once per run and shipped by \pkg{future}. Each piece byte-compiles the
statistic and the generator on the worker: a function arrives there without
its byte code, and forked workers run with R's JIT compiler off, so an R loop
would otherwise run many times slower there than in your session (see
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
\code{"molvane_error"}), whose message names the failing element's
position; the position is also its \code{position} and the original
condition its \code{parent}.

\strong{When it pays.} Each piece costs a round trip to its worker: about
50 to 100 ms with \code{plan(multisession)} on R 4.2 (sockets without
\code{TCP_NODELAY}: each few-kilobyte message waits on TCP's delayed
acknowledgement), a few milliseconds with \code{plan(multicore)}. Parallel
evaluation pays for statistics that cost a few milliseconds or more (a model
fit per data set); on the benchmark's permutation test two workers break even
at about 0.3 ms per statistic with \code{plan(multicore)} and 0.6 ms with
\code{plan(multisession)}, and reach a speed-up of 1.7 to 1.9 from 2 ms on.
For cheap statistics such as a difference in means the
sequential run is faster.
}
\section{Progress}{
Inside \code{progressr::with_progress()}, or with progressr's global handlers
(\code{progressr::handlers(global = TRUE)}), a progress bar advances with the
evaluations (one step each in the sequential run, one chunk at a time in a
parallel run) and ends at the stopping point. Otherwise nothing is reported,
and the run costs what it costs without \pkg{progressr}. Progress reporting
adds a signalled condition per evaluation, which matters only for cheap
statistics.
}
\value{
\code{seq_pvalue()} returns an object of class \code{"seq_pvalue"}, a list
with
\item{p_value}{the p-value \code{(exceedances + 1) / (evaluations + 1)},
  never zero; 1 when nothing was evaluated.}
\item{estimate}{the estimate \code{exceedances / evaluations} of the share
  of reference statistics counted; \code{NA} when \code{samples} is empty.}
\item{conf_int}{the Clopper-Pearson interval at \code{conf_level}, as
  \code{binom.test()} gives it; \code{c(0, 1)} when nothing was evaluated.}
\item{conf_level}{the confidence level.}
\item{statistics}{the statistics the rule used, one per evaluation, in
  order, as doubles on the statistic's own scale (before the transform of
  \code{alternative}).}
\item{evaluations}{the number of statistics evaluated.}
\item{exceedances}{how many of them were counted (see \sQuote{What is
  counted}).}
\item{computed}{the number of statistics computed in all: \code{evaluations}
  in a sequential run, possibly more in a parallel one.}
\item{chunks}{the number of chunks of a parallel run; \code{NA} for a
  sequential run.}
\item{position}{the stopping position as the native routine reports it:
  after an early stop the zero-based index of the last set evaluated,
  otherwise \code{n_samples}.}
\item{early_stop}{\code{TRUE} when the rule stopped the run before the sets
  ran out.}
\item{n_samples}{the length of a list \code{samples}; for a generator,
  \code{max_samples}.}
\item{source}{\code{"generator"} or \code{"list"}.}
\item{sets_made}{for a generator, how many sets it made: \code{evaluations}
  in a sequential run, \code{computed} in a parallel one; \code{NA} for a
  list.}
\item{observed, alternative, ties, tol}{the arguments as given.}

\code{format()} returns a character vector, one line each for the estimate,
the interval, the counts and the reason the run stopped; \code{print()}
writes it and returns \code{x} invisibly; \code{plot()} draws and returns
\code{x} invisibly. For an empty \code{samples} it
says that nothing was evaluated and there is no estimate.
}
\seealso{
\code{\link[stats]{binom.test}} for the interval.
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
res$conf_int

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
identical(seq_pvalue(perms, diff_means, observed)$estimate, res$estimate)

# Early stopping off: every set is evaluated
seq_pvalue(perms[1:2000], diff_means, observed, tol = 0)

# An empty list evaluates nothing
seq_pvalue(list(), diff_means, observed)

# Two-sided, and a picture of the run
two <- seq_pvalue(function() sample(g), diff_means, observed,
                  alternative = "two.sided")
two$p_value
plot(two)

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
seq_pvalue(tables, chisq, chisq(tab), tol = 0, ties = "include")$p_value
seq_pvalue(tables, chisq, chisq(tab), tol = 0)$p_value  # ties left out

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
