# The README's figure: plot() of the README's permutation test, run exactly
# as the README shows it.
library(molvane)

x <- sleep$extra
drug2 <- sleep$group == "2"
diff_means <- function(labels) mean(x[labels]) - mean(x[!labels])
observed <- diff_means(drug2)

set.seed(2026)
res <- seq_pvalue(function() sample(drug2), diff_means, observed,
                  tol = 1e-5, max_samples = 50000)
file <- file.path("man", "figures", "seq_pvalue-plot.png")
dir.create(dirname(file), showWarnings = FALSE, recursive = TRUE)
grDevices::png(file, width = 1000, height = 420, res = 110)
plot(res)
invisible(grDevices::dev.off())
cat(sprintf("wrote %s (%d evaluations)\n", file, res$evaluations))
