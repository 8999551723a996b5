\name{designs}
\alias{designs}
\alias{permute_labels}
\alias{permute_within}
\alias{flip_signs}
\alias{bootstrap_rows}
\alias{fixed_margins}
\alias{simulate_model}
\title{Generators of reference sets for common designs}
\description{
Each of these returns a generator for \code{\link{seq_pvalue}()}'s
\code{samples}: called with no argument it makes one reference set, and
called with \code{n} (with \code{vectorized = TRUE}) a batch of \code{n}
sets, in the form a vectorised statistic takes. A set holds only what
changes under the null (labels, signs, row indices, a table, a response);
the statistic holds the rest of the data.
}
\usage{
permute_labels(groups)
permute_within(groups, strata)
flip_signs(size)
bootstrap_rows(data)
fixed_margins(table)
simulate_model(model)
}
\arguments{
  \item{groups}{the group labels of the observations (two or more
    different values; a logical, factor, character or numeric vector).}
  \item{strata}{the stratum (block) of each observation, one per label:
    labels are permuted only within their stratum.}
  \item{size}{the number of pairs whose signs are flipped.}
  \item{data}{a data frame or matrix whose rows are resampled, or the
    number of rows.}
  \item{table}{a two-way table (or matrix) of counts, whose margins the
    reference tables keep.}
  \item{model}{a fitted model with a \code{\link[stats]{simulate}()} method
    (\code{lm}, \code{glm}, ...): the reference sets are responses simulated
    from it.}
}
\value{
A function of \code{n = NULL}:
\describe{
  \item{\code{permute_labels()}}{a permutation of \code{groups}; a batch is
    a matrix with a column per set (\code{length(groups)} rows).}
  \item{\code{permute_within()}}{the labels permuted within each stratum; a
    batch is a matrix with a column per set.}
  \item{\code{flip_signs()}}{\code{size} signs, each -1 or 1 with
    probability 1/2; a batch is a \code{size} by \code{n} matrix.}
  \item{\code{bootstrap_rows()}}{row indices drawn with replacement, as many
    as the rows; a batch is a matrix of indices with a column per set.}
  \item{\code{fixed_margins()}}{a table with the margins of \code{table},
    drawn by \code{\link[stats]{r2dtable}()} under independence, with its
    dimnames; a batch is a list of \code{n} tables.}
  \item{\code{simulate_model()}}{a response simulated from \code{model}; a
    batch is a matrix with a column per set.}
}
Every set is drawn from R's random number generator, so a run is
reproducible under \code{set.seed()}. One set of \code{permute_labels()} is
\code{sample(groups)}, so a per-set run is the run of the generator
\code{function() sample(groups)}; a batch draws all its sets at once (one
\code{order()} over the uniforms of every column, which is
\code{apply(matrix(runif(N * n), N), 2, order)}), and is not the same sets as
\code{n} calls one after another. \file{bench/DESIGNS.md} has the timings at
2,000 observations against \code{replicate()} and \pkg{coin}.
}
\examples{
x <- sleep$extra
drug2 <- sleep$group == "2"
diff_means <- function(labels) mean(x[labels]) - mean(x[!labels])
observed <- diff_means(drug2)

# Two groups: a set is a permutation of the labels; batched, a column per set.
diff_columns <- function(labels) (colSums(x * labels) - colSums(x * !labels)) / 10
set.seed(1)
seq_pvalue(permute_labels(drug2), diff_columns, observed, vectorized = TRUE)

# Paired data: the sleep study measured both drugs on the same 10 patients,
# so under the null each difference is as likely to have either sign. Nine
# differences are positive and one is 0, so the exact p-value, ties
# counted, is 2 / 1024 = 0.00195.
d <- x[drug2] - x[!drug2]
set.seed(1)
seq_pvalue(flip_signs(length(d)), function(s) colMeans(d * s), mean(d),
           vectorized = TRUE, ties = "include", rule = "exceedances")

# Labels permuted within blocks: here, within the first and second halves
# of the patients.
block <- rep(rep(1:2, each = 5), 2)
set.seed(1)
seq_pvalue(permute_within(drug2, block), diff_columns, observed,
           vectorized = TRUE, rule = "exceedances")

# The bootstrap: a set is the row indices of a resample. A test that the
# mean of d is 0 resamples the centred differences.
centred <- d - mean(d)
set.seed(1)
seq_pvalue(bootstrap_rows(length(d)),
           function(i) colMeans(matrix(centred[i], length(d))), mean(d),
           vectorized = TRUE, rule = "decision")

# A table with fixed margins, against the chi-squared statistic.
tab <- matrix(c(12, 5, 3, 9, 4, 8), 2)
chi <- function(t) suppressWarnings(chisq.test(t, correct = FALSE)$statistic)
set.seed(1)
seq_pvalue(fixed_margins(tab), function(ts) vapply(ts, chi, 0), chi(tab),
           vectorized = TRUE, rule = "exceedances")

# A parametric bootstrap: responses simulated from the model without the
# term under test, against the F statistic of the term.
null_fit <- lm(mpg ~ wt, data = mtcars)
f_of <- function(y) {
  anova(lm(y ~ wt, data = mtcars), lm(y ~ wt + hp, data = mtcars))$F[2]
}
set.seed(1)
seq_pvalue(simulate_model(null_fit), function(ys) apply(ys, 2, f_of),
           f_of(mtcars$mpg), vectorized = TRUE, rule = "decision")
}
\seealso{\code{\link{seq_pvalue}}}
\keyword{htest}
