# Benchmarks the package's routine and R interface against what an R user
# would otherwise write, and writes bench/RESULTS.md and bench/per-evaluation.png.
# Run from the repository root with the package installed: make bench.
suppressPackageStartupMessages({
  library(molvane)
  library(bench)
})
source(file.path("bench", "methods.R"))
floor_loop <- load_floor()

methods <- list(routine = routine, seq_pvalue = interface, batched = batched,
                r_loop = r_loop, vapply = vapply_rule, floor = floor_loop)

# Runs every method on the same list and statistic in one bench::mark() call.
# Collections are part of the real cost of a run, so no iteration is dropped.
mark_all <- function(samples, statistic, observed, tol, which = names(methods),
                     iterations = 7L) {
  exprs <- lapply(which, function(m) {
    bquote(methods[[.(m)]](samples, statistic, observed, tol))
  })
  names(exprs) <- which
  args <- c(exprs, list(check = FALSE, min_iterations = iterations,
                        max_iterations = iterations, filter_gc = FALSE,
                        time_unit = "s"))
  res <- do.call(bench::mark, args)
  data.frame(method = which, median = as.numeric(res$median),
             mem_alloc = as.numeric(res$mem_alloc), stringsAsFactors = FALSE)
}

same_result <- function(samples, statistic, observed, tol) {
  ref <- routine(samples, statistic, observed, tol)
  for (m in c("seq_pvalue", "batched", "r_loop", "vapply")) {
    got <- methods[[m]](samples, statistic, observed, tol)
    if (!identical(got, ref)) stop(m, " disagrees with the routine: ",
                                   deparse(got), " vs ", deparse(ref))
  }
  ref
}

fmt_time <- function(s) {
  vapply(s, function(v) {
    if (v < 1e-6) sprintf("%.0f ns", v * 1e9) else if (v < 1e-3)
      sprintf("%.2f us", v * 1e6) else if (v < 1)
      sprintf("%.2f ms", v * 1e3) else sprintf("%.2f s", v)
  }, "")
}
fmt_bytes <- function(b) format(bench::as_bench_bytes(b))
source(file.path("bench", "md.R"))

# 1. A trivial statistic with early stopping off: the cost of the loop itself.
identity_stat <- function(x) x
lengths <- c(1e3, 1e4, 1e5, 1e6)
trivial <- do.call(rbind, lapply(lengths, function(n) {
  samples <- as.list(as.double(seq_len(n) %% 2))
  same_result(samples, identity_stat, 0.5, -1)
  res <- mark_all(samples, identity_stat, 0.5, -1,
                  iterations = if (n >= 1e6) 7L else 11L)
  res$n <- n
  res$per_eval <- res$median / n
  res
}))

# 2. A permutation test: difference in means of 20 + 20 observations, 1e5
# permutations generated beforehand, early stopping on (tol = 1e-5).
set.seed(20261222)
x <- c(rnorm(20), rnorm(20, mean = 0.7))
group <- rep(c(FALSE, TRUE), each = 20)
diff_means <- function(g) mean(x[g]) - mean(x[!g])
observed <- diff_means(group)
perms <- replicate(1e5, sample(group), simplify = FALSE)
perm_result <- same_result(perms, diff_means, observed, 1e-5)
perm_evals <- perm_result[[1]] + 1
perm <- mark_all(perms, diff_means, observed, 1e-5, iterations = 41L)
perm$evaluations <- ifelse(perm$method %in% c("vapply", "floor"), length(perms),
                           perm_evals)
# The per-set path against a plain vapply() over the very sets it evaluated,
# interleaved in one mark so that both see the same machine.
used <- perms[seq_len(perm_evals)]
same_sets <- bench::mark(
  seq_pvalue = seq_pvalue(perms, diff_means, observed, 1e-5),
  vapply_used = vapply(used, diff_means, 0),
  check = FALSE, min_iterations = 101L, max_iterations = 101L,
  filter_gc = FALSE, time_unit = "s")
perm <- rbind(perm, data.frame(method = "vapply over the sets used",
                               median = as.numeric(same_sets$median[2]),
                               mem_alloc = as.numeric(same_sets$mem_alloc[2]),
                               evaluations = perm_evals))
per_set_vs_vapply <- as.numeric(same_sets$median[1]) / as.numeric(same_sets$median[2])
perm$per_eval <- perm$median / perm$evaluations

