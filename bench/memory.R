# Time and peak memory (resident set size) of many hypotheses and of single
# batched runs, each case in a process of its own (bench/memory-case.R)
# measured by /usr/bin/time. With MOLVANE_BEFORE_LIB naming a library that
# holds another version of the package, the cases it can run go through it
# too, side by side. Sourced by bench/many.R, which puts the tables in
# bench/MANY.md; it leaves `memory_report`, the lines to add.
before_lib <- Sys.getenv("MOLVANE_BEFORE_LIB")
after_lib <- .libPaths()[[1L]]

run_case <- function(lib, case, size, variant) {
  out <- tempfile()
  # A case that asks for more than the machine has fails, rather than
  # taking the machine with it.
  status <- system2("bash", c("-c", shQuote(sprintf(
    "ulimit -v 20000000; R_LIBS=%s /usr/bin/time -f '%%M' -o %s Rscript bench/memory-case.R %s %s %s",
    lib, out, case, format(size, scientific = FALSE), variant))), stdout = TRUE, stderr = TRUE)
  peak <- suppressWarnings(as.numeric(utils::tail(readLines(out), 1L))) / 1024
  line <- utils::tail(grep("\t", status, value = TRUE), 1L)
  if (!length(line)) {
    failure <- utils::tail(grep("Error|cannot", status, value = TRUE), 1L)
    return(list(time = NA, sets = NA, answer = if (length(failure)) trimws(failure) else "failed",
                peak = peak))
  }
  parts <- c(strsplit(line, "\t")[[1L]], "")
  list(time = as.numeric(parts[[1L]]), sets = as.numeric(parts[[2L]]), answer = parts[[3L]],
       peak = peak)
}

cases <- rbind(
  data.frame(case = "baseline", size = 0, variant = "-", label = "R with the data, no run"),
  expand.grid(case = "many", size = c(1e5, 1e6), variant = c("active", "all"),
              stringsAsFactors = FALSE)[, c("case", "size", "variant")] |>
    transform(label = ifelse(variant == "active", "molvane, statistic with `active`",
                             "molvane, statistic of all features")),
  data.frame(case = "fixed", size = c(1e5, 1e6), variant = "-",
             label = "fixed B by hand, chunks of 1,000"),
  expand.grid(case = "single", size = c(2000, 20000), variant = c("1e-5", "0"),
              stringsAsFactors = FALSE)[, c("case", "size", "variant")] |>
    transform(label = paste0("one hypothesis batched, tol = ", variant))
)
# What the other version runs: its many-hypotheses run at 10^5 sets and the
# single batched runs (its run at 10^6 sets without `active` fails).
cases$before <- nzchar(before_lib) &
  ((cases$case == "many" & cases$size == 1e5) | cases$case == "single")
jobs <- c(lapply(seq_len(nrow(cases)), function(i) list(i = i, lib = after_lib)),
          lapply(which(cases$before), function(i) list(i = i, lib = before_lib)))
# Three cases at a time, but the other version's single runs at n = 20,000
# alone: each of them takes most of the machine's memory.
heavy <- vapply(jobs, function(j) j$lib == before_lib && cases$case[[j$i]] == "single" &&
                  cases$size[[j$i]] == 20000, NA)
one_job <- function(job) {
  tryCatch(with(cases[job$i, ], run_case(job$lib, case, size, variant)),
           error = function(e) list(time = NA, sets = NA, answer = conditionMessage(e),
                                    peak = NA))
}
results <- vector("list", length(jobs))
results[!heavy] <- parallel::mclapply(jobs[!heavy], one_job, mc.cores = 3L,
                                      mc.preschedule = FALSE)
results[heavy] <- lapply(jobs[heavy], one_job)
pick <- function(lib) {
  lapply(seq_len(nrow(cases)), function(i) {
    at <- which(vapply(jobs, function(j) j$i == i && j$lib == lib, NA))
    if (length(at)) results[[at]]
  })
}
after <- pick(after_lib)
before <- pick(before_lib)
mb <- function(r) if (is.null(r) || is.na(r$peak)) "" else format(round(r$peak), big.mark = ",")
secs <- function(r) if (is.null(r) || is.na(r$time)) "" else sprintf("%.1f", r$time)
table_of <- function(rows, size_name) {
  data.frame(
    run = cases$label[rows],
    size = format(cases$size[rows], big.mark = ",", scientific = FALSE),
    time_s = vapply(after[rows], secs, ""),
    peak_MB = vapply(after[rows], mb, ""),
    sets = vapply(after[rows], function(r) {
      if (is.na(r$sets)) "" else format(r$sets, big.mark = ",", scientific = FALSE)
    }, ""),
    answer = vapply(after[rows], function(r) r$answer, ""),
    before_time_s = vapply(before[rows], secs, ""),
    before_peak_MB = vapply(before[rows], mb, ""),
    before_answer = vapply(before[rows], function(r) if (is.null(r)) "" else r$answer, "")
  ) |> stats::setNames(c("run", size_name, "time_s", "peak_MB", "sets", "answer",
                         "before: time_s", "before: peak_MB", "before: answer"))
}
many_rows <- which(cases$case != "single")
single_rows <- which(cases$case == "single")
memory_report <- c(
  "## Memory: 5,000 features", "",
  paste("5,000 features, 20 + 20 samples, the first 10% shifted by 1 sd; two-sided",
        "difference of means, BH at 0.05 (the default decision), at most 10^5 or 10^6",
        "sets. Each case runs in a process of its own; peak is the resident set size",
        "/usr/bin/time reports, R's own included (the first row). `before` is the",
        "version in MOLVANE_BEFORE_LIB, where given: there a batch was a quarter of",
        "the sets done, whatever its size."), "",
  md_table(table_of(many_rows, "max_samples")), "",
  "## Memory: one hypothesis in batches", "",
  paste("A difference in group sums of n samples, labels from `permute_labels()`,",
        "the observed value at the null's centre (p about 0.5), at most 10^5 sets.",
        "With `tol = 0` every set is computed."), "",
  md_table(table_of(single_rows, "n")), ""
)
