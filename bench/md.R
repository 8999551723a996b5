# A data frame as a markdown table, for the bench reports.
md_table <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1L, function(r) paste("|", paste(r, collapse = " | "), "|")))
}