# 3. Memory: allocations must not grow with the list's length, and large
# elements must not be copied.
big <- replicate(5, runif(1e6), simplify = FALSE)
first <- function(v) v[[1L]]
large <- mark_all(big, first, 0.5, -1, which = c("routine", "seq_pvalue",
                                                   "r_loop", "vapply"))

# 4. Progress: with progressr loaded but nobody listening, the sequential
# path must cost what it did before; with a handler on (a text bar written
# to a null device), the README's test may cost a little more.
invisible(loadNamespace("progressr"))
progress_idle <- mark_all(perms, diff_means, observed, 1e-5,
                          which = c("routine", "seq_pvalue"), iterations = 15L)
readme_test <- function() {
  set.seed(2026)
  seq_pvalue(function() sample(sleep$group == "2"),
             function(l) mean(sleep$extra[l]) - mean(sleep$extra[!l]),
             1.58, tol = 1e-5, ties = "exclude", max_samples = 50000)
}
null_out <- file(nullfile(), "w")
progress_on <- bench::mark(
  off = readme_test(),
  on = progressr::with_progress(readme_test(), handlers =
                                  progressr::handler_txtprogressbar(file = null_out)),
  check = FALSE, min_iterations = 21L, max_iterations = 21L, filter_gc = FALSE,
  time_unit = "s")
close(null_out)
progress_cost <- as.numeric(progress_on$median[2]) / as.numeric(progress_on$median[1])

# 5. Parallel: the sleep permutation test (20,000 shuffles, tol = 1e-5) with
# statistics that cost 0.5, 2, 5 and 20 ms each (the difference in means
# recomputed until that much time has passed), sequential against two
# workers of each local plan. Overhead is the parallel time beyond a perfect
# split of what was computed; the break-even cost is where a run of this
# length would take as long on two workers as on one.
source(file.path("bench", "costly.R"))
sleep_observed <- mean(sleep_x[sleep_g]) - mean(sleep_x[!sleep_g])
set.seed(2026)
sleep_perms <- replicate(20000, sample(sleep_g), simplify = FALSE)
fields <- c("p_estimate", "p_interval", "evaluations", "exceedances",
            "early_stop")
plans <- c("multisession", if (future::supportsMulticore()) "multicore")
parallel_rows <- list()
parallel_identical <- TRUE
for (cost in c(0.0005, 0.002, 0.005, 0.02)) {
  stat <- costly(cost)
  seq_time <- system.time(seq_res <- seq_pvalue(sleep_perms, stat,
                                                sleep_observed, tol = 1e-5))[["elapsed"]]
  for (pl in plans) {
    old_plan <- future::plan(pl, workers = 2)
    invisible(seq_pvalue(sleep_perms[1:20], stat, sleep_observed, tol = 0,
                         parallel = TRUE))  # start the workers
    par_time <- system.time(par_res <- seq_pvalue(sleep_perms, stat,
                                                  sleep_observed, tol = 1e-5,
                                                  parallel = TRUE))[["elapsed"]]
    future::plan(old_plan)
    parallel_identical <- parallel_identical &&
      identical(unclass(seq_res)[fields], unclass(par_res)[fields])
    per_stat <- seq_time / seq_res$evaluations
    overhead <- par_time - per_stat * par_res$computed / 2
    parallel_rows[[length(parallel_rows) + 1L]] <- data.frame(
      cost = cost, plan = pl, sequential = seq_time, parallel = par_time,
      speedup = seq_time / par_time, evaluations = par_res$evaluations,
      computed = par_res$computed, pieces = par_res$chunks,
      waste = (par_res$computed - par_res$evaluations) / par_res$evaluations,
      overhead = overhead,
      break_even = overhead / (seq_res$evaluations - par_res$computed / 2)
    )
  }
}
parallel_runs <- do.call(rbind, parallel_rows)
break_even <- tapply(parallel_runs$break_even, parallel_runs$plan, median)
case5 <- parallel_runs[parallel_runs$cost == 0.005, ]

