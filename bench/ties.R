# Whether the default tie margin counts the ties of a batched difference in
# means, against exact counts: one-decimal data of 8 + 8 observations near
# a magnitude, every split (12,870), exceedances counted by the package
# with ties included against the exact count in integer arithmetic. The
# difference form is the README's earlier pattern (group 2's sum s2, then
# s2 / 8 - (total - s2) / 8); the sum form is s2 alone, which orders the
# splits as the difference does for a fixed total. Writes bench/TIES.md.
# Run from the repository root with the package installed: make ties.
suppressPackageStartupMessages(library(molvane))
source(file.path("bench", "md.R"))
splits <- utils::combn(16, 8)
as_sets <- lapply(seq_len(ncol(splits)), function(j) splits[, j])
seeds <- 1:12
rows <- NULL
for (mag in c(1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8)) {
  ok <- c(difference = 0, sum = 0)
  for (seed in seeds) {
    set.seed(seed)
    x <- round(mag + round(rnorm(16, 0, 2), 1), 1)
    g <- rep(c(FALSE, TRUE), each = 8)
    exact <- sum(colSums(matrix(round(x * 10)[splits], 8)) >= sum(round(x * 10)[g]))
    total <- sum(x)
    difference <- function(p) {
      s2 <- .colSums(x[p], nrow(p), ncol(p))
      s2 / 8 - (total - s2) / 8
    }
    sums <- function(p) .colSums(x[p], nrow(p), ncol(p))
    run <- function(stat) {
      suppressWarnings(seq_pvalue(as_sets, function(b) stat(do.call(cbind, b)),
                                  stat(matrix(which(g))), vectorized = TRUE,
                                  rule = tolerance(0)))$exceedances
    }
    ok[["difference"]] <- ok[["difference"]] + (run(difference) == exact)
    ok[["sum"]] <- ok[["sum"]] + (run(sums) == exact)
  }
  rows <- rbind(rows, data.frame(magnitude = format(mag, scientific = TRUE),
                                 difference = sprintf("%d of %d", ok[["difference"]], length(seeds)),
                                 sum = sprintf("%d of %d", ok[["sum"]], length(seeds))))
}
report <- c("# Ties of a batched difference in means", "",
            "Written by `make ties` (bench/ties.R). Data sets whose exceedances, ties included, the package counts exactly: one-decimal data of 8 + 8 observations near each magnitude, every split.",
            "", sprintf("R: %s; run on %s.", R.version.string, format(Sys.Date())), "",
            md_table(rows))
write_report(report, "TIES.md")
