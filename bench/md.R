# A data frame as a markdown table, for the bench reports.
md_table <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1L, function(r) paste("|", paste(r, collapse = " | "), "|")))
}

# Writes a bench report to bench/NAME and shows it.
write_report <- function(report, name) {
  writeLines(report, file.path("bench", name))
  cat(report, sep = "\n")
}
