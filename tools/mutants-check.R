# Checks that every planted fault of tools/mutants.txt still applies: its
# file exists and holds the text to replace exactly once, so that a change
# of the code cannot leave a fault that `make mutants` no longer plants.
# Whether the suite catches each one stays `make mutants`' to say.
lines <- readLines("tools/mutants.txt")
lines <- lines[nzchar(lines) & !startsWith(lines, "#")]
broken <- character(0)
for (line in lines) {
  fields <- strsplit(line, "\t", fixed = TRUE)[[1L]]
  if (!length(fields) %in% 4:5 ||
      (length(fields) == 5L && !fields[[5L]] %in% c("fast", "backends", "daemons"))) {
    broken <- c(broken, sprintf(paste0("%s: not four tab-separated fields and an optional ",
                                       "suite (fast, backends or daemons)"), fields[[1L]]))
    next
  }
  file <- fields[[2L]]
  found <- if (file.exists(file)) {
    text <- paste(readLines(file), collapse = "\n")
    sum(gregexpr(fields[[3L]], text, fixed = TRUE)[[1L]] > 0L)
  } else NA
  if (!identical(found, 1L)) {
    broken <- c(broken, sprintf("%s: the text to replace is %s in %s", fields[[1L]],
                                if (is.na(found)) "not found (no such file)" else
                                  sprintf("there %d times", found), file))
  }
}
if (length(broken)) {
  writeLines(c("planted faults that no longer apply:", paste0("  ", broken)))
  quit(status = 1L)
}
cat(sprintf("all %d planted faults apply\n", length(lines)))
