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

# The lines of bench/NAME's section under `heading` (a "## " heading), up
# to the next such heading: what a report that rewrites the file keeps of
# another script's section.
kept_section <- function(name, heading) {
  path <- file.path("bench", name)
  old <- if (file.exists(path)) readLines(path) else character()
  at <- match(heading, old)
  if (is.na(at)) return(character())
  later <- which(startsWith(old, "## ") & seq_along(old) > at)
  old[at:(if (length(later)) later[[1L]] - 1L else length(old))]
}

# Writes `lines` into bench/NAME in place of its section under `heading`,
# or at its end, and shows them.
replace_section <- function(name, heading, lines) {
  path <- file.path("bench", name)
  old <- if (file.exists(path)) readLines(path) else character()
  at <- match(heading, old)
  if (is.na(at)) {
    new <- c(old, if (length(old)) "", lines)
  } else {
    later <- which(startsWith(old, "## ") & seq_along(old) > at)
    new <- c(old[seq_len(at - 1L)], lines,
             if (length(later)) old[later[[1L]]:length(old)])
  }
  writeLines(new, path)
  cat(lines, sep = "\n")
}
