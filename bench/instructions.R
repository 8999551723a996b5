# One run for bench/instructions.sh to count the instructions of: the rule,
# the number of sets and the side come as arguments; "none" loads the
# package only, the base that the others are counted from.
suppressMessages(library(molvane))
a <- commandArgs(TRUE)
rule <- a[[1]]
n <- as.numeric(a[[2]])
alternative <- a[[3]]
observed <- if (alternative == "two.sided") 0.975 else 0.95
statistic <- function(z) stats::runif(1)
set.seed(1)
if (rule == "tol") {
  invisible(seq_pvalue(function() 1, statistic, observed, max_samples = n,
                       alternative = alternative, tol = 0))
}
if (rule == "decision") {
  invisible(seq_pvalue(function() 1, statistic, observed, max_samples = n,
                       alternative = alternative))
}
