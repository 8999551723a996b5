\name{seq_pvalue}
\alias{seq_pvalue}
\alias{format.seq_pvalue}
\alias{print.seq_pvalue}
\title{Sequential Monte Carlo p-value with early stopping}
\description{
Estimates the p-value of an observed test statistic from a list of reference
data sets (permutations of the data, parametric bootstrap samples, draws under
the null hypothesis). The statistic is evaluated on one set after another in
list order, from compiled code, and the run stops as soon as the running share
of statistics strictly greater than \code{observed} has settled.
}
\usage{
seq_pvalue(samples, statistic, observed, tol = 1e-5, conf_level = 0.95,
           parallel = FALSE, chunk_size = NULL)

\method{format}{seq_pvalue}(x, digits = 4L, ...)

\method{print}{seq_pvalue}(x, ...)
}
\arguments{
  \item{samples}{a list of reference data sets, each handed to
    \code{statistic} exactly as stored (a pairlist is turned into a list).
    A data frame is refused: it is one data set, not a list of them. An empty
    list is allowed and gives a result with no evaluations.}
  \item{statistic}{a function of one argument, a reference data set, that
    returns the test statistic as a number. Only the first element of its
    value counts. Doubles are used as they are; integer and logical values
    are used as their numeric value; anything else (a string, a list,
    \code{NULL}, a value of length zero) stops the run with an error that
    says what was returned. Errors raised by \code{statistic} itself reach
    the caller unchanged.}
  \item{observed}{the observed value of the statistic, a single non-missing
    number. A reference statistic counts as an exceedance only when it is
    strictly greater: ties and \code{NA}/\code{NaN} statistics do not count.}
  \item{tol}{the tolerance of the stopping rule, a single non-missing number.
    Zero, a negative value or \code{-Inf} turns early stopping off, so that
    every set is evaluated. The default \code{1e-5} is chosen so that the
    standard error of the estimate when the run stops is about
    \code{sqrt(tol * max(p, 1 - p))}, at most about 0.003; see Details.}
  \item{conf_level}{the confidence level of the interval, a number strictly
    between 0 and 1.}
  \item{parallel}{\code{FALSE} (the default) evaluates the statistic in the
    calling R process. \code{TRUE} evaluates it in chunks through the
    \pkg{future} framework under the current \code{future::plan()}; this
    needs the \pkg{future.apply} package. See \sQuote{Parallel and
    distributed evaluation}.}
  \item{chunk_size}{for \code{parallel = TRUE}, the size of the first chunk
    and the least size of every later one, a whole number of at least 1. The
    default \code{NULL} means eight statistics per worker of the plan.}
  \item{x}{a \code{seq_pvalue} object.}
  \item{digits}{significant digits shown for the numbers.}
  \item{...}{passed on to \code{format()} by \code{print()}; ignored by
    \code{format()}.}
}
\details{
After \eqn{k} evaluations with \eqn{m} exceedances the estimate is the plain
share \eqn{p_k = m/k}; nothing is added to either count. The run stops at the
first \eqn{k \ge 2} where \eqn{|p_k - p_{k-1}| < } \code{tol} and
\eqn{0 < p_k < 1}, or when the list runs out. Both comparisons are strict, so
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

The reference sets are taken in list order, so the list should be in random
order (as independently generated permutations are). A statistic that
returns \code{NA} or \code{NaN} for a set counts as not exceeding.
}
\section{Parallel and distributed evaluation}{
With \code{parallel = TRUE} the statistic is evaluated through
\code{future.apply::future_mapply()}, so any \code{future::plan()} works:
several local processes (\code{plan(multisession)}), a cluster of machines
(\code{plan(cluster)}), or a scheduler through a future backend. The list is
taken in chunks, in list order; after each chunk the stopping rule is applied
to all statistics computed so far, in list order, exactly as in a sequential
run. Each chunk is at least \code{chunk_size} long and at least half as long
as all chunks before it, so that a run needs few round trips to the workers
and the work of applying the rule stays linear in the number of evaluations.

\strong{Identity.} For a statistic that is a pure function of its data set
(no random numbers, no state), the estimate, interval, counts, position and
stopping flag are \code{identical()} to those of the sequential run, whatever
the plan, the chunk size and the number of workers. Statistics computed past
the stopping point are bounded by the last chunk; \code{computed} reports how
many were computed in all and \code{evaluations} how many the rule used.

\strong{Random numbers.} A statistic that draws random numbers gets its own
L'Ecuyer-CMRG stream for each element (passed as \code{future.seed}), drawn
from one draw of the caller's generator. A parallel run is then reproducible
under \code{set.seed()} and does not depend on the plan or the chunk size,
but it differs from a sequential run, which draws from R's own stream in
the calling process.

\strong{Errors.} An error in the statistic on a worker reaches the caller as
an error of class \code{"molvane_statistic_error"} whose message names the
failing element's position; the original condition is its \code{parent}.

\strong{When it pays.} Each chunk has a fixed cost of shipping the statistic
and the chunk's data sets to the workers and the results back, tens of
milliseconds to a few tenths of a second for local processes, and a run
needs a dozen or so chunks. Parallel evaluation pays when each statistic is
expensive (a model fit per data set, tens of milliseconds or more); for cheap
statistics such as a difference in means the sequential run is much faster.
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
\item{estimate}{the estimated p-value, \code{exceedances / evaluations};
  \code{NA} when \code{samples} is empty.}
\item{conf_int}{the Clopper-Pearson interval at \code{conf_level}, as
  \code{binom.test()} gives it; \code{c(0, 1)} when nothing was evaluated.}
\item{conf_level}{the confidence level.}
\item{evaluations}{the number of statistics evaluated.}
\item{exceedances}{how many of them were strictly greater than
  \code{observed}.}
\item{computed}{the number of statistics computed in all: \code{evaluations}
  in a sequential run, possibly more in a parallel one.}
\item{chunks}{the number of chunks of a parallel run; \code{NA} for a
  sequential run.}
\item{position}{the stopping position as the native routine reports it:
  after an early stop the zero-based index of the last set evaluated,
  otherwise the length of \code{samples}.}
\item{early_stop}{\code{TRUE} when the rule stopped the run before the list
  ran out.}
\item{n_samples}{the length of \code{samples}.}
\item{observed, tol}{the arguments as given.}

\code{format()} returns a character vector, one line each for the estimate,
the interval, the counts and the reason the run stopped; \code{print()}
writes it and returns \code{x} invisibly. For an empty \code{samples} it
says that nothing was evaluated and there is no estimate.
}
\seealso{
\code{\link[stats]{binom.test}} for the interval.
}
\examples{
# Permutation test of a difference in means: does the extra sleep differ
# between the two drugs?
x <- sleep$extra
g <- sleep$group == "2"
diff_means <- function(lab) mean(x[lab]) - mean(x[!lab])
observed <- diff_means(g)

set.seed(1)
perms <- replicate(20000, sample(g), simplify = FALSE)
res <- seq_pvalue(perms, diff_means, observed)
res
res$conf_int

# One-sided p-value against the classical Welch test
t.test(extra ~ group, data = sleep, alternative = "less")$p.value

# Early stopping off: every set is evaluated
seq_pvalue(perms[1:2000], diff_means, observed, tol = 0)

# An empty list evaluates nothing
seq_pvalue(list(), diff_means, observed)

# Two local worker processes, with a progress bar. The result is identical
# to the sequential one; for a statistic this cheap it is also slower.
\donttest{
if (requireNamespace("future.apply", quietly = TRUE) &&
    requireNamespace("progressr", quietly = TRUE)) {
  old <- future::plan(future::multisession, workers = 2)
  par <- progressr::with_progress(
    seq_pvalue(perms, diff_means, observed, parallel = TRUE)
  )
  future::plan(old)
  identical(par$estimate, res$estimate)
  par$computed - par$evaluations  # computed past the stopping point
}
}
}
\keyword{htest}
