# A permutation test of a difference in means, end to end.
#
# The sleep data (shipped with R) give the extra hours of sleep of ten
# patients under two drugs. Does drug 2 give more extra sleep than drug 1?
# Under the null hypothesis the group labels are exchangeable, so shuffled
# labels give reference data sets, and the p-value is the share of shuffles
# whose difference in means is at least the observed one. The shuffles are
# made one at a time, only as the run needs them, and the run stops as soon
# as whether p is at most 0.05 is settled, wrong with chance at most 1e-3.
library(molvane)

x <- sleep$extra
drug2 <- sleep$group == "2"
diff_means <- function(labels) mean(x[labels]) - mean(x[!labels])
observed <- diff_means(drug2)

set.seed(2026)
elapsed <- system.time(
  res <- seq_pvalue(function() sample(drug2), diff_means, observed)
)[["elapsed"]]
print(res)
cat(sprintf("  time:        %.3f s, drawing the shuffles included\n\n", elapsed))

welch <- t.test(extra ~ group, data = sleep, alternative = "less")
cat(sprintf("Decision at alpha = 0.05 (risk 1e-3):      %s\n", res$decision))
cat(sprintf("Classical one-sided Welch t-test p-value: %.5f\n", welch$p.value))
cat(sprintf("Monte Carlo p-value, (b + 1) / (k + 1):    %.5f\n", res$p.value))
cat(sprintf("Monte Carlo estimate of p, b / k:         %.5f (%g%% CI %.5f to %.5f)\n",
            res$p_estimate, 100 * res$conf_level, res$p_interval[1],
            res$p_interval[2]))