# The statistic as the workers run it: an R loop, timed per call in the
# calling session and inside a forked worker, both as the package runs it
# there (compiled on the worker) and as the worker would run it as it
# arrives.
loop_x <- rnorm(2000)
loop_stat <- function(s) {
  total <- 0
  for (v in loop_x) total <- total + v * s
  total
}
per_call <- function(f, k = 200L) {
  system.time(for (i in seq_len(k)) f(1))[["elapsed"]] / k
}
worker_cost <- NULL
if (future::supportsMulticore()) {
  old_plan <- future::plan(future::multicore, workers = 2)
  piece <- molvane:::make_piece_runner(loop_stat)
  stream <- molvane:::step_stream(molvane:::rng_stream_start(), 1L)
  worker_cost <- c(
    main = per_call(compiler::cmpfun(loop_stat)),
    worker_as_run = future::value(future::future(
      system.time(piece(1L, 200L, stream, rep(list(1), 200L)))[["elapsed"]] / 200,
      seed = TRUE)),
    worker_as_arrived = future::value(future::future(per_call(loop_stat)))
  )
  future::plan(old_plan)
}

# 6. Reference sets made on demand. The README's test end to end, drawing
# the sets included: 50,000 shuffles drawn up front with replicate() and
# handed over as a list, against a generator that draws them as the run goes.
sx <- sleep$extra
sg <- sleep$group == "2"
sleep_diff <- function(l) mean(sx[l]) - mean(sx[!l])
sleep_obs <- sleep_diff(sg)
ends <- bench::mark(
  list = {
    set.seed(2026)
    shuffles <- replicate(50000, sample(sg), simplify = FALSE)
    seq_pvalue(shuffles, sleep_diff, sleep_obs, tol = 1e-5)$p_estimate
  },
  generator = {
    set.seed(2026)
    seq_pvalue(function() sample(sg), sleep_diff, sleep_obs, tol = 1e-5,
               max_samples = 50000)$p_estimate
  },
  min_iterations = 5L, max_iterations = 5L, filter_gc = FALSE, time_unit = "s"
)
end_to_end <- data.frame(method = c("list of 50000 from replicate()", "generator"),
                         median = as.numeric(ends$median),
                         mem_alloc = as.numeric(ends$mem_alloc))
set.seed(2026)
readme_run <- seq_pvalue(function() sample(sg), sleep_diff, sleep_obs,
                         tol = 1e-5, max_samples = 50000)
# What a saved result of the list form weighs: its statistics and settings,
# not the 50000 sets.
set.seed(2026)
readme_list <- replicate(50000, sample(sg), simplify = FALSE)
readme_list_run <- seq_pvalue(readme_list, sleep_diff, sleep_obs, tol = 1e-5)
saved_size <- c(result = length(serialize(readme_list_run, NULL)),
                statistics = length(serialize(readme_list_run$null_distribution, NULL)),
                sets = length(serialize(readme_list, NULL)))
rm(readme_list)

# A large data set: 10^4 observations, up to 10^5 shuffles. The generator
# run is made in a fresh R process, so that its peak resident memory (the
# kernel's high-water mark) is the run's own; the list form is only sized,
# never built.
large_run <- callr::r(function(lib) {
  .libPaths(c(lib, .libPaths()))
  library(molvane)
  hwm <- function() {
    line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) * 1024
  }
  set.seed(1)
  n <- 1e4
  y <- rnorm(n) + rep(c(0, 0.04), each = n / 2)
  g <- rep(c(FALSE, TRUE), each = n / 2)
  stat <- function(l) mean(y[l]) - mean(y[!l])
  gc(reset = TRUE)
  before_hwm <- hwm()
  before <- gc(reset = TRUE)[, "used"]
  elapsed <- system.time(
    res <- seq_pvalue(function() sample(g), stat, stat(g), tol = 1e-6,
                      max_samples = 1e5)
  )[["elapsed"]]
  after <- gc()
  list(evaluations = res$evaluations, estimate = res$p_estimate,
       early_stop = res$early_stop, elapsed = elapsed,
       gc_peak = sum((after[, "max used"] - before) * c(56, 8)),
       rss_peak = hwm() - before_hwm,
       list_size = 1e5 * as.numeric(object.size(sample(g))))
}, list(lib = .libPaths()[1]))

