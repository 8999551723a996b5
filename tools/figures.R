# The README's figure: plot() of the README's permutation test, which the
# demo runs exactly as the README shows it.
demo <- new.env()
invisible(utils::capture.output(source(file.path("demo", "permutation.R"), local = demo)))
res <- demo$res
file <- file.path("man", "figures", "seq_pvalue-plot.png")
dir.create(dirname(file), showWarnings = FALSE, recursive = TRUE)
grDevices::png(file, width = 1000, height = 420, res = 110)
plot(res)
invisible(grDevices::dev.off())
cat(sprintf("wrote %s (%d evaluations)\n", file, res$evaluations))
