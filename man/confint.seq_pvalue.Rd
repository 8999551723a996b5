\name{confint.seq_pvalue}
\alias{confint.seq_pvalue}
\alias{confint.seq_pvalue_many}
\alias{as.data.frame.seq_pvalue}
\alias{tidy.seq_pvalue}
\alias{tidy.seq_pvalue_many}
\alias{glance.seq_pvalue}
\alias{glance.seq_pvalue_many}
\title{Intervals and tables of a Monte Carlo test's p-value}
\description{
\code{confint()} gives the interval for the p-value of a result of
\code{\link{seq_pvalue}()}, at its \code{conf_level} or any other;
\code{as.data.frame()} gives a row per test (per hypothesis for many), and
\code{tidy()} and \code{glance()}, the generics of \pkg{generics} that
\pkg{broom} re-exports, give the p-value and the run in broom's form.
}
\usage{
\method{confint}{seq_pvalue}(object, parm, level = object$conf_level,
        type = c("Clopper-Pearson", "sequence"), ...)
\method{confint}{seq_pvalue_many}(object, parm, level = object$conf_level,
        type = c("Clopper-Pearson", "sequence"), ...)
\method{as.data.frame}{seq_pvalue}(x, row.names = NULL, optional = FALSE, ...)
\method{tidy}{seq_pvalue}(x, ...)
\method{tidy}{seq_pvalue_many}(x, ...)
\method{glance}{seq_pvalue}(x, ...)
\method{glance}{seq_pvalue_many}(x, ...)
}
\arguments{
  \item{object, x}{a result of \code{\link{seq_pvalue}()}.}
  \item{parm}{for one hypothesis, only \code{"p"}; for many, the names or
    numbers of the hypotheses (all by default).}
  \item{level}{the confidence level, strictly between 0 and 1.}
  \item{type}{\code{"Clopper-Pearson"} (the default), the exact interval of
    the estimate \eqn{b/k}, which holds for a run of a number of sets fixed
    in advance; or \code{"sequence"}, Robbins' confidence sequence, which
    holds whatever stopped the run (see \sQuote{Answers valid at any stop} in
    \code{\link{seq_pvalue}}). For a two-sided test both are doubled, at most
    1, and the sequence is taken at half the risk for each tail, as in the
    result's own fields.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}()}.}
  \item{...}{not used.}
}
\value{
\code{confint()}: a matrix with a row \code{"p"} (a row per hypothesis for
many) and the lower and upper ends in columns named by their probabilities,
as \code{\link[stats]{confint}()} names them.

\code{as.data.frame()}: one row with the observed statistic, the
alternative, \code{p.value}, \code{p_estimate}, the interval
(\code{p_lower}, \code{p_upper}), \code{p_anytime} and its interval
(\code{anytime_lower}, \code{anytime_upper}), the counts
(\code{evaluations}, \code{counted}, \code{exceedances}, \code{missing},
\code{computed}), \code{early_stop}, \code{rule}, and \code{decision} or
\code{bucket} for those rules. Rows of several runs bind with
\code{rbind()}. For many hypotheses see \code{\link{seq_pvalue}}.

\code{tidy()}: \code{statistic}, \code{p.value}, \code{p.estimate},
\code{p.conf.low}, \code{p.conf.high}, \code{p.anytime}, \code{method} and
\code{alternative} (with \code{hypothesis} and \code{decision}, a row per
hypothesis, for many). The names say that they are about p: broom's
\code{estimate}, \code{conf.low} and \code{conf.high} would read as an
effect and its interval, which a Monte Carlo test does not estimate.

\code{glance()}: the run in one row: \code{p.value}, \code{p.anytime},
\code{evaluations}, \code{exceedances}, \code{computed}, \code{early_stop},
\code{rule} and \code{answer} (the decision or bucket); for many, the
numbers of hypotheses, rejected and undecided, the most sets any hypothesis
used, the sets computed and the rule.

The \code{tidy()} and \code{glance()} methods are registered for the
\pkg{generics} package's generics when that package is loaded (as
\pkg{broom} loads it); neither package is needed otherwise. They return
plain data frames.
}
\examples{
x <- sleep$extra
g <- sleep$group == "2"
diff_means <- function(l) mean(x[l]) - mean(x[!l])
set.seed(1)
res <- seq_pvalue(function() sample(g), diff_means, diff_means(g))
confint(res)
confint(res, type = "sequence")
confint(res, level = 0.99)
as.data.frame(res)
if (requireNamespace("generics", quietly = TRUE)) {
  generics::tidy(res)
  generics::glance(res)
}
}
\seealso{\code{\link{seq_pvalue}}}
\keyword{htest}