# 7. The two stopping rules on exceedance sequences of known p: the
# statistic is 1 with probability p and the observed value 0.5, so the
# true p-value is p. For each p, repeated runs of each rule (the tolerance
# rule at its default tol = 1e-5, the exceedance rule at h = 10), both with
# the default max_samples = 1e5: the evaluations needed and the relative
# error of the p-value (root mean square of p_value / p - 1).
rule_reps <- 100L
rule_runs <- do.call(rbind, lapply(c(0.5, 0.05, 0.005, 0.0005), function(p) {
  do.call(rbind, lapply(c("tol", "exceedances"), function(rule) {
    set.seed(round(1 / p))
    runs <- replicate(rule_reps, {
      res <- seq_pvalue(function() as.double(runif(1) < p), function(x) x, 0.5,
                        rule = rule)
      c(res$evaluations, res$p.value, res$exceedances)
    })
    data.frame(p = p, rule = if (rule == "tol") "tol = 1e-5" else "exceedances, h = 10",
               evaluations = median(runs[1, ]),
               relative_error = sqrt(mean((runs[2, ] / p - 1)^2)),
               single = mean(runs[3, ] <= 1))
  }))
}))

# 8. Batches (vectorized = TRUE) on the README's sleep test, end to end: the
# per-set generator and statistic against a batch generator (a partial
# Fisher-Yates shuffle of every column of an index matrix at once) and a
# statistic over the whole batch (colSums()); and, when coin is installed,
# its compiled approximate test of the same hypothesis with as many
# resamples as the batched run computed, and with 10^5.
sleep_total <- sum(sx)
draw_halves <- function(n) {
  idx <- matrix(seq_len(20L), 20L, n)
  base <- (seq_len(n) - 1L) * 20L
  for (i in 1:10) {
    j <- base + i + as.integer(runif(n) * (21 - i))
    a <- idx[base + i]
    idx[base + i] <- idx[j]
    idx[j] <- a
  }
  idx[1:10, , drop = FALSE]
}
diff_halves <- function(idx) (2 * colSums(matrix(sx[idx], 10L)) - sleep_total) / 10
set.seed(2026)
batched_run <- seq_pvalue(draw_halves, diff_halves, sleep_obs, tol = 1e-5,
                          ties = "exclude", vectorized = TRUE)
batch_marks <- list(
  per_set = quote({
    set.seed(2026)
    seq_pvalue(function() sample(sg), sleep_diff, sleep_obs, tol = 1e-5, ties = "exclude")$p.value
  }),
  batched = quote({
    set.seed(2026)
    seq_pvalue(draw_halves, diff_halves, sleep_obs, tol = 1e-5, ties = "exclude",
               vectorized = TRUE)$p.value
  })
)
has_coin <- requireNamespace("coin", quietly = TRUE)
if (has_coin) {
  coin_test <- function(B) {
    set.seed(2026)
    coin::pvalue(coin::oneway_test(extra ~ group, data = sleep,
                                   distribution = coin::approximate(nresample = B),
                                   alternative = "less"))
  }
  batch_marks$coin_same <- bquote(coin_test(.(batched_run$computed)))
  batch_marks$coin_1e5 <- quote(coin_test(1e5))
}
batches <- bench::mark(exprs = batch_marks, check = FALSE, min_iterations = 10L,
                       filter_gc = FALSE, time_unit = "s")
batch_tab <- data.frame(
  method = c("per-set generator and statistic", "batched (vectorized = TRUE)",
             if (has_coin) c(sprintf("coin, %d resamples", batched_run$computed),
                             "coin, 100000 resamples")),
  median = as.numeric(batches$median),
  mem_alloc = as.numeric(batches$mem_alloc))
batch_speedup <- batch_tab$median[[1]] / batch_tab$median[[2]]
batch_vs_coin <- if (has_coin) batch_tab$median[[3]] / batch_tab$median[[2]] else NA

