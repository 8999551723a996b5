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

# Where bench/NAME's section under `heading` (a "## " heading) lies among
# the file's lines `old`: its first line and its last, before the next such
# heading; NULL where there is no such section.
section_at <- function(old, heading) {
  at <- match(heading, old)
  if (is.na(at)) return(NULL)
  later <- which(startsWith(old, "## ") & seq_along(old) > at)
  c(at, if (length(later)) later[[1L]] - 1L else length(old))
}

read_report <- function(name) {
  path <- file.path("bench", name)
  if (file.exists(path)) readLines(path) else character()
}

# The lines of bench/NAME's section under `heading`: what a report that
# rewrites the file keeps of another script's section.
kept_section <- function(name, heading) {
  old <- read_report(name)
  where <- section_at(old, heading)
  if (is.null(where)) character() else old[where[[1L]]:where[[2L]]]
}

# Writes `lines` into bench/NAME in place of its section under `heading`,
# or at its end, and shows them.
replace_section <- function(name, heading, lines) {
  old <- read_report(name)
  where <- section_at(old, heading)
  new <- if (is.null(where)) c(old, if (length(old)) "", lines) else
    c(old[seq_len(where[[1L]] - 1L)], lines, old[-seq_len(where[[2L]])])
  writeLines(new, file.path("bench", name))
  cat(lines, sep = "\n")
}

# The versions of the package a bench script measures: this one, as "now",
# and the one in the library MOLVANE_BEFORE_LIB names, as "before", where
# given. A version is its library's path ("" for the libraries in use).
bench_versions <- function() {
  before <- Sys.getenv("MOLVANE_BEFORE_LIB")
  c(if (nzchar(before)) c(before = before), now = "")
}

# f(args) in a child R with the package loaded from `lib` (or the libraries
# in use), so that two versions never share a loaded namespace. The
# arguments go in as values: an expression among them is not evaluated on
# the way.
in_version <- function(lib, f, args = list()) {
  libs <- c(if (nzchar(lib)) lib, .libPaths())
  callr::r(function(libs, f, args) {
    .libPaths(libs)
    suppressPackageStartupMessages(library(molvane))
    do.call(f, args, quote = TRUE)
  }, list(libs = libs, f = f, args = args))
}