# Ratios and targets.
at <- function(df, m, col = "per_eval") df[[col]][df$method == m]
n_max <- max(lengths)
big_trivial <- trivial[trivial$n == n_max, ]
ratios <- data.frame(
  ratio = c("routine / floor (trivial, 1e6)",
            "R loop / routine (trivial, 1e6)",
            "vapply / routine (trivial, 1e6)",
            "seq_pvalue / routine (trivial, 1e6)",
            "seq_pvalue, batched / per set (trivial, 1e6)",
            "seq_pvalue / routine (permutation test)",
            "seq_pvalue / vapply over the sets it used (permutation test)",
            "vapply over all / routine (permutation test, wall time)",
            "R loop / routine (permutation test)",
            "seq_pvalue / routine (permutation test, progressr loaded, no listener)",
            "README test, progress handler on / off",
            "list of 50000 / generator (README test end to end, wall time)"),
  value = c(at(big_trivial, "routine") / at(big_trivial, "floor"),
            at(big_trivial, "r_loop") / at(big_trivial, "routine"),
            at(big_trivial, "vapply") / at(big_trivial, "routine"),
            at(big_trivial, "seq_pvalue") / at(big_trivial, "routine"),
            at(big_trivial, "batched") / at(big_trivial, "seq_pvalue"),
            at(perm, "seq_pvalue", "median") / at(perm, "routine", "median"),
            per_set_vs_vapply,
            at(perm, "vapply", "median") / at(perm, "routine", "median"),
            at(perm, "r_loop", "median") / at(perm, "routine", "median"),
            at(progress_idle, "seq_pvalue", "median") /
              at(progress_idle, "routine", "median"),
            progress_cost,
            end_to_end$median[1] / end_to_end$median[2])
)
mem <- function(m, n) trivial$mem_alloc[trivial$method == m & trivial$n == n]
targets <- data.frame(
  target = c("routine within 15% of the floor per evaluation",
             "routine at least 5x faster than the R loop (trivial)",
             "routine at least 1.5x faster than vapply (trivial)",
             "routine: no allocation growing with length (1e3 vs 1e6)",
             "seq_pvalue: nothing beyond its statistics and slots (16 bytes a set) grows with length (1e3 vs 1e6)",
             "large elements not copied (routine, seq_pvalue)",
             "per-set seq_pvalue within 5% of vapply over the same sets (permutation test)",
             "progress handler on: at most 20% more (README test)",
             "saved list result about the size of its statistics (README test)",
             "parallel result identical to the sequential one",
             "parallel, 5 ms statistic, multisession: speed-up at least 1.7",
             "parallel, 5 ms statistic: at most 8 round trips per worker",
             "parallel, 5 ms statistic: at most 10% computed past the stop",
             "generator at least 4x faster end to end than the list (README test)",
             "generator: peak extra memory under 100 MB (large case)",
             "batched at least 5x faster end to end than per-set (README test)",
             "batched faster than coin at equal resamples (README test)"),
  measured = c(sprintf("%.3f", ratios$value[1]), sprintf("%.1fx", ratios$value[2]),
               sprintf("%.2fx", ratios$value[3]),
               paste(fmt_bytes(mem("routine", 1e3)), "vs", fmt_bytes(mem("routine", 1e6))),
               paste(fmt_bytes(mem("seq_pvalue", 1e3) - 16e3), "vs",
                     fmt_bytes(mem("seq_pvalue", 1e6) - 16e6)),
               paste(fmt_bytes(at(large, "routine", "mem_alloc")), "and",
                     fmt_bytes(at(large, "seq_pvalue", "mem_alloc"))),
               sprintf("%.3f", per_set_vs_vapply),
               sprintf("%.3f", progress_cost),
               sprintf("%s for %s of statistics", fmt_bytes(saved_size[["result"]]),
                       fmt_bytes(saved_size[["statistics"]])),
               if (parallel_identical) "identical" else "different",
               sprintf("%.2f", case5$speedup[case5$plan == "multisession"]),
               sprintf("%.1f", max(case5$pieces) / 2),
               sprintf("%.1f%%", 100 * max(case5$waste)),
               sprintf("%.1fx", ratios$value[12]),
               fmt_bytes(max(large_run$rss_peak, large_run$gc_peak)),
               sprintf("%.1fx", batch_speedup),
               if (has_coin) sprintf("%.2fx", batch_vs_coin) else "coin not installed"),
  met = c(ratios$value[1] <= 1.15, ratios$value[2] >= 5, ratios$value[3] >= 1.5,
          mem("routine", 1e6) <= mem("routine", 1e3) + 1024,
          mem("seq_pvalue", 1e6) - 16e6 <= mem("seq_pvalue", 1e3) - 16e3 + 4096,
          max(large$mem_alloc[large$method %in% c("routine", "seq_pvalue")]) < 1e6,
          per_set_vs_vapply <= 1.05, progress_cost <= 1.20,
          saved_size[["result"]] <= saved_size[["statistics"]] + 20000,
          parallel_identical,
          case5$speedup[case5$plan == "multisession"] >= 1.7,
          max(case5$pieces) / 2 <= 8, max(case5$waste) <= 0.10,
          ratios$value[12] >= 4,
          max(large_run$rss_peak, large_run$gc_peak) < 100 * 2^20,
          batch_speedup >= 5, isTRUE(batch_vs_coin > 1))
)

# The plot: time per evaluation against list length, one line per method.
png(file.path("bench", "per-evaluation.png"), width = 800, height = 560, res = 110)
cols <- c(routine = "#1b9e77", seq_pvalue = "#7570b3", batched = "#a6761d",
          r_loop = "#d95f02",
          vapply = "#e7298a", floor = "#666666")
ylim <- range(trivial$per_eval * 1e9)
plot(NA, xlim = range(lengths), ylim = ylim * c(0.8, 1.25), log = "xy",
     xlab = "list length", ylab = "time per evaluation (ns)",
     main = "Trivial statistic, early stopping off")
for (m in names(cols)) {
  d <- trivial[trivial$method == m, ]
  lines(d$n, d$per_eval * 1e9, col = cols[[m]], lwd = 2, type = "b", pch = 19)
}
legend("topright", legend = names(cols), col = cols, lwd = 2, pch = 19, bty = "n")
invisible(dev.off())

# The report.
cxx <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"),
               stdout = TRUE)
cxx_version <- tryCatch(system2(strsplit(cxx, " ")[[1]][1], "--version",
                                stdout = TRUE)[1], error = function(e) cxx)
machine <- c(
  sprintf("- cores: %d (%s)", parallel::detectCores(),
          tryCatch(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"),
                                        value = TRUE)[1]), error = function(e) "?")),
  sprintf("- R: %s", R.version.string),
  sprintf("- compiler: %s (%s)", cxx_version, cxx),
  sprintf("- bench %s, molvane %s; run on %s", packageVersion("bench"),
          packageVersion("molvane"), format(Sys.time(), "%Y-%m-%d"))
)
trivial_tab <- do.call(rbind, lapply(lengths, function(n) {
  d <- trivial[trivial$n == n, ]
  data.frame(length = format(n, scientific = TRUE), method = d$method,
             median = fmt_time(d$median), per_evaluation = fmt_time(d$per_eval),
             mem_alloc = fmt_bytes(d$mem_alloc))
}))
perm_tab <- data.frame(method = perm$method, evaluations = perm$evaluations,
                       median = fmt_time(perm$median),
                       per_evaluation = fmt_time(perm$per_eval),
                       mem_alloc = fmt_bytes(perm$mem_alloc))
large_tab <- data.frame(method = large$method, median = fmt_time(large$median),
                        mem_alloc = fmt_bytes(large$mem_alloc))
ratio_tab <- data.frame(ratio = ratios$ratio, value = sprintf("%.2f", ratios$value))
target_tab <- data.frame(target = targets$target, measured = targets$measured,
                         met = ifelse(targets$met, "yes", "NO"))

report <- c(
  "# Benchmark results", "",
  "Written by `make bench` (bench/run.R). Medians of repeated runs with",
  "`bench::mark()`; garbage collections are counted as part of each run.", "",
  "## Machine", "", machine, "",
  "## Trivial statistic (`function(x) x`), early stopping off (`tol = -1`)", "",
  md_table(trivial_tab), "",
  "![time per evaluation](per-evaluation.png)", "",
  "## Permutation test, early stopping on (`tol = 1e-5`)", "",
  sprintf(paste("Difference in means of 20 + 20 observations, %d permutations",
                "generated beforehand; the rule stopped after %d evaluations",
                "(estimate %.5f). `vapply` and the floor evaluate all of them."),
          length(perms), as.integer(perm_evals), perm_result[[2]]), "",
  md_table(perm_tab), "",
  sprintf(paste("The per-set path against a plain `vapply()` over the %d sets",
                "it evaluated, in one interleaved mark: %.3f times its time."),
          as.integer(perm_evals), per_set_vs_vapply), "",
  "## Progress", "",
  sprintf(paste("The README's test (generator, `tol = 1e-5`) with a text bar",
                "written to a null device, against no handler: %s against %s,",
                "%.3f times."), fmt_time(as.numeric(progress_on$median[2])),
          fmt_time(as.numeric(progress_on$median[1])), progress_cost), "",
  "## Large elements (5 vectors of 1e6 doubles, 40 MB in all)", "",
  md_table(large_tab), "",
  "## Parallel: two workers against one", "",
  paste("The sleep permutation test, 20000 shuffles as a list, `tol = 1e-5`,",
        "with statistics of a fixed cost. Pieces are futures (one in flight",
        "per worker); waste is what was computed past the stop; overhead is",
        "the parallel wall time beyond a perfect split of what was computed."), "",
  md_table(data.frame(
    cost = sprintf("%g ms", 1000 * parallel_runs$cost), plan = parallel_runs$plan,
    sequential = fmt_time(parallel_runs$sequential),
    parallel = fmt_time(parallel_runs$parallel),
    speedup = sprintf("%.2f", parallel_runs$speedup),
    used = parallel_runs$evaluations, computed = parallel_runs$computed,
    pieces = parallel_runs$pieces,
    waste = sprintf("%.1f%%", 100 * parallel_runs$waste),
    overhead = fmt_time(parallel_runs$overhead))), "",
  sprintf("Break-even cost per statistic (median over the rows): %s.",
          paste(sprintf("%s %s", names(break_even),
                        fmt_time(pmax(break_even, 0))), collapse = ", ")), "",
  if (!is.null(worker_cost)) c(
    "An R loop statistic (2000 iterations), per call:", "",
    md_table(data.frame(
      where = c("calling session (byte-compiled)",
                "forked worker, as the package runs it (compiled there)",
                "forked worker, as the function arrives (JIT off)"),
      per_call = fmt_time(worker_cost))), ""),
  "## Reference sets made on demand", "",
  sprintf(paste("The README's test (sleep data, difference in means, `tol = 1e-5`)",
                "end to end, drawing the sets included; the run used %d sets."),
          readme_run$evaluations), "",
  md_table(data.frame(method = end_to_end$method,
                      median = fmt_time(end_to_end$median),
                      mem_alloc = fmt_bytes(end_to_end$mem_alloc))), "",
  sprintf(paste("Large data: 10^4 observations, `max_samples = 1e5`, `tol = 1e-6`:",
                "the generator run used %d shuffles (estimate %.5f) in %s.",
                "Peak extra memory: %s resident (the process's high-water",
                "mark), %s by R's collector counts. The same 10^5 shuffles as a",
                "list would take %s."),
          large_run$evaluations, large_run$estimate, fmt_time(large_run$elapsed),
          fmt_bytes(large_run$rss_peak), fmt_bytes(large_run$gc_peak),
          fmt_bytes(large_run$list_size)), "",
  sprintf(paste("The README's test on a list of 50000 shuffles: its result",
                "serializes to %s, of which its %d statistics are %s; the list",
                "itself is %s."), fmt_bytes(saved_size[["result"]]),
          readme_list_run$evaluations, fmt_bytes(saved_size[["statistics"]]),
          fmt_bytes(saved_size[["sets"]])), "",
  "## Batches", "",
  sprintf(paste("The README's sleep test end to end with batches: the batched",
                "run used %d sets and computed %d in %d batches (p-value",
                "%.4f).%s"),
          batched_run$evaluations, batched_run$computed, batched_run$chunks,
          batched_run$p.value,
          if (has_coin) "" else " coin is not installed, so it is left out."), "",
  md_table(data.frame(method = batch_tab$method,
                      median = fmt_time(batch_tab$median),
                      mem_alloc = fmt_bytes(batch_tab$mem_alloc))), "",
  sprintf("Batched against per-set: %.1f times faster%s.", batch_speedup,
          if (has_coin) sprintf("; against coin at equal resamples: %.2f times faster",
                                batch_vs_coin) else ""), "",
  "## Stopping rules", "",
  sprintf(paste("Exceedance sequences of known p (the statistic is 1 with",
                "probability p, the observed value 0.5), %d runs of each rule",
                "at each p, `max_samples = 1e5`: the median number of",
                "evaluations, the relative error of the p-value (root mean",
                "square of p_value / p - 1), and the share of runs whose",
                "estimate rests on at most one exceedance."), rule_reps), "",
  md_table(data.frame(p = format(rule_runs$p), rule = rule_runs$rule,
                      evaluations = format(rule_runs$evaluations, big.mark = ","),
                      relative_error = sprintf("%.2f", rule_runs$relative_error),
                      one_exceedance = sprintf("%.0f%%", 100 * rule_runs$single))), "",
  "## Ratios", "", md_table(ratio_tab), "",
  "## Targets", "", md_table(target_tab), ""
)
write_report(report, "RESULTS.md")
